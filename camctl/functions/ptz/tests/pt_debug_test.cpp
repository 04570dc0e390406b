// The motor-current command on the pan/tilt link: a current setting or any other request goes to
// ptz_motiond with code 342 and its twelve parameter bytes; a store request (index 4) stays in
// camctl.
#include <gtest/gtest.h>
#include <string.h>

#include "maint/maint.h"
#include "pt_fixture.h"

namespace {

class PtDebugCommand : public pt_test::PtLinkFixture {};

TEST_F(PtDebugCommand, ForwardsEverythingButTheStore) {
  struct Case {
    const char *what;
    uint8_t param[12];
    bool forwarded;
  };
  const Case cases[] = {
      {"tilt hold 40", {0, 0, 0, 2, 2, 8, 0, 0, 0, 0, 0, 0}, true},
      {"other form", {1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"index 5", {0, 0, 0, 5, 0, 3, 0, 0, 0, 0, 0, 0}, true},
      {"store", {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CmdSlot *slot = Slot();
    memcpy(slot->cmd.param, c.param, sizeof c.param);
    slot->cmd.ack_state = ACK_STATE_UNSET;
    vPT_debug_cmd(slot);  // not ready yet: both phases at once
    EXPECT_EQ(slot->cmd.ack_state, ACK_STATE_ACCEPT);
    FuncCmdMsg req{};
    const bool got = Request(&req, c.forwarded ? 1000 : 100);
    ASSERT_EQ(got, c.forwarded);
    if (got) {
      EXPECT_EQ(req.func_id, PT_CODE_CURRENT);
      EXPECT_EQ(memcmp(req.param, c.param, sizeof c.param), 0);
    }
  }
}

}  // namespace
