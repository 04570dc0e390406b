// The update script: spacing and comment rules, words, addresses, line splitting, and the
// executor against the simulated boot loader (retries, nesting, loads, stops).
#include "../core/script.h"

#include <gtest/gtest.h>

#include "simcam/sim_camera.h"
#include "simcam/test_support.h"

namespace uvcf {
namespace {

// Each case gives a raw line and the text and kind the parser should return. Runs of spaces and
// tabs shrink to one space, even at the ends. A line is skipped only when it is empty or when '#'
// or '%' is its very first character. "kavrs" and "tftp" count only in lowercase, only as the
// whole first word (leading blanks allowed), and only with enough arguments; otherwise the line is
// kMalformed.
TEST(UvcfScriptLine, SpacingAndCommentRules) {
  struct Case {
    const char *raw;
    const char *text;
    LineKind kind;
  } cases[] = {
      {"setenv a b", "setenv a b", LineKind::kCommand},
      {"setenv\t\ta  \t b", "setenv a b", LineKind::kCommand},
      {"  setenv a b  ", " setenv a b ", LineKind::kCommand},  // runs shortened, not removed
      {"", "", LineKind::kSkip},
      {"# comment", "# comment", LineKind::kSkip},
      {"% comment", "% comment", LineKind::kSkip},
      {"#", "#", LineKind::kSkip},
      {"  # not a comment", " # not a comment", LineKind::kCommand},
      {"\t% not a comment", " % not a comment", LineKind::kCommand},
      {"   ", " ", LineKind::kCommand},  // only blanks: one space, sent as a command
      {"kavrs sub.txt", "kavrs sub.txt", LineKind::kNested},
      {"kavrs", "kavrs", LineKind::kMalformed},
      {"kavrs  ", "kavrs ", LineKind::kMalformed},
      {" kavrs x", " kavrs x", LineKind::kNested},
      {"tftp 0x1000 a.bin", "tftp 0x1000 a.bin", LineKind::kTftp},
      {"tftp 0x1000", "tftp 0x1000", LineKind::kMalformed},
      {"tftp", "tftp", LineKind::kMalformed},
      {"tftpboot 0x1000 a.bin", "tftpboot 0x1000 a.bin", LineKind::kCommand},
      {"KAVRS x", "KAVRS x", LineKind::kCommand},
  };
  for (const Case &c : cases) {
    ScriptLine l = ParseScriptLine(c.raw);
    EXPECT_EQ(l.text, c.text) << "[" << c.raw << "]";
    EXPECT_EQ(l.kind, c.kind) << "[" << c.raw << "]";
  }
  // Leading and trailing blanks give no empty words, and tabs separate words just as spaces do.
  EXPECT_EQ(SplitWords(" tftp 0x10\tk.bin "), (std::vector<std::string>{"tftp", "0x10", "k.bin"}));
}

// By these cases, an optional 0x/0X prefix is allowed and parsing stops at the first non-hex
// character. For example, "12g4" gives 0x12 and "zz", "0x" and "" give 0 with success. Only a
// value beyond 32 bits fails: "123456789" fails, while thirteen digits with leading zeros still
// give 1.
TEST(UvcfScriptLine, HexAddresses) {
  struct Case {
    const char *word;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0x21000000", true, 0x21000000},
      {"21000000", true, 0x21000000},
      {"0X1f", true, 0x1f},
      {"FFFFFFFF", true, 0xFFFFFFFF},
      {"0xffffffff", true, 0xFFFFFFFF},
      {"0x100000000", false, 0},
      {"123456789", false, 0},
      {"0000000000001", true, 1},
      {"zz", true, 0},
      {"0x", true, 0},
      {"12g4", true, 0x12},
      {"", true, 0},
  };
  for (const Case &c : cases) {
    // Starting from 0xDEAD shows that a case expecting 0 really wrote the output rather than
    // leaving it untouched.
    uint32_t v = 0xDEAD;
    EXPECT_EQ(ParseHexAddress(c.word, &v), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.word;
    }
  }
}

// The input has a CRLF ending, a bare LF, an empty line, a 5000-byte line and an unterminated last
// line. The CR must be dropped, the empty line kept, the long line left whole and the tail still
// returned.
TEST(UvcfScriptLine, LinesAreSplitWholeWithCrLfAndWithoutFinalNewline) {
  std::string longline(5000, 'a');
  std::string text = "one\r\ntwo\n\n" + longline + "\nlast";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  std::vector<std::string> lines = SplitScriptLines(bytes);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", longline, "last"}));
  // A final newline closes the last line without adding an empty line after it.
  std::vector<uint8_t> ended = {'x', '\n'};
  EXPECT_EQ(SplitScriptLines(ended), (std::vector<std::string>{"x"}));
}

// The Session is wired to a simulated camera already in the boot-loader stage, in-memory files and
// a captured log. Tests put scripts into files_ and check cam_.commands, cam_.memory and
// sink_.lines.
class UvcfScriptRun : public ::testing::Test {
 protected:
  // cam_ needs clock_ and log_ needs sink_; both are declared earlier, so they are constructed
  // first.
  UvcfScriptRun() : cam_(clock_), log_(&sink_) {
    cam_.StartInDownloadMode(kStateUboot);
    // The handle keeps the camera's generation from this moment, so after an unplug every later
    // command on it reports the device as gone.
    drive_ = cam_.OpenDrive(sim::kSimDrive);
    s_.drive = drive_.get();
    s_.clock = &clock_;
    s_.log = &log_;
    s_.files = &files_;
  }
  sim::VirtualClock clock_;
  sim::SimCamera cam_;
  std::unique_ptr<ScsiDrive> drive_;
  sim::LogCapture sink_;
  Logger log_;
  sim::MemFiles files_;
  Session s_;
  ScriptStats stats_;
};

// "bad" fails 99 times, so all five attempts fail; "flaky" fails 4 times, so its fifth attempt
// passes. Each failed attempt logs "[retry n]". After five attempts the line is given up, yet the
// run still returns 0.
TEST_F(UvcfScriptRun, CommandFailingFiveTimesLogsFiveRetriesAndTheScriptGoesOn) {
  files_.Put("s.txt", "bad\ngood\nflaky\n");
  cam_.rules["bad"] = {sim::BootRule::kFailTimes, 99};
  cam_.rules["flaky"] = {sim::BootRule::kFailTimes, 4};
  EXPECT_EQ(RunUpdateScript(s_, "s.txt", stats_), 0);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(sink_.Count("bad [retry " + std::to_string(i) + "]\n"), 1);
  EXPECT_FALSE(sink_.Has("bad [retry 6]\n"));
  EXPECT_TRUE(sink_.Has("flaky [retry 4]\n"));
  EXPECT_FALSE(sink_.Has("flaky [retry 5]\n"));
  EXPECT_EQ(cam_.commands, (std::vector<std::string>{"bad", "bad", "bad", "bad", "bad", "good",
                                                     "flaky", "flaky", "flaky", "flaky", "flaky"}));
  // The stats count lines, not attempts: three lines, although eleven commands were sent.
  EXPECT_EQ(stats_.commands, 3u);
  EXPECT_EQ(stats_.failed_commands, 1u);
  EXPECT_EQ(stats_.first_failed, "bad");
  EXPECT_TRUE(cam_.errors.empty());
}

// A 1023-character command is sent, but a 1024-character one ends the whole run with -1 before it
// is sent, so "never" is not reached.
TEST_F(UvcfScriptRun, CommandLengthLimit) {
  std::string ok(1023, 'c');
  files_.Put("s.txt", ok + "\n" + std::string(1024, 'd') + "\nnever\n");
  EXPECT_EQ(RunUpdateScript(s_, "s.txt", stats_), -1);
  ASSERT_EQ(cam_.commands.size(), 1u);
  EXPECT_EQ(cam_.commands[0], ok);
  EXPECT_TRUE(sink_.Has("command is too long to support. cmd: " + std::string(1024, 'd') + "\n"));
}

// Files n0 to n(kMaxScriptDepth+1) each name the next, which makes the chain deeper than the
// limit. The deepest script is reported, and the failure carries back to the top.
TEST_F(UvcfScriptRun, NestingStopsAtTheDepthLimitAndReportsTheFailedScript) {
  for (int i = 0; i <= kMaxScriptDepth + 1; ++i)
    files_.Put("n" + std::to_string(i), "kavrs n" + std::to_string(i + 1) + "\n");
  EXPECT_EQ(RunUpdateScript(s_, "n0", stats_), -1);
  EXPECT_TRUE(sink_.Has("script nesting too deep: n" + std::to_string(kMaxScriptDepth + 1) + "\n"));
  EXPECT_TRUE(sink_.Has("parse script fail: n1\n"));
  // A script that names itself ends the same way instead of recursing forever.
  sink_.lines.clear();
  files_.Put("self", "kavrs self\n");
  EXPECT_EQ(RunUpdateScript(s_, "self", stats_), -1);
  EXPECT_TRUE(sink_.Has("script nesting too deep: self\n"));
}

// A nested script's commands go out where its kavrs line stands, so the order is a, b, c, d.
TEST_F(UvcfScriptRun, NestedScriptsRunInPlace) {
  files_.Put("top", "a\nkavrs mid\nd\n");
  files_.Put("mid", "b\n kavrs leaf\n");  // " kavrs" still names a nested script
  files_.Put("leaf", "c\n");
  EXPECT_EQ(RunUpdateScript(s_, "top", stats_), 0);
  EXPECT_EQ(cam_.commands, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Each script starts with a bad line followed by "x". No boot-loader command may be sent, which
// shows the run stops before any later line.
TEST_F(UvcfScriptRun, StopsOnMissingNestedScriptMissingImageMalformedLineBadAddress) {
  struct Case {
    const char *script;
    const char *log;
  } cases[] = {
      {"kavrs nothere\nx\n", "parse script fail: nothere\n"},
      {"tftp 0x100 nothere.bin\nx\n", "load file fail: nothere.bin\n"},
      {"tftp 0x100\nx\n", "missing argument: tftp 0x100\n"},
      {"kavrs\nx\n", "missing argument: kavrs\n"},
      {"tftp 0x123456789 img\nx\n", "invalid address: 0x123456789\n"},
  };
  // "img" exists, so in the last case only the address is at fault.
  files_.Put("img", "data");
  for (const Case &c : cases) {
    sink_.lines.clear();
    cam_.commands.clear();
    files_.Put("s", c.script);
    EXPECT_EQ(RunUpdateScript(s_, "s", stats_), -1) << c.script;
    EXPECT_TRUE(sink_.Has(c.log)) << c.script;
    EXPECT_TRUE(cam_.commands.empty()) << c.script;
  }
  // A missing top-level script fails with its own message.
  EXPECT_EQ(RunUpdateScript(s_, "absent.txt", stats_), -1);
  EXPECT_TRUE(sink_.Has("open script fail: absent.txt\n"));
}

// Both spellings resolve to 0x21000000. The second load therefore replaces the first in memory,
// which keeps one entry, while images still counts two loads.
TEST_F(UvcfScriptRun, TftpWithAndWithoutPrefixLoadsTheSameAddress) {
  files_.Put("k1", "kernel image one");
  files_.Put("k2", "kernel image two!");
  files_.Put("s", "tftp 0x21000000 k1\ntftp 21000000 k2\n");
  EXPECT_EQ(RunUpdateScript(s_, "s", stats_), 0);
  ASSERT_EQ(cam_.memory.count(0x21000000), 1u);
  EXPECT_EQ(cam_.memory.size(), 1u);
  EXPECT_EQ(std::string(cam_.memory[0x21000000].begin(), cam_.memory[0x21000000].end()),
            "kernel image two!");
  EXPECT_EQ(stats_.images, 2u);
}

// "# c1", "%c2" and the empty line are skipped and not logged. "  # sent" becomes " # sent" and
// "\t" becomes " "; both are sent, and each is logged with a newline.
TEST_F(UvcfScriptRun, LogsEachRunLineAndSkipsComments) {
  files_.Put("s", "# c1\n%c2\n\n  # sent\n\t\n");
  EXPECT_EQ(RunUpdateScript(s_, "s", stats_), 0);
  EXPECT_EQ(cam_.commands, (std::vector<std::string>{" # sent", " "}));
  EXPECT_EQ(sink_.lines, (std::vector<std::string>{" # sent\n", " \n"}));
}

// The kVanish rule unplugs the camera on "reset", so "b" is never sent and the session is marked
// gone.
TEST_F(UvcfScriptRun, DeviceVanishingOnACommandStopsTheRun) {
  files_.Put("s", "a\nreset\nb\n");
  cam_.rules["reset"] = {sim::BootRule::kVanish, 0};
  EXPECT_EQ(RunUpdateScript(s_, "s", stats_), -1);
  EXPECT_EQ(cam_.commands, (std::vector<std::string>{"a", "reset"}));
  EXPECT_TRUE(s_.gone);
}

}  // namespace
}  // namespace uvcf
