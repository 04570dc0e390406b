// jpegsnap as the platform starts it, against the encoder stand-in, with the camera's own
// paths. Each test mounts fresh tmpfs over /tmp, /var and /dev/shm inside its private mount
// namespace (never the host's), starts venc_sim and jpegsnap, drives frames and faults through
// the stand-in's control socket and reads the files the web pages would read.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "private_dirs.h"
#include "venc_client.h"
#include "venc_jpeg.h"

// Spawn passes this environment to each child unchanged.
extern char **environ;

namespace {

constexpr int kWaitMs = 10000;          // bound of every wait for an observable event
constexpr int kStopAckBudgetMs = 3000;  // jpegsnap's own bound on the stop acknowledgement
constexpr const char *kControl = "/tmp/venc_sim.sock";
constexpr const char *kSnapLog = "/tmp/jpegsnap.log";
constexpr const char *kVencLog = "/tmp/venc_sim.log";

// The paths one jpegsnap mode writes: index 0 is picture A and 1 is picture B. Each picture has a
// file in /tmp and a flag under /var/www, and there is one link to the current picture plus a
// fixed link to each file.
struct Names {
  uint8_t channel;
  const char *file[2];
  const char *flag[2];
  const char *link;
  const char *file_link[2];
};
constexpr Names kDms = {2,
                        {"/tmp/dms_A.jpg", "/tmp/dms_B.jpg"},
                        {"/var/www/en_dms_A", "/var/www/en_dms_B"},
                        "/var/www/dms.jpg",
                        {"/var/www/dms_A.jpg", "/var/www/dms_B.jpg"}};
constexpr Names kWide = {3,
                         {"/tmp/Panoramic_A.jpg", "/tmp/Panoramic_B.jpg"},
                         {"/var/www/en_Panoramic_A", "/var/www/en_Panoramic_B"},
                         "/var/www/Panoramic.jpg",
                         {"/var/www/Panoramic_A.jpg", "/var/www/Panoramic_B.jpg"}};

// The monotonic clock keeps the deadlines in WaitFor unaffected by changes to the wall clock.
uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Checks the condition before the deadline, so a condition that becomes true exactly at the
// deadline still passes and a timeout of 0 still makes one check; it polls every 5 ms.
bool WaitFor(const std::function<bool()> &done, int timeout_ms = kWaitMs) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (NowMs() >= end) return false;
    usleep(5000);
  }
}

