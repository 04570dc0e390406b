// Stand-in for the camera's web service ("services"), started by camctl at boot. At start it
// restores the settings document /var/www/ini.json from the settings areas (INI.JSN of area A,
// else B, else a default), installs the web server's templates, writes the web files from the
// settings and logs nginx's configuration test. Then it serves the web-service queue: every
// request is recorded (one line "request <code>" in $CAMSIM_STANDINS/services.log); request 1
// (a new settings document) writes the web files again. Ends on SIGINT or SIGTERM.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/json_settings.h"
#include "net/net_file.h"
#include "net/ngutility.h"
#include "runtime/msgq.h"
#include "runtime/run.h"
#include "runtime/web_request.h"

namespace {

constexpr uint32_t kReceiveSliceMs = 500;  // bound of one wait for a request
constexpr uint32_t kNginxTestMs = 20000;
constexpr const char *kDefaultDocument =
    "{\n\t\"enabletrackingdata\":\t\"0\",\n\t\"iplimitfunc\":\t\"off\",\n"
    "\t\"referercheck\":\t\"off\",\n\t\"httpport\":\t\"80\"\n}";

volatile sig_atomic_t g_stop = 0;
void on_stop(int) {
  g_stop = 1;
}

std::string read_file(const std::string &path, bool *ok) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *ok = in.good() || in.eof();
  *ok = *ok && access(path.c_str(), R_OK) == 0;
  return ss.str();
}

void record(const std::string &line) {
  const char *dir = getenv("CAMSIM_STANDINS");
  std::string path = std::string(dir != nullptr ? dir : "/tmp/standins") + "/services.log";
  FILE *f = fopen(path.c_str(), "ae");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

void restore_document() {
  for (const char *from : {INI_JSN_PATH_A, INI_JSN_PATH_B}) {
    bool ok = false;
    std::string doc = read_file(from, &ok);
    if (ok && !doc.empty()) {
      NetFile_Replace(INI_JSON_PATH, doc.data(), doc.size());
      printf("services: %s restored from %s\n", INI_JSON_PATH, from);
      return;
    }
  }
  NetFile_Replace(INI_JSON_PATH, kDefaultDocument, strlen(kDefaultDocument));
  printf("services: %s set to the default\n", INI_JSON_PATH);
}

void install_templates() {
  struct {
    const char *name, *target;
  } files[] = {{"nginx.conf", NG_NGINX_CONF},
               {"fastcgi_params", NG_FASTCGI_PARAMS},
               {"miniupnpd.conf", NG_UPNP_CONF}};
  mkdir("/etc/nginx", 0755);
  mkdir("/etc/miniupnpd", 0755);
  mkdir("/var/log/nginx", 0755);
  for (const auto &f : files) {
    bool ok = false;
    std::string text = read_file(std::string(SERVICES_TEMPLATE_DIR) + "/" + f.name, &ok);
    if (!ok || NetFile_Replace(f.target, text.data(), text.size()) != 0) {
      printf("services: template %s not installed: %s\n", f.name, strerror(errno));
    }
  }
}

void write_web_files() {
  int rc = ProduceHtFileFromJSON();
  rc |= AddFCGIParamForDigestAuth();
  rc |= ConfigAccessLimitZQ();
  rc |= ConfigRefererCheckZQ();
  const char *argv[] = {"nginx", "-t", nullptr};
  int status = RunArgv(argv, kNginxTestMs);
  printf("services: web files %s, nginx -t: %d\n", rc == 0 ? "written" : "NOT all written", status);
  record("nginx-t " + std::to_string(status));
  fflush(stdout);
}

}  // namespace

int main() {
  signal(SIGINT, on_stop);
  signal(SIGTERM, on_stop);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  restore_document();
  install_templates();
  write_web_files();
  if (OrvaneMsgCreate(MSGKEY_WEB) != 1) {
    printf("services: web-service queue not available\n");
    return 1;
  }
  while (!g_stop) {
    WebSvcRequest req{};
    if (OrvaneMsgGet_Timed(MSGKEY_WEB, MSGTYPE_WEB_REQ, &req, sizeof req, kReceiveSliceMs) != 1) {
      continue;
    }
    printf("services: request %u (%u, %u)\n", req.code, req.word0, req.word1);
    record("request " + std::to_string(req.code));
    if (req.code == WEB_REQ_PRESET_PROFILE_LOADED) write_web_files();
  }
  return 0;
}
