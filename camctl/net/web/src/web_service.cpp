/*
 * Sends fixed-layout requests to the web service over the MSGKEY_WEB message queue, and deletes
 * snapshot pictures from the web pages' folders. send_request builds one WebSvcRequest (two fixed
 * words plus a code) and hands it to OrvaneMsgSnd. Each of the three public request functions is a
 * thin wrapper that supplies its own code. delete_web_saved_image matches fixed name patterns in
 * two folders and unlinks what it finds.
 */
#include "net/web_service.h"

#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/net_paths.h"
#include "runtime/msgq.h"
#include "runtime/web_request.h"

namespace {

// Returns 0 only when OrvaneMsgSnd reports 1; any other result is logged with the code and gives
// -1.
int send_request(uint32_t code) {
  WebSvcRequest req{};
  req.word0 = WEB_REQ_WORD0;
  req.word1 = WEB_REQ_WORD1;
  req.code = code;
  if (OrvaneMsgSnd(MSGKEY_WEB, MSGTYPE_WEB_REQ, &req, sizeof req) != 1) {
    fprintf(stderr, "[%s:%d] web-service request %u not sent\n", __FILE__, __LINE__, code);
    return -1;
  }
  return 0;
}

}  // namespace

int restart_zqweb_func() {
  return send_request(WEB_REQ_RESTART_WEB);
}

int preset_profile_loaded_func() {
  return send_request(WEB_REQ_PRESET_PROFILE_LOADED);
}

int sync_ntp_func() {
  return send_request(WEB_REQ_SYNC_NTP);
}

int delete_web_saved_image() {
  // Camera paths, each resolved through NetPath_Resolve; a folder that does not resolve is
  // skipped.
  static const char *const kDirs[] = {"/setting_A/webctrl/www/", "/tmp/webctrl/www/"};
  // Patterns are case-sensitive and anchored at the start of the name, so "ATZET1.jpg" and
  // "XPTP1.JPG" do not match.
  static const char *const kPatterns[] = {"ATZET*.JPG", "ATZST*.JPG", "ATZPT*.JPG",
                                          "ATZAF*.JPG", "PTP*.JPG",   "PFP*.JPG"};
  int deleted = 0;
  for (const char *dir : kDirs) {
    char base[NET_PATH_MAX];
    if (NetPath_Resolve(dir, base, sizeof base) == nullptr) continue;
    for (const char *pattern : kPatterns) {
      // The names come from the folder listing; nothing passes through a shell.
      std::string expr = std::string(base) + pattern;
      glob_t g{};
      if (glob(expr.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
          struct stat st {};
          // lstat keeps a symbolic link from being followed, so a link is removed itself;
          // directories are skipped, and only successful unlinks are counted.
          if (lstat(g.gl_pathv[i], &st) == 0 && !S_ISDIR(st.st_mode) &&
              unlink(g.gl_pathv[i]) == 0) {
            ++deleted;
          }
        }
      }
      globfree(&g);
    }
  }
  // The total across both folders and all patterns.
  return deleted;
}