// Follows symlinks, so reading the current link gives the linked picture's bytes; "<missing>" is
// returned when open fails.
std::string ReadFile(const char *path) {
  std::string s;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// lstat looks at the path itself, so a link whose target is gone still counts as existing.
bool Exists(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// readlink does not NUL-terminate, so only the n returned bytes are used; targets longer than 256
// bytes come back cut short.
std::string LinkTarget(const char *path) {
  char buf[256];
  ssize_t n = readlink(path, buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
}

// The search resumes one past each hit, so overlapping matches count: "aaa" holds "aa" twice.
size_t Count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

std::string AsString(const std::vector<uint8_t> &v) {
  return std::string(v.begin(), v.end());
}

// stdin comes from /dev/null and stdout is appended to the log; argv[0] must be a path because
// posix_spawn does not search PATH. Returns -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string> &args, const char *log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Runs after fd 1 is opened on the log, so stderr lands in the same file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

class JpegsnapIsolated : public testing::Test {
 protected:
  void SetUp() override {
    // Our own mount namespace again, so that nothing below can reach the host's /tmp.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    // Marks every mount private and recursive, so the tmpfs mounts below stay inside this
    // namespace.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    char err[256];
    ASSERT_EQ(CamTest_MountPrivateTmpfs("/tmp", "mode=1777,size=64m", err, sizeof err), 0) << err;
    ASSERT_EQ(CamTest_MountPrivateTmpfs("/var", "mode=755,size=16m", err, sizeof err), 0) << err;
    ASSERT_EQ(mkdir("/var/www", 0755), 0);
    ASSERT_EQ(mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m"), 0);
    // Channels 2 and 3 are the ones kDms and kWide use.
    venc_ = Spawn({VENC_SIM_BIN, "--channels", "2,3", "--interval-ms", "0", "--control", kControl},
                  kVencLog);
    ASSERT_GT(venc_, 0);
    ASSERT_TRUE(WaitFor([&] { return Ctl("stats").rfind("ok", 0) == 0; })) << ReadFile(kVencLog);
  }
  void TearDown() override {
    for (pid_t *p : {&snap_, &venc_}) {
      if (*p > 0) {
        kill(*p, SIGKILL);
        waitpid(*p, nullptr, 0);
        *p = -1;
      }
    }
    umount2("/dev/shm", MNT_DETACH);
    umount2("/var", MNT_DETACH);
    umount2("/tmp", MNT_DETACH);
  }

  std::string Ctl(const std::string &cmd) {
    char reply[256];
    // Gives up after 2000 ms and returns "<no answer>", which never starts with "ok".
    if (VencControl(kControl, cmd.c_str(), reply, sizeof reply, 2000) != 0) return "<no answer>";
    return reply;
  }
  // One field of "stats <channel>".
  long Stat(int channel, const char *field) {
    std::string r = Ctl("stats " + std::to_string(channel));
    // The leading space keeps a field such as "start" from matching inside "held_start="; -1 means
    // no answer or no such field.
    std::string key = std::string(" ") + field + "=";
    size_t p = r.find(key);
    return p == std::string::npos ? -1 : strtol(r.c_str() + p + key.size(), nullptr, 10);
  }
  void StartSnap(const char *arg) {
    snap_ = Spawn({JPEGSNAP_BIN, arg}, kSnapLog);
    ASSERT_GT(snap_, 0);
  }
  // Waits until jpegsnap has asked for frames and mapped the buffer.
  void WaitDelivering(int channel) {
    ASSERT_TRUE(WaitFor([&] { return Stat(channel, "started") == 1; })) << Log();
    ASSERT_TRUE(WaitFor([&] { return Log().find("frame delivery started") != std::string::npos; }))
        << Log();
  }
  // Asks for one frame; returns its number.
  uint32_t Frame(int channel, const char *verb = "frame") {
    std::string r = Ctl(std::string(verb) + " " + std::to_string(channel));
    // A reply of "ok seq=12" gives 12, since parsing starts after the 7 characters of "ok seq=";
    // any other reply fails here and the parsed number is then meaningless.
    EXPECT_EQ(r.rfind("ok seq=", 0), 0u) << r;
    return static_cast<uint32_t>(strtoul(r.c_str() + 7, nullptr, 10));
  }
  // Picture `which` holds exactly `bytes`, the current link points at it and only its flag
  // is raised.
  bool Published(const Names &n, int which, const std::string &bytes) {
    // The link target is compared as a literal string, so it must be exactly the /tmp path in
    // Names.
    return Exists(n.flag[which]) && !Exists(n.flag[1 - which]) &&
           LinkTarget(n.link) == n.file[which] && ReadFile(n.file[which]) == bytes;
  }
  void ExpectPublished(const Names &n, int which, uint32_t seq) {
    const std::string bytes = AsString(VencFrameJpeg(seq, n.channel));
    EXPECT_TRUE(WaitFor([&] { return Published(n, which, bytes); }))
        << "frame " << seq << " not published as " << n.file[which] << "\n"
        << Log();
    EXPECT_EQ(LinkTarget(n.file_link[0]), n.file[0]);
    EXPECT_EQ(LinkTarget(n.file_link[1]), n.file[1]);
  }
  // waitpid with WNOHANG returns 0 while the child runs; once it has exited, this call reaps it
  // and every later call returns false.
  bool Alive() { return snap_ > 0 && waitpid(snap_, nullptr, WNOHANG) == 0; }
  // Waits for jpegsnap to end; returns its exit status, or -1.
  int WaitExit(int timeout_ms) {
    int status = 0;
    // status is filled only when waitpid returns snap_; snap_ is then cleared so TearDown does not
    // kill a reaped pid. Death by a signal yields -1.
    bool done = WaitFor([&] { return waitpid(snap_, &status, WNOHANG) == snap_; }, timeout_ms);
    if (!done) return -1;
    snap_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Log() { return ReadFile(kSnapLog); }

  pid_t venc_ = -1;
  pid_t snap_ = -1;
};

TEST_F(JpegsnapIsolated, DmsFramesAlternateBetweenAAndB) {
  StartSnap("dms");
  WaitDelivering(2);
  // Only the dms channel may be started; channel 3 never sees a start.
  EXPECT_EQ(Stat(3, "starts"), 0);
  uint32_t s1 = Frame(2);
  ExpectPublished(kDms, 0, s1);
  uint32_t s2 = Frame(2);
  ExpectPublished(kDms, 1, s2);
  EXPECT_EQ(ReadFile(kDms.file[0]), AsString(VencFrameJpeg(s1, 2)));  // A keeps its picture
  uint32_t s3 = Frame(2);
  ExpectPublished(kDms, 0, s3);
  EXPECT_FALSE(Exists(kWide.link));
  EXPECT_TRUE(Alive());
}

TEST_F(JpegsnapIsolated, WideUsesChannelThreeAndThePanoramicNames) {
  StartSnap("wide");
  WaitDelivering(3);
  EXPECT_EQ(Stat(2, "starts"), 0);
  uint32_t s1 = Frame(3);
  ExpectPublished(kWide, 0, s1);
  uint32_t s2 = Frame(3);
  ExpectPublished(kWide, 1, s2);
  EXPECT_FALSE(Exists(kDms.link));
  EXPECT_FALSE(Exists(kDms.file[0]));
}

struct FaultCase {
  const char *command;  // sent to the stand-in before the frame
  const char *verb;     // how the faulty frame is produced
  const char *log;      // jpegsnap's line for the dropped frame
};

TEST_F(JpegsnapIsolated, BadSlotLengthOrOverrunPublishesNothingAndRunsOn) {
  const FaultCase cases[] = {
      {"badslot", "frame", "frame notification for slot"},
      {"badlen", "frame", "frame notification of 602113 bytes"},
      {"badlen 0", "frame", "frame notification of 0 bytes"},
      {nullptr, "overrun", "buffer data delay and overrun!!"},
  };
  StartSnap("dms");
  WaitDelivering(2);
  int which = 0;
  uint32_t seq = Frame(2);
  ExpectPublished(kDms, which, seq);
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.log);
    // Counting the line before each case keeps a line logged by an earlier case from satisfying
    // this one.
    const size_t before = Count(Log(), c.log);
    if (c.command != nullptr) {
      ASSERT_EQ(Ctl(c.command), "ok");
    }
    Frame(2, c.verb);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), c.log) > before; })) << Log();
    // The last good picture is still the published one, and the other file was not touched.
    EXPECT_TRUE(Published(kDms, which, AsString(VencFrameJpeg(seq, 2))));
    EXPECT_TRUE(Alive());
    // The next good frame goes to the other picture.
    seq = Frame(2);
    // A dropped frame does not use a picture slot, so the next good frame goes to the other one:
    // A, then B after the first fault, then A after the second, and so on.
    which = 1 - which;
    ExpectPublished(kDms, which, seq);
  }
}

