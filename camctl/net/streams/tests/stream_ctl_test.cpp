// Start, stop and relaunch of the streaming programs against a simulated process list and a
// virtual clock; the stream handlers' checks and stores; the FreeD switch end to end in files.
#include "net/stream_ctl.h"

#include <signal.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "net/json_settings.h"
#include "net_root_fixture.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"
#include "settings/settings_test_hooks.h"
#include "sysinfo_access.h"

// These handlers are declared here so the tests can call them directly.
void Func_VISCA_Set_Main_Stream_RTSP_OnOff(CmdSlot *slot);
void FUNCT_VISCA_RTSP_Ctrl(CmdSlot *slot);
void FUNCT_VISCA_RTSP_Auth_OnOff(CmdSlot *slot);
void FUNCT_VISCA_Set_RTSP_Port(CmdSlot *slot);
void FUNCT_VISCA_Set_RTSP_Multi_Port(CmdSlot *slot);
void FUNCT_FreeD_OnOff(CmdSlot *slot);

namespace {

// The simulated system: which programs run, how they react, what was started and signalled.
struct World {
  // In fake_signal, ignores_sigint keeps a process alive through every signal except SIGKILL. In
  // fake_spawn, never_appears records the start without the process ever running.
  struct Proc {
    bool running = false;
    bool ignores_sigint = false;
    bool never_appears = false;
  };
  // Keyed by argv[0] or by the signalled name. fake_find matches by substring, as the real /proc
  // scan does.
  std::map<std::string, Proc> procs;
  std::vector<std::string> spawned;  // argv joined with "|"
  std::vector<std::string> signals;  // "name:sig"
  std::set<std::string> files;
  // Only fake_sleep advances this clock, so timeouts show up as sums of poll periods without real
  // waiting.
  uint64_t clock_ms = 0;
};
// A global, because StreamOps holds plain function pointers with no context argument.
World *g_world = nullptr;

int fake_find(const char *name) {
  for (auto &[n, p] : g_world->procs) {
    // Any running match gives the same pid, 100, since callers only test for a positive value.
    if (p.running && n.find(name) != std::string::npos) return 100;
  }
  return -1;
}
int fake_spawn(const char *const argv[], bool) {
  std::string s;
  for (int i = 0; argv[i] != nullptr; ++i) s += std::string(i ? "|" : "") + argv[i];
  g_world->spawned.push_back(s);
  World::Proc &p = g_world->procs[argv[0]];
  if (!p.never_appears) p.running = true;
  return 0;
}
void fake_signal(const char *name, int sig) {
  g_world->signals.push_back(std::string(name) + ":" + std::to_string(sig));
  World::Proc &p = g_world->procs[name];
  if (sig == SIGKILL || !p.ignores_sigint) p.running = false;
}
void fake_sleep(uint32_t ms) {
  g_world->clock_ms += ms;
}
void fake_remove(const char *path) {
  g_world->files.erase(path);
}
int fake_exists(const char *path) {
  return g_world->files.count(path) ? 1 : 0;
}
// The initializer order must follow the StreamOps fields: find, spawn, signal, sleep, remove,
// exists.
const StreamOps kFakeOps = {fake_find,  fake_spawn,  fake_signal,
                            fake_sleep, fake_remove, fake_exists};

class StreamCtlTest : public NetRootTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CamctlCreateLocks(), 1); }
  void SetUp() override {
    NetRootTest::SetUp();
    Settings_SetRootForTest(root_.c_str());
    Path("/setting_A/x");
    Path("/setting_B/x");
    g_world = &world_;
    StreamCtl_SetOpsForTest(&kFakeOps);
    lm_ = kLastMemFactoryDefault;
    pOrvane_LastMemroy = &lm_;
    ASSERT_TRUE(SysInfo() != nullptr || SysInfo_Attach() == 1);
    // System info is cleared and power set to 1, so restart requests are acted on unless a test
    // says otherwise.
    memset(SysInfo(), 0, sizeof(SystemInfoRecord));
    SysInfoSet(SYSINFO_OFF(power), 1);
    Streaming_Kill_Wait_Flag.store(0);
    gu8Rst_streaming.store(0);
  }
  void TearDown() override {
    // Passing nullptr restores the real operations for later tests.
    StreamCtl_SetOpsForTest(nullptr);
    pOrvane_LastMemroy = nullptr;
    Settings_SetRootForTest(nullptr);
    g_world = nullptr;
    NetRootTest::TearDown();
  }
  bool Running(const char *name) { return fake_find(name) > 0; }
  // Runs a handler as the dispatcher would: acceptance, then execution when accepted.
  uint8_t Run(void (*handler)(CmdSlot *), std::vector<uint8_t> params,
              uint8_t source = SRC_VISCA_IP) {
    // The slot is zero-filled, so parameters a case does not give read as 0.
    CmdSlot slot{};
    slot.cmd.source = source;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    for (size_t i = 0; i < params.size(); ++i) slot.cmd.param[i] = params[i];
    handler(&slot);
    return slot.cmd.ack_state;
  }
  World world_;
  LastMemRecord lm_;
};

