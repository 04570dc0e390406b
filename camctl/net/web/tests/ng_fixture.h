// Settings document and templates of the web configuration under the test's private root.
#pragma once

#include <string>

#include "net/json_settings.h"
#include "net/ngutility.h"
#include "net_root_fixture.h"

// Before each test, copies three configuration templates from NG_TEMPLATE_DIR into the private
// root of NetRootTest, so every test starts from the shipped files.
class NgTest : public NetRootTest {
 protected:
  void SetUp() override {
    NetRootTest::SetUp();
    InstallTemplate("nginx.conf", NG_NGINX_CONF);
    InstallTemplate("fastcgi_params", NG_FASTCGI_PARAMS);
    InstallTemplate("miniupnpd.conf", NG_UPNP_CONF);
  }
  // A missing template fails the test through ASSERT_TRUE before anything is written.
  void InstallTemplate(const char *name, const char *camera_path) {
    std::ifstream in(std::string(NG_TEMPLATE_DIR) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in.good()) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    Write(camera_path, ss.str());
  }
  // Writes the settings document that the code under test parses.
  void Settings(const std::string &json) { Write(INI_JSON_PATH, json); }
  // Text between the marker lines of the written nginx.conf.
  std::string Region(const char *start, const char *end) {
    std::string conf = Read(NG_NGINX_CONF);
    // The end marker is searched from the start marker onward, and a missing start gives npos for
    // both searches, producing the "<no markers>" result.
    size_t s = conf.find(std::string(start) + "\n");
    size_t e = conf.find(std::string(end) + "\n", s);
    if (s == std::string::npos || e == std::string::npos) return "<no markers>";
    s += strlen(start) + 1;
    // Moves back to the start of the end marker's line, so its indentation is excluded. In "
    // #@AS\nold\n\t #@AE\n" the result is "old\n".
    e = conf.rfind('\n', e) + 1;
    return conf.substr(s, e - s);
  }
};