TEST_F(JpegsnapIsolated, WithheldStartAnswerPublishesNothingUntilItComes) {
  ASSERT_EQ(Ctl("ack hold"), "ok");
  StartSnap("dms");
  // With start answers held, jpegsnap is blocked waiting for the answer, and no file or flag may
  // appear yet.
  ASSERT_TRUE(WaitFor([&] { return Stat(2, "held_start") == 1; })) << Log();
  EXPECT_TRUE(Alive());
  EXPECT_FALSE(Exists(kDms.file[0]));
  EXPECT_FALSE(Exists(kDms.link));
  EXPECT_FALSE(Exists(kDms.flag[0]));
  ASSERT_EQ(Ctl("ack on"), "ok");
  WaitDelivering(2);
  ExpectPublished(kDms, 0, Frame(2));
}

TEST_F(JpegsnapIsolated, UnmappableBufferIsRetriedWithoutReadingFrames) {
  ASSERT_EQ(Ctl("badaddr on"), "ok");
  StartSnap("dms");
  ASSERT_TRUE(WaitFor([&] { return Log().find("reqVideoMsgQue Fail:-4") != std::string::npos; }))
      << Log();
  EXPECT_TRUE(Alive());
  EXPECT_FALSE(Exists(kDms.file[0]));
  ASSERT_EQ(Ctl("badaddr off"), "ok");
  WaitDelivering(2);
  ExpectPublished(kDms, 0, Frame(2));
}