// The main stream has SRT caller, RTMP and MPEG-TS enabled. The second stream has RTMP off and an
// SRT listener with no latency, which ends its URL in "latency=".
const char *kAllStreams =
    R"({"enableSRT":"1","SRTconnectmode":"Caller","SRTDesIPAddr":"198.18.0.5","SRTPort":"9000",
        "SRTLatency":"120","enablertmp":"1","rtmplink":"rtmp://h/live","rtmpstrmkey":"k",
        "enablempeg2ts":"1","mpeg2tsaddr":"239.1.1.1","mpeg2tsport":"5000",
        "sub1_enablertmp":"0","sub1_enableSRT":"1","sub1_SRTPort":"9001"})";

TEST_F(StreamCtlTest, StartAllStartsWhatTheSettingsAskOnce) {
  Write(INI_JSON_PATH, kAllStreams);
  Stream_StartAll();
  EXPECT_EQ(Streaming_Kill_Wait_Flag.load(), 1);
  // Start order: the main stream's RTSP, SRT, RTMP and MPEG-TS, then the second stream's RTSP and
  // SRT, then the panorama RTSP.
  const std::vector<std::string> expected = {
      "rtsp_h264_main|-c|1|8557",
      "srt_main|6|srt://198.18.0.5:9000?latency=120",
      "rtmp_main|rtmp://h/live/k|48000|60|0|8",
      "orvane_ts_h264_main|11|-i=239.1.1.1|-p=5000",
      "rtsp_h264_sub1|-c|2|8556",
      "srt_sub1|7|srt://@:9001?mode=listener?latency=",
      "rtsp_h264_pano|-c|3|8553",
  };
  EXPECT_EQ(world_.spawned, expected);
  // Everything runs: a second start-all starts nothing.
  world_.spawned.clear();
  Stream_StartAll();
  EXPECT_TRUE(world_.spawned.empty());

  // No settings document: only the RTSP programs.
  unlink(Path(INI_JSON_PATH).c_str());
  // A fresh world with no settings document, and rtsp_sub1_on set to 3, leaves only the main and
  // panorama RTSP programs.
  world_ = World{};
  lm_.rtsp_sub1_on = 3;
  Stream_StartAll();
  EXPECT_EQ(world_.spawned,
            (std::vector<std::string>{"rtsp_h264_main|-c|1|8557", "rtsp_h264_pano|-c|3|8553"}));
}

TEST_F(StreamCtlTest, StartGivesUpAfterFiftyAttempts) {
  world_.procs["srt_main"].never_appears = true;
  Write(INI_JSON_PATH, kAllStreams);
  vFunc_Main_SRT_OnOff(2);
  // Each of the 50 attempts is followed by one STREAM_POLL_MS sleep, as the clock check shows.
  EXPECT_EQ(world_.spawned.size(), 50u);
  EXPECT_EQ(world_.clock_ms, 50u * STREAM_POLL_MS);
  // RTMP is tried once only.
  world_ = World{};
  world_.procs["rtmp_main"].never_appears = true;
  vFunc_Main_RTMP_OnOff(2);
  EXPECT_EQ(world_.spawned.size(), 1u);
}

