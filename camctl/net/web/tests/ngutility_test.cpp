// Digest files, FastCGI parameter, access list and referer check of the web configuration.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "ng_fixture.h"

namespace {

// Reference digests (RFC 2617 HA1, computed outside this code).
constexpr char kAdminLine[] = "admin:Secure:213691206247e45f5b6872acfc7d9fc7\n";
// Each line has the digest-file form of user, realm and digest, separated by colons.
constexpr char kOpLine[] = "op:Secure:1b819f62b30001fa8ae18d7e914aeab0\n";

TEST_F(NgTest, DigestFilesByAuthority) {
  // Authority 0 puts an account in all three files and authority 2 only in the general one. Names
  // with ':' or a newline are left out, as is user17.
  Settings(R"({"user":{"user1":"admin","user2":"op","user3":"a:b","user4":"x\ny","user17":"late"},
               "passwd":{"passwd1":"pw","passwd2":"x","passwd3":"p","passwd4":"p","passwd17":"p"},
               "authority":{"authority1":"0","authority2":"2","authority3":"0","authority4":"0",
                            "authority17":"0"}})");
  ASSERT_EQ(ProduceHtFileFromJSON(), 0);
  EXPECT_EQ(Read(NG_HTDIGEST_ALL), std::string(kAdminLine) + kOpLine);
  EXPECT_EQ(Read(NG_HTDIGEST_ADMIN_FULL), kAdminLine);
  EXPECT_EQ(Read(NG_HTDIGEST_ADMIN_ONLY), kAdminLine);

  // Demoted: the administrator files lose the account.
  Settings(
      R"({"user":{"user1":"admin"},"passwd":{"passwd1":"pw"},"authority":{"authority1":"2"}})");
  // After demotion, the administrator files are written empty rather than left with the old
  // account.
  ASSERT_EQ(ProduceHtFileFromJSON(), 0);
  EXPECT_EQ(Read(NG_HTDIGEST_ALL), kAdminLine);
  EXPECT_EQ(Read(NG_HTDIGEST_ADMIN_FULL), "");
  EXPECT_EQ(Read(NG_HTDIGEST_ADMIN_ONLY), "");

  // A document that does not parse changes nothing.
  Settings("{\"user\":");
  // The previously written file stays as it was.
  EXPECT_NE(ProduceHtFileFromJSON(), 0);
  EXPECT_EQ(Read(NG_HTDIGEST_ALL), kAdminLine);
}

TEST_F(NgTest, FastCgiParameterAddedOnceAndNeverOverflows) {
  const std::string tmpl = Read(NG_FASTCGI_PARAMS);
  const std::string line = "\nfastcgi_param HTTP_AUTHORIZATION $http_authorization;\n";
  // The second call finds the line already present and leaves the file as it is.
  ASSERT_EQ(AddFCGIParamForDigestAuth(), 0);
  EXPECT_EQ(Read(NG_FASTCGI_PARAMS), tmpl + line);
  ASSERT_EQ(AddFCGIParamForDigestAuth(), 0);
  EXPECT_EQ(Read(NG_FASTCGI_PARAMS), tmpl + line);

  const std::string full(2000, '#');
  Write(NG_FASTCGI_PARAMS, full);
  // A file too large for the function is refused and left byte for byte.
  EXPECT_NE(AddFCGIParamForDigestAuth(), 0);
  EXPECT_EQ(Read(NG_FASTCGI_PARAMS), full);
  unlink(Path(NG_FASTCGI_PARAMS).c_str());
  // A missing file is reported as a failure and is not created.
  EXPECT_NE(AddFCGIParamForDigestAuth(), 0);
  EXPECT_FALSE(Exists(NG_FASTCGI_PARAMS));
}

TEST(NgAccessList, RangesByPrefixLength) {
  struct Case {
    const char *entry;
    const char *line;  // "" = skipped
  } cases[] = {
      {"192.168.1.77,30,deny", "        192.168.1.76/30 1;\n"},
      {"10.20.30.40,12,allow", "        10.16.0.0/12 0;\n"},
      {"10.20.30.40,8,deny", "        10.0.0.0/8 1;\n"},
      {"10.20.30.40,16,x", "        10.20.0.0/16 0;\n"},
      {"10.20.31.40,23,deny", "        10.20.30.0/23 1;\n"},
      {"10.20.30.40,24,deny", "        10.20.30.0/24 1;\n"},
      {"10.20.30.40,32,deny", "        10.20.30.40/32 1;\n"},
      {"10.20.30.40,39,deny", "        10.20.30.40/32 1;\n"},
      {"10.20.30.40,30", "        10.20.30.40/30 0;\n"},
      {"10.20.30.40,30,Deny", "        10.20.30.40/30 0;\n"},
      {"1.2.3.4,5,deny", ""},
      {"1.2.3.4,40,deny", ""},
      {"999.1.1.1,32,deny", ""},
      {"1.2.3,24,deny", ""},
      {"1.2.3.4.5,24,deny", ""},
      {"1.2.3.x,24,deny", ""},
      {"1.2.3.4,2x,deny", ""},
      {"1.2.3.4", ""},
  };
  for (const auto &c : cases) {
    // Policy "allow" makes the closing default line "default 0" in every case.
    std::string doc = std::string(R"({"iplimitpolicy":"allow","iplimit3":")") + c.entry + "\"}";
    char out[1024];
    ASSERT_GT(Ng_BuildAccessList(doc.c_str(), out, sizeof out), 0) << c.entry;
    EXPECT_EQ(std::string(out), std::string(c.line) + "        default 0;\n") << c.entry;
  }
}

