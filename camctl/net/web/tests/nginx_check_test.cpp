// The written nginx.conf passes Debian's own "nginx -t" (configuration test only; the server is
// never started). nginx writes its logs and temporary folders into tmpfs private to this test.
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>

#include <string>

#include "ng_fixture.h"

namespace {

constexpr int kNginxCheckSeconds = 20;  // bound on one configuration test

class NginxCheckTest : public NgTest {
 protected:
  void SetUp() override {
    NgTest::SetUp();
    for (const char *dir : {"/var/log/nginx", "/var/lib/nginx", "/run"}) {
      char err[256] = "";
      ASSERT_EQ(CamTest_MountPrivateTmpfs(dir, "mode=0755,size=4m", err, sizeof err), 0) << err;
    }
  }
  void TearDown() override {
    for (const char *dir : {"/var/log/nginx", "/var/lib/nginx", "/run"}) umount2(dir, MNT_DETACH);
    NgTest::TearDown();
  }
  // Runs nginx -t on the written configuration; returns its exit status, output in *log.
  int NginxTest(std::string *log) {
    const std::string conf = Path(NG_NGINX_CONF);
    const std::string prefix = conf.substr(0, conf.rfind('/') + 1);
    const std::string out = root_ + "/nginx-t.log";
    const std::string cmd = "timeout " + std::to_string(kNginxCheckSeconds) + " nginx -t -p " +
                            prefix + " -c " + conf + " -e " + root_ + "/error.log > " + out +
                            " 2>&1";
    int status = system(cmd.c_str());
    *log = Read("/nginx-t.log");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(NginxCheckTest, WrittenConfigurationsPassTheConfigurationTest) {
  std::string log;
  ASSERT_EQ(NginxTest(&log), 0) << "template: " << log;
  EXPECT_NE(log.find("test is successful"), std::string::npos) << log;
  // The check does catch what an unfiltered referer name would do to the map.
  const std::string tmpl = Read(NG_NGINX_CONF);
  std::string broken = tmpl;
  broken.insert(broken.find("        #@RE2"), "        x; }\n");
  Write(NG_NGINX_CONF, broken);
  EXPECT_NE(NginxTest(&log), 0) << log;
  Write(NG_NGINX_CONF, tmpl);

  struct Case {
    const char *name;
    const char *settings;
  } cases[] = {
      {"access list and referers",
       R"({"iplimit1":"192.168.1.77,30,deny","iplimit2":"10.20.30.40,12,allow",
           "iplimit3":"1.2.3.4,5,deny","iplimit4":"999.1.1.1,32,deny",
           "referername1":"cam.local","refererport1":"80","referername2":"10.0.0.2",
           "refererport2":"8080","referername3":"x; }","refererport3":"80","httpport":"80"})"},
      {"other web port, allow policy",
       R"({"iplimit1":"10.0.0.1,32,deny","iplimitpolicy":"allow","httpport":"8080"})"},
      {"both off", R"({"iplimitfunc":"off","referercheck":"off"})"},
      {"empty settings", "{}"},
  };
  for (const auto &c : cases) {
    Settings(c.settings);
    ASSERT_EQ(ConfigAccessLimitZQ(), 0) << c.name;
    ASSERT_EQ(ConfigRefererCheckZQ(), 0) << c.name;
    ASSERT_EQ(ProduceHtFileFromJSON(), 0) << c.name;
    ASSERT_EQ(AddFCGIParamForDigestAuth(), 0) << c.name;
    EXPECT_EQ(NginxTest(&log), 0) << c.name << ":\n" << log << Read(NG_NGINX_CONF);
  }
}

}  // namespace