TEST_F(StreamCtlTest, StopAllSignalsThenKillsAfterTenSeconds) {
  Write(INI_JSON_PATH, kAllStreams);
  Stream_StartAll();
  world_.procs["rtmp_main"].ignores_sigint = true;
  world_.files = {"/tmp/tcmsrtmp.bin", "/tmp/sub1_tcmsrtmp.bin", "/tmp/other"};
  world_.signals.clear();
  world_.clock_ms = 0;
  // The stop sends SIGINT (2) to each program. rtmp_main, which ignores it, gets SIGKILL (9) once
  // its polls run out.
  Stream_StopAll();
  EXPECT_EQ(Streaming_Kill_Wait_Flag.load(), 0);
  for (auto &[name, p] : world_.procs) EXPECT_FALSE(p.running) << name;
  const std::vector<std::string> expected = {
      "rtsp_h264_main:2", "rtmp_main:2",      "rtmp_main:9", "orvane_ts_h264_main:2",
      "srt_main:2",       "rtsp_h264_sub1:2", "srt_sub1:2",  "rtsp_h264_pano:2"};
  EXPECT_EQ(world_.signals, expected);
  // The SIGKILL came after 50 polls of 200 ms; the others ended at their first poll.
  EXPECT_EQ(world_.clock_ms, 50u * STREAM_POLL_MS + 6u * STREAM_POLL_MS);
  // Only the two tcmsrtmp files are removed; other files in /tmp are kept.
  EXPECT_EQ(world_.files, std::set<std::string>{"/tmp/other"});
}

TEST_F(StreamCtlTest, MonitorRestartsOnRequestAndRelaunchesTheDeadEveryMinute) {
  Write(INI_JSON_PATH, kAllStreams);
  StreamMonitorState st;
  // A restart request waits while the camera is off.
  SysInfoSet(SYSINFO_OFF(power), 0);
  gu8Rst_streaming.store(1);
  Stream_MonitorTick(&st);
  EXPECT_TRUE(world_.spawned.empty());
  EXPECT_EQ(gu8Rst_streaming.load(), 1);
  SysInfoSet(SYSINFO_OFF(power), 1);
  Stream_MonitorTick(&st);
  EXPECT_EQ(gu8Rst_streaming.load(), 0);
  // All 7 programs of kAllStreams are started by the restart.
  EXPECT_EQ(world_.spawned.size(), 7u);
  EXPECT_EQ(Streaming_Kill_Wait_Flag.load(), 1);

  // One dies: it comes back at the 60th tick, and only it.
  world_.procs["srt_sub1"].running = false;
  world_.spawned.clear();
  int ticks = 0;
  // Bounded by two periods, so the loop ends even if the relaunch never comes.
  while (world_.spawned.empty() && ticks < 2 * STREAM_MONITOR_RELAUNCH_TICKS) {
    Stream_MonitorTick(&st);
    ++ticks;
  }
  EXPECT_EQ(world_.spawned,
            std::vector<std::string>{"srt_sub1|7|srt://@:9001?mode=listener?latency="});
  // The tick counter carries over from earlier passes, so the relaunch can come sooner than a full
  // period after the death; only the upper bound is checked.
  EXPECT_LE(ticks, STREAM_MONITOR_RELAUNCH_TICKS);
  // Not while streaming is meant to be off, nor while the camera module is busy.
  for (int variant = 0; variant < 2; ++variant) {
    world_.procs["srt_sub1"].running = false;
    world_.spawned.clear();
    // Variant 0 says streaming is meant to be off; variant 1 says the module is busy. Running one
    // tick more than a period makes sure a relaunch boundary is crossed.
    Streaming_Kill_Wait_Flag.store(variant == 0 ? 0 : 1);
    SysInfoSet(SYSINFO_OFF(module_busy), variant == 0 ? 0 : 1);
    for (int i = 0; i < STREAM_MONITOR_RELAUNCH_TICKS + 1; ++i) Stream_MonitorTick(&st);
    EXPECT_TRUE(world_.spawned.empty()) << variant;
  }
  // The overlay request file is consumed.
  world_.files = {"/tmp/en_updateoverlay"};
  Stream_MonitorTick(&st);
  EXPECT_TRUE(world_.files.empty());
}

