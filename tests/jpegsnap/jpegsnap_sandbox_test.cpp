// jpegsnap in a camera sandbox, started as the platform starts it, against the encoder
// stand-in: the test looks at the camera's files from the host through the sandbox's root and
// drives the stand-in through its control socket there.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sandbox_client.h"
#include "venc_client.h"
#include "venc_jpeg.h"

namespace {

constexpr int kBootMs = 20000;
constexpr int kWaitMs = 10000;
// Frames keep coming every 200 ms with the sandbox's own configuration; a few of them must
// be seen published in turn within this bound.
constexpr int kCurrentMs = 15000;

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool WaitFor(const std::function<bool()> &done, int timeout_ms = kWaitMs) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (NowMs() >= end) return false;
    usleep(10000);
  }
}

std::string ReadFile(const std::string &path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "<missing>";
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

std::string LinkTarget(const std::string &path) {
  char buf[256];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
}

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string AsString(const std::vector<uint8_t> &v) {
  return std::string(v.begin(), v.end());
}

// The frame number a stand-in picture names in its comment, or 0.
uint32_t FrameNumber(const std::string &jpeg, int channel) {
  const std::string tag = "venc_sim channel " + std::to_string(channel) + " frame ";
  size_t p = jpeg.find(tag);
  return p == std::string::npos
             ? 0
             : static_cast<uint32_t>(strtoul(jpeg.c_str() + p + tag.size(), nullptr, 10));
}

class JpegsnapSandbox : public testing::Test {
 protected:
  void Boot(const std::string &program, bool platform_peers) {
    sb_ = std::make_unique<camsim::Sandbox>();
    camsim::SandboxOptions o;
    o.programs = {program};
    o.start_timeout_ms = kBootMs;
    if (platform_peers) {
      // The outside processes' list, as run_sim.sh uses it.
      o.extra_args = {"--list", std::string(PEERSIM_LIST)};
    } else {
      o.peers = {std::string(VENC_SIM_BIN) + " --channels 2,3 --interval-ms 0"};
      o.wait_files = {"/tmp/venc_sim.sock"};
    }
    std::string err;
    ASSERT_TRUE(sb_->Start(o, &err)) << err;
    root_ = "/proc/" + std::to_string(sb_->init_pid()) + "/root";
  }
  std::string Ctl(const std::string &cmd) {
    char reply[256];
    std::string sock = root_ + "/tmp/venc_sim.sock";
    if (VencControl(sock.c_str(), cmd.c_str(), reply, sizeof reply, 2000) != 0) return "<none>";
    return reply;
  }
  long Stat(int channel, const char *field) {
    std::string r = Ctl("stats " + std::to_string(channel));
    std::string key = std::string(" ") + field + "=";
    size_t p = r.find(key);
    return p == std::string::npos ? -1 : strtol(r.c_str() + p + key.size(), nullptr, 10);
  }
  void WaitDelivering(int channel) {
    ASSERT_TRUE(WaitFor([&] { return Stat(channel, "started") == 1; })) << sb_->ReadLog("jpegsnap");
    ASSERT_TRUE(sb_->WaitForLog("jpegsnap", "frame delivery started", kWaitMs))
        << sb_->ReadLog("jpegsnap");
  }
  uint32_t Frame(int channel) {
    std::string r = Ctl("frame " + std::to_string(channel));
    EXPECT_EQ(r.rfind("ok seq=", 0), 0u) << r;
    return static_cast<uint32_t>(strtoul(r.c_str() + 7, nullptr, 10));
  }
  // Inside path -> host path through the sandbox's root.
  std::string In(const std::string &path) { return root_ + path; }
  // The picture `which` of name holds frame seq, the link points at it, only its flag is up.
  bool Published(const std::string &name, int which, int channel, uint32_t seq) {
    const char *ab[2] = {"A", "B"};
    const std::string file = "/tmp/" + name + "_" + ab[which] + ".jpg";
    return Exists(In("/var/www/en_" + name + "_" + ab[which])) &&
           !Exists(In("/var/www/en_" + name + "_" + ab[1 - which])) &&
           LinkTarget(In("/var/www/" + name + ".jpg")) == file &&
           ReadFile(In(file)) == AsString(VencFrameJpeg(seq, static_cast<uint8_t>(channel)));
  }
  // Host pid of this sandbox's jpegsnap, found by its pid namespace and program, or -1.
  pid_t SnapPid() {
    const std::string ns = LinkTarget("/proc/" + std::to_string(sb_->init_pid()) + "/ns/pid");
    DIR *d = opendir("/proc");
    pid_t found = -1;
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
      char *end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      const std::string base = "/proc/" + std::string(e->d_name);
      std::string exe = LinkTarget(base + "/exe");
      if (LinkTarget(base + "/ns/pid") == ns && exe.size() >= 9 &&
          exe.compare(exe.size() - 9, 9, "/jpegsnap") == 0) {
        found = static_cast<pid_t>(pid);
      }
    }
    if (d != nullptr) closedir(d);
    return found;
  }

  std::unique_ptr<camsim::Sandbox> sb_;
  std::string root_;
};

