// The ini.json access layer: key lookups, the tracking-data write, the 51199-byte bound, the
// safe replacement (mode and owner kept, an unwritable folder, a kill at every write step).
#include "net/json_settings.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/net_file.h"
#include "net_root_fixture.h"

namespace {

using JsonTest = NetRootTest;

// One lookup case. When parses is false, a nullptr result is expected and expected is not checked.
struct LookupCase {
  const char *name;
  const char *document;
  const char *key;
  bool parses;
  std::string expected;
};

TEST(JsonLookup, ValuesByKey) {
  const std::string long_value(300, 'x');
  const std::string long_doc = "{\"k\":\"" + long_value + "\"}";
  const LookupCase cases[] = {
      {"string", R"({"a":"1","b":"two"})", "b", true, "two"},
      {"missing key", R"({"a":"1"})", "b", true, ""},
      {"number", R"({"a":5})", "a", true, ""},
      {"object", R"({"a":{"b":"c"}})", "a", true, ""},
      {"key case matters", R"({"A":"1"})", "a", true, ""},
      {"300 characters", long_doc.c_str(), "k", true, std::string(255, 'x')},
      {"not JSON", "{\"a\":", "a", false, ""},
      {"empty text", "", "a", false, ""},
  };
  for (const auto &c : cases) {
    char out[JSON_VALUE_BUF_SIZE];
    // Filling out with 'z' shows that the lookup zeroes or terminates the buffer itself; otherwise
    // the string compare would run into the filler.
    memset(out, 'z', sizeof out);
    char *r = orvs_cjsoninqitem(c.document, c.key, out);
    if (!c.parses) {
      EXPECT_EQ(r, nullptr) << c.name;
      continue;
    }
    // On success the same out pointer is returned, so callers can use the result directly.
    ASSERT_EQ(r, out) << c.name;
    EXPECT_EQ(std::string(out), c.expected) << c.name;
  }
  char out[JSON_VALUE_BUF_SIZE];
  EXPECT_EQ(orvs_cjsoninqitem(nullptr, "a", out), nullptr);
  EXPECT_EQ(orvs_cjsoninqitem("{}", nullptr, out), nullptr);
}

TEST(JsonReplace, KeepsEveryOtherKeyAndRefusesBadInput) {
  std::vector<char> doc(JSON_DOC_BUF_SIZE, 0);
  const char *text = R"({"a":"1","enabletrackingdata":"0","n":7,"z":"last"})";
  strcpy(doc.data(), text);
  ASSERT_EQ(orvs_cjsonreplaceitem(doc.data(), "enabletrackingdata", "1"), 0);
  char out[JSON_VALUE_BUF_SIZE];
  ASSERT_NE(orvs_cjsoninqitem(doc.data(), "enabletrackingdata", out), nullptr);
  EXPECT_STREQ(out, "1");
  ASSERT_NE(orvs_cjsoninqitem(doc.data(), "a", out), nullptr);
  EXPECT_STREQ(out, "1");
  ASSERT_NE(orvs_cjsoninqitem(doc.data(), "z", out), nullptr);
  EXPECT_STREQ(out, "last");
  // cJSON's formatted print puts a tab after each colon, and this line checks for it. The number 7
  // is kept as a number, not turned into a string.
  EXPECT_NE(strstr(doc.data(), "\"n\":\t7"), nullptr) << doc.data();  // formatted print

  // A missing key is added; a 300-character value is cut to 255.
  ASSERT_EQ(orvs_cjsonreplaceitem(doc.data(), "new", std::string(300, 'v').c_str()), 0);
  ASSERT_NE(orvs_cjsoninqitem(doc.data(), "new", out), nullptr);
  EXPECT_EQ(strlen(out), 255u);

  const std::string before = doc.data();
  // A nullptr value is refused, like the other missing-argument cases.
  EXPECT_NE(orvs_cjsonreplaceitem(doc.data(), "a", nullptr), 0);
  strcpy(doc.data(), "[1,2]");
  // An array parses but is not an object, so it is refused and the buffer text is left untouched.
  EXPECT_NE(orvs_cjsonreplaceitem(doc.data(), "a", "1"), 0);
  EXPECT_STREQ(doc.data(), "[1,2]");
  strcpy(doc.data(), "{\"a\":");
  EXPECT_NE(orvs_cjsonreplaceitem(doc.data(), "a", "1"), 0);
  EXPECT_STREQ(doc.data(), "{\"a\":");
}

TEST_F(JsonTest, ReadsFromTheCameraPathAndCutsLongDocuments) {
  char value[JSON_VALUE_BUF_SIZE];
  // With no ini.json under the fixture root, the lookup returns non-zero and the value is empty
  // text.
  EXPECT_NE(GetDataFromJsonFile("enableSRT", value), 0);  // no document: empty
  EXPECT_STREQ(value, "");

  Write(INI_JSON_PATH, R"({"enableSRT":"1","SRTPort":"9000"})");
  EXPECT_EQ(GetDataFromJsonFile("SRTPort", value), 0);
  EXPECT_STREQ(value, "9000");

  // 60000 bytes: read as the first 51199, the length reported whole.
  std::string big =
      "{\"enabletrackingdata\":\"0\",\"pad\":\"" + std::string(60000 - 35, 'p') + "\"}";
  ASSERT_EQ(big.size(), 60000u);
  Write(INI_JSON_PATH, big);
  std::vector<char> buf(JSON_DOC_BUF_SIZE, 'q');
  EXPECT_EQ(cjsonread(Path(INI_JSON_PATH).c_str(), buf.data(), static_cast<int>(buf.size())),
            60000);
  // The buffer was pre-filled with 'q', so a strlen of 51199 shows the read placed its own
  // terminator right after the bytes it kept.
  EXPECT_EQ(strlen(buf.data()), JSON_DOC_MAX);
  EXPECT_EQ(memcmp(buf.data(), big.data(), JSON_DOC_MAX), 0);
  // The tracking-data write never stores a cut document.
  EXPECT_NE(SetDataFromJsonFile("1"), 0);
  EXPECT_EQ(Read(INI_JSON_PATH), big);

  EXPECT_EQ(cjsonread(nullptr, buf.data(), 10), 0);
  // A size of 0 is refused before any read.
  EXPECT_EQ(cjsonread(Path(INI_JSON_PATH).c_str(), buf.data(), 0), 0);
  EXPECT_EQ(cjsonread(Path("/var/www/none.json").c_str(), buf.data(), 10), 0);
}

TEST_F(JsonTest, TrackingDataWriteKeepsTheRestModeAndOwner) {
  Write(INI_JSON_PATH,
        R"({"enabletrackingdata":"0","rtmplink":"rtmp://h/live","user":{"user1":"admin"}})");
  // The non-default mode and owner are set before the write so the check below can show the
  // replacement copied them rather than using its defaults.
  ASSERT_EQ(chmod(Path(INI_JSON_PATH).c_str(), 0604), 0);
  ASSERT_EQ(chown(Path(INI_JSON_PATH).c_str(), 33, 34), 0);
  ASSERT_EQ(SetDataFromJsonFile("1"), 0);
  char value[JSON_VALUE_BUF_SIZE];
  EXPECT_EQ(GetDataFromJsonFile("enabletrackingdata", value), 0);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(GetDataFromJsonFile("rtmplink", value), 0);
  EXPECT_STREQ(value, "rtmp://h/live");
  // A nested object, which lookups return as empty text, still survives the rewrite, shown here in
  // the formatted print.
  EXPECT_NE(Read(INI_JSON_PATH).find("\"user1\":\t\"admin\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(Path(INI_JSON_PATH).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 33u);
  EXPECT_EQ(st.st_gid, 34u);

  // A new file gets 0640; an over-long text is refused and nothing is written.
  const std::string fresh = Path("/var/www/fresh.json");
  ASSERT_EQ(cjsonwrite(fresh.c_str(), "{}", 2), 0);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // A file with no predecessor gets mode 0640 from the replacement.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::string too_long(JSON_DOC_MAX + 1, ' ');
  EXPECT_NE(cjsonwrite(fresh.c_str(), too_long.c_str(), static_cast<int>(too_long.size())), 0);
  EXPECT_EQ(Read("/var/www/fresh.json"), "{}");
  // Missing or unparsable documents are left alone.
  Write(INI_JSON_PATH, "{\"enabletrackingdata\":");
  EXPECT_NE(SetDataFromJsonFile("1"), 0);
  EXPECT_EQ(Read(INI_JSON_PATH), "{\"enabletrackingdata\":");
  unlink(Path(INI_JSON_PATH).c_str());
  EXPECT_NE(SetDataFromJsonFile("1"), 0);
  EXPECT_FALSE(Exists(INI_JSON_PATH));
}

TEST_F(JsonTest, UnwritableFolderKeepsTheOriginal) {
  const std::string original = R"({"enabletrackingdata":"0"})";
  Write(INI_JSON_PATH, original);
  const std::string dir = Path("/var/www");
  // Remounting the fixture root read-only makes every write under it fail, including the temporary
  // file.
  ASSERT_EQ(mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_NE(SetDataFromJsonFile("1"), 0);
  ASSERT_EQ(mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
  EXPECT_EQ(Read(INI_JSON_PATH), original);
  // No temporary left behind either.
  EXPECT_EQ(system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);
}

// Kill the writer at each step of the replacement: the file then holds the old or the new
// document, whole, and once the new one was seen it stays.
int g_kill_at = 0;
// Counts calls to the step hook in the child, so the kill point moves one step further on each
// round.
int g_steps = 0;
// Write end of the pipe the child uses to tell the parent it has stopped at the chosen step.
int g_report_fd = -1;
// Reports the stop with one byte and then waits forever, so the parent can SIGKILL the writer
// exactly at that step.
void stop_at_step(NetFileStep, const char *) {
  if (++g_steps != g_kill_at) return;
  char c = 'k';
  ssize_t ignored = write(g_report_fd, &c, 1);
  (void)ignored;
  for (;;) pause();
}

TEST_F(JsonTest, KillAtEveryWriteStepLeavesOldOrNew) {
  const std::string old_doc = R"({"enabletrackingdata":"0","SRTPort":"9000"})";
  bool saw_new = false;
  bool completed = false;
  // Each round stops the writer one step later. The loop ends once a run finishes before reaching
  // its kill step, with 20 rounds at most.
  for (int k = 1; k <= 20 && !completed; ++k) {
    Write(INI_JSON_PATH, old_doc);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      g_kill_at = k;
      g_report_fd = fds[1];
      NetFile_SetStepHookForTest(stop_at_step);
      // The child's exit status carries SetDataFromJsonFile's result to the parent when the hook
      // never stops it.
      _exit(SetDataFromJsonFile("1") == 0 ? 0 : 1);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, 10000);
    char c = 0;
    // A timeout gives ready 0. When the child exits without stopping, the pipe closes and read
    // returns 0, so cut is false and the exit status is checked instead.
    bool cut = ready == 1 && read(fds[0], &c, 1) == 1;
    close(fds[0]);
    // The child is killed when it stopped at the step or seems stuck. waitpid then reaps it in
    // every case, so no zombie is left between rounds.
    if (cut || ready == 0) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_NE(ready, 0) << "writer stuck before step " << k;
    if (!cut) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      completed = true;
    }
    char value[JSON_VALUE_BUF_SIZE];
    // SRTPort is never changed by the write, so reading it in every round shows the file is always
    // a whole, parsable document.
    ASSERT_EQ(GetDataFromJsonFile("SRTPort", value), 0) << "step " << k;
    EXPECT_STREQ(value, "9000");
    GetDataFromJsonFile("enabletrackingdata", value);
    bool is_new = strcmp(value, "1") == 0;
    EXPECT_TRUE(is_new || strcmp(value, "0") == 0) << "step " << k;
    // Once the new value has been seen, a later round must not show the old one, though each round
    // starts from the old document again.
    if (saw_new) {
      EXPECT_TRUE(is_new) << "old document back after step " << k;
    }
    saw_new = saw_new || is_new;
    // Leftover temporaries of a killed writer are removed, as the next boot's tmpfs would.
    EXPECT_EQ(system(("rm -f " + Path("/var/www") + "/ini.json.*").c_str()), 0);
  }
  EXPECT_TRUE(completed);
  EXPECT_TRUE(saw_new);
}

}  // namespace