// Code 2 starts the daemon. Code 4 restarts it only if it ran, with SIGTERM (15) before the new
// start, and a KEY_PASS file under the root suppresses the new start. Code 3 stops it, ending with
// SIGKILL for a daemon that ignores SIGTERM.
TEST_F(StreamCtlTest, UpnpRestartOnlyWhenItRanAndNoKeyPass) {
  ChangeUpnpOnOff(4);  // not running: nothing to restart
  EXPECT_TRUE(world_.spawned.empty());
  ChangeUpnpOnOff(2);
  EXPECT_EQ(world_.spawned,
            std::vector<std::string>{"miniupnpd|-f|/etc/miniupnpd/miniupnpd.conf|-i|eth0"});
  ChangeUpnpOnOff(4);
  EXPECT_EQ(world_.signals, std::vector<std::string>{"miniupnpd:15"});
  EXPECT_EQ(world_.spawned.size(), 2u);
  world_.files.insert(root_ + "/var/wwwzq/KEY_PASS");
  ChangeUpnpOnOff(4);
  EXPECT_EQ(world_.spawned.size(), 2u);
  EXPECT_FALSE(Running("miniupnpd"));
  // A daemon that ignores SIGTERM is killed in the end.
  world_.procs["miniupnpd"] = World::Proc{true, true, false};
  // A lambda without captures converts to the plain function pointer StreamOps needs.
  auto ignore_term = [](const char *name, int sig) {
    g_world->signals.push_back(std::string(name) + ":" + std::to_string(sig));
    if (sig == SIGKILL) g_world->procs[name].running = false;
  };
  StreamOps ops = kFakeOps;
  ops.signal = ignore_term;
  StreamCtl_SetOpsForTest(&ops);
  ChangeUpnpOnOff(3);
  EXPECT_FALSE(Running("miniupnpd"));
  EXPECT_EQ(world_.signals.back(), "miniupnpd:9");
}

TEST_F(StreamCtlTest, SwitchHandlersStoreAndActAfterAcceptance) {
  // 0x04 is refused with nothing started. 0x13 is accepted and stored as 3, and 0x02 starts the
  // main RTSP program.
  EXPECT_EQ(Run(Func_VISCA_Set_Main_Stream_RTSP_OnOff, {0x04}), ACK_STATE_NOT_EXECUTABLE);
  EXPECT_TRUE(world_.spawned.empty());
  EXPECT_EQ(Run(Func_VISCA_Set_Main_Stream_RTSP_OnOff, {0x13}), ACK_STATE_ACCEPT);
  EXPECT_EQ(lm_.rtsp_main_on, 3);
  EXPECT_EQ(Run(Func_VISCA_Set_Main_Stream_RTSP_OnOff, {0x02}), ACK_STATE_ACCEPT);
  EXPECT_EQ(lm_.rtsp_main_on, 2);
  EXPECT_EQ(world_.spawned, std::vector<std::string>{"rtsp_h264_main|-c|1|8557"});
  EXPECT_EQ(Run(FUNCT_VISCA_RTSP_Ctrl, {0x04}), ACK_STATE_NOT_EXECUTABLE);
  EXPECT_EQ(Run(FUNCT_VISCA_RTSP_Ctrl, {0x03}), ACK_STATE_ACCEPT);
  EXPECT_FALSE(Running("rtsp_h264_main"));

  // Authentication restarts the streams only while no web stream is enabled.
  Write(INI_JSON_PATH, R"({"enablertmp":"0","enableSRT":"","enablempeg2ts":"0"})");
  world_.spawned.clear();
  EXPECT_EQ(Run(FUNCT_VISCA_RTSP_Auth_OnOff, {0x02}), ACK_STATE_ACCEPT);
  EXPECT_EQ(lm_.rtsp_auth, 2);
  EXPECT_EQ(world_.spawned.size(), 3u);
  Write(INI_JSON_PATH, R"({"enableSRT":"1","SRTPort":"9000"})");
  world_.spawned.clear();
  world_.signals.clear();
  EXPECT_EQ(Run(FUNCT_VISCA_RTSP_Auth_OnOff, {0x03}), ACK_STATE_ACCEPT);
  EXPECT_EQ(lm_.rtsp_auth, 3);
  EXPECT_TRUE(world_.spawned.empty());
  EXPECT_TRUE(world_.signals.empty());
}

