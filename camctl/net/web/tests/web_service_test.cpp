// Requests to the web service on its queue, and the clean-up of the web pages' pictures.
#include "net/web_service.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <string>

#include "net_root_fixture.h"
#include "runtime/msgq.h"
#include "runtime/web_request.h"

namespace {

// The record carries word0 at byte 0, word1 at byte 4 and the code at byte 8. The restart and sync
// codes must come back as 4 and 16, in the order they were sent.
TEST(WebService, RequestsCarryTheirCodeAtTheRecordLayout) {
  ASSERT_EQ(OrvaneMsgCreate(MSGKEY_WEB), 1);
  ASSERT_EQ(restart_zqweb_func(), 0);
  ASSERT_EQ(sync_ntp_func(), 0);
  for (uint32_t code : {4u, 16u}) {
    WebSvcRequest req{};
    ASSERT_EQ(OrvaneMsgGet_Timed(MSGKEY_WEB, MSGTYPE_WEB_REQ, &req, sizeof req, 1000), 1);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&req);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[4], 10);
    EXPECT_EQ(b[8], code);
  }
  // The queue is removed so a later run starts with it empty.
  msgctl(OrvaneMsgId(MSGKEY_WEB), IPC_RMID, nullptr);
}

using WebPicturesTest = NetRootTest;

TEST_F(WebPicturesTest, OnlyTheSnapshotPicturesAreDeleted) {
  // Includes a name with spaces and ';', which is removed as a plain file name, and files in both
  // folders.
  const char *deleted[] = {"/setting_A/webctrl/www/ATZET1.JPG", "/setting_A/webctrl/www/PFP.JPG",
                           "/tmp/webctrl/www/ATZAF_9.JPG", "/tmp/webctrl/www/PTP12.JPG",
                           "/tmp/webctrl/www/ATZST x;rm -rf y.JPG"};
  // Kept are a lower-case extension, a page, a prefix not at the start of the name, and a file one
  // folder above the web folder.
  const char *kept[] = {"/setting_A/webctrl/www/ATZET1.jpg", "/setting_A/webctrl/www/index.html",
                        "/tmp/webctrl/www/XPTP1.JPG", "/tmp/webctrl/ATZPT1.JPG"};
  for (const char *p : deleted) Write(p, "x");
  for (const char *p : kept) Write(p, "x");
  EXPECT_EQ(delete_web_saved_image(), 5);
  for (const char *p : deleted) EXPECT_FALSE(Exists(p)) << p;
  for (const char *p : kept) EXPECT_TRUE(Exists(p)) << p;
}

}  // namespace