TEST_F(JpegsnapSandbox, PlatformStartKeepsTheSnapshotCurrent) {
  Boot("jpegsnap main", true);
  WaitDelivering(2);
  // The platform's encoder renders the camera's view; the test pattern has known bytes.
  ASSERT_EQ(Ctl("picture pattern"), "ok");
  // Every look finds a consistent state: the flagged picture is the linked one and holds a
  // whole frame; and the frame number keeps rising.
  uint32_t first = 0, last = 0;
  int looks = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string link = LinkTarget(In("/var/www/dms.jpg"));
        if (link == "<none>") return false;
        const int which = link == "/tmp/dms_A.jpg" ? 0 : 1;
        const std::string bytes = ReadFile(In(link));
        const uint32_t seq = FrameNumber(bytes, 2);
        if (seq == 0 || bytes != AsString(VencFrameJpeg(seq, 2))) return false;  // mid-update
        ++looks;
        EXPECT_TRUE(Exists(In(which == 0 ? "/var/www/en_dms_A" : "/var/www/en_dms_B")) ||
                    LinkTarget(In("/var/www/dms.jpg")) != link)
            << "flag missing for " << link;
        if (first == 0) first = seq;
        EXPECT_GE(seq, last);
        last = seq;
        return seq >= first + 4;
      },
      kCurrentMs))
      << "first " << first << " last " << last << "\n"
      << sb_->ReadLog("jpegsnap");
  EXPECT_GT(looks, 1);
  EXPECT_EQ(LinkTarget(In("/var/www/dms_A.jpg")), "/tmp/dms_A.jpg");
  EXPECT_EQ(LinkTarget(In("/var/www/dms_B.jpg")), "/tmp/dms_B.jpg");
}

struct ModeCase {
  const char *program;
  const char *name;
  int channel;
  int other;
};

TEST_F(JpegsnapSandbox, EachModeWritesItsOwnPicturesInTurn) {
  const ModeCase cases[] = {{"jpegsnap dms", "dms", 2, 3}, {"jpegsnap wide", "Panoramic", 3, 2}};
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(c.program);
    Boot(c.program, false);
    WaitDelivering(c.channel);
    EXPECT_EQ(Stat(c.other, "starts"), 0);
    for (int i = 0; i < 3; ++i) {
      const uint32_t seq = Frame(c.channel);
      EXPECT_TRUE(WaitFor([&] { return Published(c.name, i % 2, c.channel, seq); }))
          << "frame " << seq << "\n"
          << sb_->ReadLog("jpegsnap");
    }
    ASSERT_TRUE(sb_->Stop());
  }
}

TEST_F(JpegsnapSandbox, SigtermStopsDeliveryAndEndsTheProcess) {
  Boot("jpegsnap dms", false);
  WaitDelivering(2);
  const uint32_t seq = Frame(2);
  ASSERT_TRUE(WaitFor([&] { return Published("dms", 0, 2, seq); })) << sb_->ReadLog("jpegsnap");
  const pid_t pid = SnapPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return Stat(2, "stops") == 1; })) << sb_->ReadLog("jpegsnap");
  EXPECT_TRUE(WaitFor([&] { return SnapPid() < 0; })) << "jpegsnap still running";
  const std::string log = sb_->ReadLog("jpegsnap");
  EXPECT_NE(log.find("--- Fetch  SIGTERM kill RTMP---"), std::string::npos) << log;
  EXPECT_NE(log.find("Exception ! ,Exit Stop MJPG Save"), std::string::npos) << log;
  EXPECT_NE(log.find("====== OK: stopRecvVideo()  ======"), std::string::npos) << log;
  EXPECT_TRUE(Published("dms", 0, 2, seq)) << "the last picture stays for the web pages";
}

}  // namespace