// Each port is a big-endian byte pair, so 0x21,0x6C is 8556 and 0x23,0x28 is 9000. A pair of 0
// keeps the stored port but still takes part in the collision check. Accepted changes raise the
// restart flag, and refused ones leave the last memory byte for byte as it was.
TEST_F(StreamCtlTest, PortHandlersCheckRangesAndCollisions) {
  struct Case {
    void (*handler)(CmdSlot *);
    std::vector<uint8_t> params;
    bool accepted;
  } cases[] = {
      {FUNCT_VISCA_Set_RTSP_Port, {0x21, 0x6C, 0x21, 0x6C}, false},  // main = second = 8556
      {FUNCT_VISCA_Set_RTSP_Port, {0x21, 0x6C, 0, 0}, false},        // main = stored second
      {FUNCT_VISCA_Set_RTSP_Port, {0x03, 0xFF, 0, 0}, false},        // 1023
      {FUNCT_VISCA_Set_RTSP_Port, {0xFF, 0xFF, 0, 0}, false},        // 65535
      {FUNCT_VISCA_Set_RTSP_Port, {0x23, 0x28, 0, 0}, true},         // 9000
      {FUNCT_VISCA_Set_RTSP_Multi_Port, {0x03, 0xFF, 0, 0, 0, 0, 0, 0}, false},
      {FUNCT_VISCA_Set_RTSP_Multi_Port, {0, 0, 0x17, 0x74, 0, 0, 0, 0}, false},  // = port 1
      {FUNCT_VISCA_Set_RTSP_Multi_Port, {0x1F, 0x40, 0, 0, 0, 0, 0x1F, 0x41}, true},
  };
  for (const auto &c : cases) {
    LastMemRecord before = lm_;
    gu8Rst_streaming.store(0);
    EXPECT_EQ(Run(c.handler, c.params), c.accepted ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE);
    EXPECT_EQ(gu8Rst_streaming.load(), c.accepted ? 1 : 0);
    if (!c.accepted) {
      EXPECT_EQ(memcmp(&before, &lm_, sizeof lm_), 0);
    }
  }
  // The multicast order is port 1 and port 2 of the main stream, then of the second. In the
  // accepted case, 8000 and 8001 replace port 1 main and port 2 sub1, and the zero pairs keep 6006
  // and 6032.
  EXPECT_EQ(lm_.rtsp_port_main, 9000);
  EXPECT_EQ(lm_.rtsp_port_sub1, 8556);
  EXPECT_EQ(lm_.mcast_port1_main, 8000);
  EXPECT_EQ(lm_.mcast_port2_main, 6006);
  EXPECT_EQ(lm_.mcast_port1_sub1, 6032);
  EXPECT_EQ(lm_.mcast_port2_sub1, 8001);
}

TEST_F(StreamCtlTest, FreeDSwitchWritesTheSettingsAndBothCopies) {
  Write(INI_JSON_PATH,
        R"({"enabletrackingdata":"0","trackingdataoutput":"1","trackingdataipaddr":"198.18.0.9",
            "trackingdataport":"40000"})");
  EXPECT_EQ(Run(FUNCT_FreeD_OnOff, {0x04}), ACK_STATE_NOT_EXECUTABLE);
  // From VISCA, 0x02 writes "1" into the settings and copies the document into both setting_A and
  // setting_B. It then starts freed_receive and sets freed_output to 2.
  EXPECT_EQ(Run(FUNCT_FreeD_OnOff, {0x02}), ACK_STATE_ACCEPT);
  char value[JSON_VALUE_BUF_SIZE];
  ASSERT_EQ(GetDataFromJsonFile("enabletrackingdata", value), 0);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(Read("/setting_A/INI.JSN"), Read(INI_JSON_PATH));
  EXPECT_EQ(Read("/setting_B/INI.JSN"), Read(INI_JSON_PATH));
  EXPECT_EQ(world_.spawned, std::vector<std::string>{"freed_receive|-t|1|-i|198.18.0.9|-p|40000"});
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(freed_output)), 2);

  EXPECT_EQ(Run(FUNCT_FreeD_OnOff, {0x03}), ACK_STATE_ACCEPT);
  EXPECT_FALSE(Running("freed_receive"));
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(freed_output)), 3);
  ASSERT_EQ(GetDataFromJsonFile("enabletrackingdata", value), 0);
  EXPECT_STREQ(value, "0");

  // From the web pages: the document is theirs, only read.
  const std::string doc = R"({"enabletrackingdata":"0","trackingdataoutput":"0"})";
  Write(INI_JSON_PATH, doc);
  world_.spawned.clear();
  // From the network source the document is not written and nothing starts, while freed_output
  // keeps its 3 from the earlier switch-off.
  EXPECT_EQ(Run(FUNCT_FreeD_OnOff, {0x02}, SRC_NETWORK), ACK_STATE_ACCEPT);
  EXPECT_EQ(Read(INI_JSON_PATH), doc);
  EXPECT_TRUE(world_.spawned.empty());
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(freed_output)), 3);
}

}  // namespace
