// Time zone, clock synchronisation, access log, UPnP identity, SRT secrets and URL decoding.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "ng_fixture.h"

namespace {

// Returns "" when the path is not a link or cannot be read.
std::string LinkTarget(const std::string &path) {
  char buf[PATH_MAX] = "";
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Names match exactly and case-sensitively; a path-like or empty name gets the fallback zone for
// its daylight-saving setting.
TEST(NgTimeZone, ZoneByNameAndDaylightSaving) {
  struct Case {
    const char *name, *dst, *zone;
  } cases[] = {
      {"Asia/Kolkata", "off", "Etc/GMT-5"},        {"Asia/Kolkata", "on", "Asia/Kolkata"},
      {"Australia/Eucla", "off", "Etc/GMT-8"},     {"Europe/London", "off", "Etc/GMT"},
      {"Pacific/Kiritimati", "off", "Etc/GMT-14"}, {"Etc/GMT+12", "off", "Etc/GMT+12"},
      {"../../etc/shadow", "on", "US/Eastern"},    {"../../etc/shadow", "off", "Etc/GMT+5"},
      {"asia/kolkata", "on", "US/Eastern"},        {"", "off", "Etc/GMT+5"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(Ng_ChooseTimeZone(c.name, c.dst), c.zone) << c.name << " " << c.dst;
  }
  // Every name and every fixed zone exists in the system's zone data, each name once.
  ASSERT_EQ(Ng_TimeZoneCount(), 135);
  std::set<std::string> seen;
  for (int i = 0; i < Ng_TimeZoneCount(); ++i) {
    const char *name = Ng_TimeZoneName(i);
    EXPECT_TRUE(seen.insert(name).second) << name;
    for (const char *z : {name, Ng_ChooseTimeZone(name, "off")}) {
      EXPECT_EQ(access((std::string(NG_ZONEINFO_DIR) + z).c_str(), R_OK), 0) << z;
    }
  }
}

TEST_F(NgTest, LocaltimeLinkReplaced) {
  Path("/etc/x");
  // The link already exists, so the test shows it is replaced rather than merely created.
  ASSERT_EQ(symlink("/usr/share/zoneinfo/UTC", Path(NG_LOCALTIME).c_str()), 0);
  ASSERT_EQ(setMachineTimeZone("Asia/Kolkata", "off"), 0);
  EXPECT_EQ(LinkTarget(Path(NG_LOCALTIME)), "/usr/share/zoneinfo/Etc/GMT-5");
  // A name outside the table still succeeds, linking the fallback zone.
  ASSERT_EQ(setMachineTimeZone("../../etc/shadow", "on"), 0);
  EXPECT_EQ(LinkTarget(Path(NG_LOCALTIME)), "/usr/share/zoneinfo/US/Eastern");
}

// An ntpd on PATH that records its arguments and prints what the test asks.
class NtpTest : public NgTest {
 protected:
  // The fake ntpd writes each argument followed by '|' to NTP_ARGS, and prints NTP_REPLY when that
  // file exists.
  void SetUp() override {
    NgTest::SetUp();
    // The private /bin folder, taken by cutting "/x" off a path inside it.
    const std::string bin = Path("/bin/x").substr(0, Path("/bin/x").size() - 2);
    Write("/bin/ntpd",
          "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$NTP_ARGS\"\n"
          "[ -f \"$NTP_REPLY\" ] && cat \"$NTP_REPLY\"\nexit 0\n");
    chmod(Path("/bin/ntpd").c_str(), 0755);
    old_path_ = getenv("PATH");
    // The private folder is put first on PATH, so a search for "ntpd" finds the script before any
    // real one.
    setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
    setenv("NTP_ARGS", Path("/ntp.args").c_str(), 1);
    setenv("NTP_REPLY", Path("/ntp.reply").c_str(), 1);
  }
  // Restores PATH; NTP_ARGS and NTP_REPLY stay set but point into the private root.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    NgTest::TearDown();
  }
  std::string old_path_;
};

TEST_F(NtpTest, OneQueryWithTheServerAsOneArgument) {
  struct Case {
    const char *server;
    const char *reply;  // nullptr: no output
    int result;
  } cases[] = {
      {"pool.example", "ntpd: setting time to 2026-12-16\n", 1},
      {"pool.example", "ntpd: Unknown server error\n", 0},
      {"pool.example", nullptr, 0},
      {"a;touch /tmp/z", "ntpd: reply\n", 1},
  };
  for (const auto &c : cases) {
    // Removed each round, so a null reply means the script prints nothing.
    unlink(Path("/ntp.reply").c_str());
    if (c.reply != nullptr) Write("/ntp.reply", c.reply);
    EXPECT_EQ(syncTimeWithNTPServer(c.server), c.result) << c.server;
    // The recorded arguments show the server reached ntpd as one unchanged argument, even with ';'
    // and spaces in it.
    EXPECT_EQ(Read("/ntp.args"), std::string("-q|-p|") + c.server + "|") << c.server;
  }
  EXPECT_NE(access("/tmp/z", F_OK), 0);
  // A server that would be taken as an option never runs ntpd.
  unlink(Path("/ntp.args").c_str());
  EXPECT_EQ(syncTimeWithNTPServer("-d"), 0);
  EXPECT_FALSE(Exists("/ntp.args"));
}

TEST_F(NgTest, AccessLogFromTheSavedLogOrEmpty) {
  Path("/var/log/nginx/x");
  Path("/var/wwwzq/x");
  ASSERT_EQ(CreateAccesslog(), 0);
  EXPECT_TRUE(Exists(NG_ACCESS_LOG));
  EXPECT_EQ(Read(NG_ACCESS_LOG), "");
  EXPECT_TRUE(Exists(NG_ACCESS_TMP_LOG));
  // The link targets the camera path exactly as given, not its host path.
  EXPECT_EQ(LinkTarget(Path(NG_ACCESS_LOG_LINK)), NG_ACCESS_TMP_LOG);

  Write(NG_ACCESS_LOG_SAVED, "saved line\n");
  // Prefilled to show the second call keeps the temporary log's content.
  Write(NG_ACCESS_TMP_LOG, "current\n");
  ASSERT_EQ(CreateAccesslog(), 0);
  EXPECT_EQ(Read(NG_ACCESS_LOG), "saved line\n");
  EXPECT_EQ(Read(NG_ACCESS_TMP_LOG), "current\n");  // touched, not emptied
}

TEST_F(NgTest, UpnpIdentityReplacesTheLastLines) {
  const std::string tmpl = Read(NG_UPNP_CONF);
  size_t keep = tmpl.size();
  // The same scan as InitUpnpConfig: after six rounds keep sits on the sixth newline from the end,
  // and head ends just after it.
  for (int i = 0; i < 6; ++i) keep = tmpl.rfind('\n', keep - 1);
  const std::string head = tmpl.substr(0, keep + 1);
  struct Case {
    // A 10-character serial, an 11-character MAC, values with newlines or ';', and null pointers
    // all fall back to the defaults.
    const char *serial, *mac, *uuid_mac, *serial_line;
  } cases[] = {
      {"AB1234567", "a1b2c3d4e5f6", "a1b2c3d4e5f6", "AB1234567"},
      {"AB12345678", "a1b2c3d4e5f", "000000000000", "defaultSN"},
      {"AB;\nx=567", "a1b2c3d4e5f6\n", "000000000000", "defaultSN"},
      {nullptr, nullptr, "000000000000", "defaultSN"},
  };
  for (const auto &c : cases) {
    Write(NG_UPNP_CONF, tmpl);
    ASSERT_EQ(InitUpnpConfig(c.serial, c.mac), 0);
    EXPECT_EQ(Read(NG_UPNP_CONF), head + "uuid=13814000-8752-1052-bfff-" + c.uuid_mac +
                                      "\nserial=" + c.serial_line + "\n");
  }
  Write(NG_UPNP_CONF, "a\nb\nc\nd\ne\n");  // fewer than six lines: left alone
  // Five newlines are one short, so the call fails and the file stays as written.
  EXPECT_NE(InitUpnpConfig("AB1234567", "a1b2c3d4e5f6"), 0);
  EXPECT_EQ(Read(NG_UPNP_CONF), "a\nb\nc\nd\ne\n");
}

TEST_F(NgTest, SrtSecretsCutToTheirBuffers) {
  const std::string pass(200, 'p');
  const std::string id(600, 'i');
  // Values longer than the limits must come back cut to NG_PASSPHRASE_MAX and NG_STREAM_ID_MAX
  // characters.
  Settings("{\"SRTPassphrase\":\"" + pass + "\",\"SRTstrmID\":\"" + id + "\"}");
  char pass_out[NG_PASSPHRASE_MAX + 1];
  char id_out[NG_STREAM_ID_MAX + 1];
  ASSERT_EQ(ReadPassphraseFromJSON(pass_out), 0);
  EXPECT_EQ(std::string(pass_out), pass.substr(0, NG_PASSPHRASE_MAX));
  ASSERT_EQ(ReadStreamIdFromJSON(id_out), 0);
  EXPECT_EQ(std::string(id_out), id.substr(0, NG_STREAM_ID_MAX));
  // With the key missing, every attempt fails, giving a nonzero result and an empty buffer.
  Settings("{}");
  EXPECT_NE(ReadPassphraseFromJSON(pass_out), 0);
  EXPECT_STREQ(pass_out, "");
}

TEST(NgDecodeUrl, OnlyEqualsAndAmpersand) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a%3Db%26c", "a=b&c"}, {"%3d", "="}, {"%2F%20", "%2F%20"}, {"100%", "100%"}, {"%3", "%3"},
      {"%%3D", "%="},         {"", ""},
  };
  for (const auto &c : cases) {
    char out[32] = {};
    DecodeURL(out, c.in);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

}  // namespace