TEST_F(NgTest, AccessListWrittenBetweenItsMarkers) {
  const std::string before = Read(NG_NGINX_CONF);
  Settings(R"({"iplimit1":"192.168.1.77,30,deny","iplimit2":"10.20.30.40,12,allow",
               "iplimit3":"1.2.3.4,5,deny","iplimit4":"999.1.1.1,32,deny","iplimitpolicy":"deny"})");
  ASSERT_EQ(ConfigAccessLimitZQ(), 0);
  // Invalid entries are dropped, and policy "deny" turns the default into 1.
  EXPECT_EQ(Region("@AS", "@AE"),
            "        192.168.1.76/30 1;\n        10.16.0.0/12 0;\n        default 1;\n");
  // Everything outside the region is kept.
  std::string after = Read(NG_NGINX_CONF);
  EXPECT_EQ(after.substr(0, after.find("@AS")), before.substr(0, before.find("@AS")));
  // Compared from the end marker's indented line, so everything after the region must match too.
  EXPECT_EQ(after.substr(after.find("        #@AE")), before.substr(before.find("        #@AE")));

  Settings(R"({"iplimitfunc":"off","iplimit1":"192.168.1.77,30,deny"})");
  // With the function off, the region holds only "default 0", whatever entries are set.
  ASSERT_EQ(ConfigAccessLimitZQ(), 0);
  EXPECT_EQ(Region("@AS", "@AE"), "        default 0;\n");
}

TEST_F(NgTest, RefererCheckOnAndOff) {
  Settings(R"({"referername1":"cam.local","refererport1":"80","referername2":"10.0.0.2",
               "refererport2":"8080","referername3":"x; }","refererport3":"80",
               "referername4":"ok.example","refererport4":"0","httpport":"80"})");
  ASSERT_EQ(ConfigRefererCheckZQ(), 0);
  // Port 80 is left off the name and 8080 is appended. "x; }" and the entry with port 0 are
  // dropped, so nothing that could break the map reaches it.
  EXPECT_EQ(Region("@RS1", "@RE1"),
            "    map $http_referer $referer_domain {\n"
            "        ~https?://(?<rfer_domain>[A-Za-z0-9.:-]+)/.* $rfer_domain;\n"
            "        default 1;\n    }\n"
            "    map $referer_domain $refererCheck {\n"
            "        cam.local 0;\n"
            "        10.0.0.2:8080 0;\n"
            "        default 1;\n    }\n");
  EXPECT_EQ(Region("@RS2", "@RE2"),
            "        if ($referer_domain = $server_addr) {\n"
            "            set $refererCheck 0;\n        }\n");

  Settings(R"({"referername1":"cam.local","refererport1":"80","httpport":"8080"})");
  ASSERT_EQ(ConfigRefererCheckZQ(), 0);
  // With a web port other than 80, the own-address comparison includes the server port.
  EXPECT_EQ(Region("@RS2", "@RE2"),
            "        if ($referer_domain = $server_addr:$server_port) {\n"
            "            set $refererCheck 0;\n        }\n");

  Settings(R"({"referercheck":"off","referername1":"cam.local","refererport1":"80"})");
  ASSERT_EQ(ConfigRefererCheckZQ(), 0);
  // Turning the check off empties the map region and sets $refererCheck to 0 unconditionally.
  EXPECT_EQ(Region("@RS1", "@RE1"), "");
  EXPECT_EQ(Region("@RS2", "@RE2"), "        set $refererCheck 0;\n");
}

TEST_F(NgTest, ConfigurationsWithoutMarkersOrTooLongStayUnchanged) {
  Settings(R"({"iplimit1":"192.168.1.77,30,deny","referername1":"a","refererport1":"80"})");
  // The cases are: no end marker; a start marker with extra text after it, so the exact "@AS" line
  // is never found; and a region too large for NG_CONF_BUF_SIZE. Each must fail and leave the file
  // byte for byte.
  const std::string cases[] = {
      "http {\n    geo $remote_addr $ipLimit {\n        #@AS\n        default 0;\n    }\n}\n",
      "http {\n        #@ASx\n        #@AE\n}\n",
      "#@AS\n" + std::string(NG_CONF_BUF_SIZE, ' ') + "\n        #@AE\n",
  };
  for (const std::string &conf : cases) {
    Write(NG_NGINX_CONF, conf);
    EXPECT_NE(ConfigAccessLimitZQ(), 0);
    EXPECT_NE(ConfigRefererCheckZQ(), 0);
    EXPECT_EQ(Read(NG_NGINX_CONF), conf);
  }
}

TEST(NgRegion, EndMarkerLineFoundByItsStart) {
  char out[256];
  // The end marker's indentation does not matter; the first end marker after the start counts.
  ASSERT_GT(
      Ng_ReplaceRegion("a\n  #@AS\nold\n\t #@AE\nb #@AE\n", "@AS", "@AE", "new\n", out, sizeof out),
      0);
  EXPECT_STREQ(out, "a\n  #@AS\nnew\n\t #@AE\nb #@AE\n");
  // A 12-byte output buffer is too small, giving a negative result, as does an end marker placed
  // before the start marker.
  EXPECT_LT(Ng_ReplaceRegion("#@AS\n#@AE\n", "@AS", "@AE", "long text\n", out, 12), 0);
  EXPECT_LT(Ng_ReplaceRegion("#@AE\n#@AS\n", "@AS", "@AE", "x\n", out, sizeof out), 0);
}

}  // namespace