struct SignalCase {
  int sig;
  const char *line;  // jpegsnap's line for this signal, or null
};

TEST_F(JpegsnapIsolated, SigtermAndSigintStopDeliveryAndExitCleanly) {
  const SignalCase cases[] = {{SIGTERM, "--- Fetch  SIGTERM kill RTMP---"}, {SIGINT, nullptr}};
  for (const SignalCase &c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    const long stops = Stat(2, "stops");
    // Removing the log before each round makes every log check below see only this round's
    // jpegsnap.
    unlink(kSnapLog);
    StartSnap("dms");
    WaitDelivering(2);
    ExpectPublished(kDms, 0, Frame(2));
    ASSERT_EQ(kill(snap_, c.sig), 0);
    EXPECT_EQ(WaitExit(kWaitMs), 0) << Log();
    EXPECT_EQ(Stat(2, "stops"), stops + 1);
    EXPECT_EQ(Stat(2, "started"), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Exception ! ,Exit Stop MJPG Save"), std::string::npos) << log;
    EXPECT_NE(log.find("====== OK: stopRecvVideo()  ======"), std::string::npos) << log;
    EXPECT_EQ(log.find("ACK received timeout"), std::string::npos) << log;
    // For SIGTERM, the first "--- Fetch" must be the SIGTERM line; for SIGINT, no "--- Fetch" line
    // may appear at all.
    EXPECT_EQ(log.find("--- Fetch"), c.line ? log.find(c.line) : std::string::npos) << log;
    // The published picture stays for the web pages.
    EXPECT_TRUE(Exists(kDms.flag[0]));
    // Start the next round with fresh pictures.
    for (const char *p : {kDms.file[0], kDms.file[1], kDms.flag[0], kDms.flag[1], kDms.link})
      unlink(p);
  }
}

TEST_F(JpegsnapIsolated, SignalWhileWaitingForTheStartAnswerEndsAtOnce) {
  ASSERT_EQ(Ctl("ack hold"), "ok");
  StartSnap("dms");
  ASSERT_TRUE(WaitFor([&] { return Stat(2, "held_start") == 1; })) << Log();
  ASSERT_EQ(kill(snap_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(kWaitMs), 0) << Log();
  // Delivery never started, so there is nothing to stop.
  EXPECT_EQ(Stat(2, "stops"), 0);
}

TEST_F(JpegsnapIsolated, MissingStopAnswerStillEndsTheProcess) {
  StartSnap("dms");
  WaitDelivering(2);
  ASSERT_EQ(Ctl("stopack hold"), "ok");
  ASSERT_EQ(kill(snap_, SIGINT), 0);
  // jpegsnap waits up to its own stop-acknowledgement bound before exiting, so the budget adds
  // that bound to the usual wait.
  EXPECT_EQ(WaitExit(kStopAckBudgetMs + kWaitMs), 0) << Log();
  EXPECT_NE(Log().find("stopRecvVideo:ACK received timeout!"), std::string::npos) << Log();
  EXPECT_EQ(Stat(2, "stops"), 1);
}

TEST_F(JpegsnapIsolated, WithoutItsArgumentItStopsWithAnError) {
  snap_ = Spawn({JPEGSNAP_BIN}, kSnapLog);
  ASSERT_GT(snap_, 0);
  // Exit status 1 without a mode argument, and no start request ever reaches channel 2.
  EXPECT_EQ(WaitExit(kWaitMs), 1);
  EXPECT_NE(Log().find("Error : parameter setting error"), std::string::npos) << Log();
  EXPECT_EQ(Stat(2, "starts"), 0);
}

}  // namespace
