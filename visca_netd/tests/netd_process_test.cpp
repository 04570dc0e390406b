// visca_netd as a real child process in this test's own IPC and network namespaces, talking
// UDP on loopback, with this test playing camctl on the control queue: the exact command
// records it forwards, the replies a client gets for camctl's answers, the datagrams it drops
// and the replies it makes itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netd_harness.h"
#include "netd_log_limit.h"
#include "runtime/msgq.h"
#include "runtime/system_info.h"

using namespace netd_test;

namespace {

constexpr uint16_t kPort = 52381;
constexpr uint32_t kProbeSeq = 0x0BADF00D;
constexpr uint32_t kZqJoystickOffset = 398;
constexpr uint32_t kViscaIdOffset = 332;

class NetdProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterNewNetNs(), 0);
    ASSERT_EQ(camctl.Setup(), 0);
    ASSERT_EQ(netd.Start(VISCA_NETD_BINARY), 0) << netd.Log();
    // Not 127.0.0.1: the header check stays active for this client.
    ASSERT_EQ(client.Bind("127.0.0.2", 0), 0);
  }

  void Send(uint16_t type, uint32_t seq, const char *payload) {
    ASSERT_GT(client.SendTo(server, Datagram(type, seq, HexBytes(payload))), 0);
  }
  void SendRaw(const char *datagram) { ASSERT_GT(client.SendTo(server, HexBytes(datagram)), 0); }
  std::string Reply() {
    Bytes b;
    if (!client.Recv(&b, kWaitMs)) return "no reply";
    return HexString(b);
  }
  FuncCmdMsg NextCmd() {
    FuncCmdMsg cmd{};
    EXPECT_TRUE(camctl.NextCmd(&cmd)) << "no command record reached camctl";
    return cmd;
  }
  // Whatever came before the probe produced no reply and no record: the probe's syntax-error
  // reply travels the same reply queue, and the receive loop handles datagrams in order.
  void ExpectDroppedBeforeProbe(const char *what) {
    SCOPED_TRACE(what);
    Send(0x0100, kProbeSeq, "81 01 04 07 02 03 FF");
    EXPECT_EQ(Reply(), "01 11 00 04 0B AD F0 0D 90 60 02 FF");
    EXPECT_TRUE(camctl.NoCmdWaiting());
  }

  CamctlStandIn camctl;
  NetdProcess netd;
  UdpClient client;
  const sockaddr_in server = Addr("127.0.0.1", kPort);
};

TEST_F(NetdProcessTest, ControlResetIsAnsweredWithItsSequenceNumber) {
  SendRaw("02 00 00 01 00 00 00 07 01");
  EXPECT_EQ(Reply(), "02 01 00 01 00 00 00 07 01");
  SendRaw("02 00 00 01 FF FF FF FF 5A");
  EXPECT_EQ(Reply(), "02 01 00 01 FF FF FF FF 01");
}

TEST_F(NetdProcessTest, CommandIsForwardedAndCamctlAnswersReachTheClient) {
  Send(0x0100, 0xFFFFFFFF, "81 01 06 01 0A 0B 01 03 FF");  // pan left
  FuncCmdMsg cmd = NextCmd();
  Bytes want(52, 0);
  want[0] = 3;      // VISCA over IP
  want[1] = 1;      // command
  want[4] = 120;    // matched row
  want[8] = 156;    // FuncId
  want[12] = 1;     // address nibble
  want[14] = 0x0A;  // pan speed
  want[15] = 0x0B;  // tilt speed
  for (int i = 30; i < 34; ++i) want[i] = 0xFF;
  const sockaddr_in local = client.Local();
  memcpy(&want[36], &local, sizeof(local));
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&cmd);
  EXPECT_EQ(HexString(Bytes(raw, raw + 52)), HexString(want));

  struct {
    uint8_t socket, code;
    const char *reply;
  } answers[] = {
      {0, 1, "01 11 00 03 FF FF FF FF 90 41 FF"},    {0, 2, "01 11 00 03 FF FF FF FF 90 51 FF"},
      {1, 1, "01 11 00 03 FF FF FF FF 90 42 FF"},    {1, 8, "01 11 00 04 FF FF FF FF 90 62 41 FF"},
      {2, 9, "01 11 00 04 FF FF FF FF 90 60 03 FF"}, {1, 6, "01 11 00 04 FF FF FF FF 90 62 04 FF"},
      {0, 5, "01 11 00 03 FF FF FF FF 90 50 FF"},
  };
  for (const auto &a : answers) {
    ASSERT_EQ(camctl.Status(cmd, a.socket, a.code), 0);
    EXPECT_EQ(Reply(), a.reply) << "status " << int(a.code);
  }
}

TEST_F(NetdProcessTest, InquiryAnswersArePlacedByTheirLayout) {
  struct {
    const char *inquiry;
    int number;
    const char *answer;
    uint8_t length;
    const char *reply;
  } cases[] = {
      // Pan/tilt position: camctl's complete answer, address byte replaced.
      {"81 09 06 12 FF", 64, "00 50 01 02 03 04 05 06 07 08 FF", 11,
       "01 11 00 0B 00 00 00 05 90 50 01 02 03 04 05 06 07 08 FF"},
      {"81 09 04 78 FF", 185, "00 1A 2B 3C 4D 5E", 0,
       "01 11 00 0F 00 00 00 05 90 50 00 00 01 0A 02 0B 03 0C 04 0D 05 0E FF"},
      {"81 09 04 47 BD 01 02 03 04 FF", 10, "01 02", 0, "01 11 00 04 00 00 00 05 90 60 02 FF"},
      {"81 09 04 39 FF", 19, "03", 0, "01 11 00 04 00 00 00 05 90 50 03 FF"},
      {"81 09 06 12 FF", 64, "", 0, "01 11 00 00 00 00 00 05"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.inquiry);
    Send(0x0110, 5, c.inquiry);
    FuncCmdMsg cmd = NextCmd();
    EXPECT_EQ(cmd.kind, 9);
    EXPECT_EQ(cmd.func_id, c.number);
    ASSERT_EQ(camctl.Answer(cmd, HexBytes(c.answer), c.length), 0);
    EXPECT_EQ(Reply(), c.reply);
  }
}

TEST_F(NetdProcessTest, MalformedDatagramsAreDroppedWithoutReply) {
  const struct {
    const char *datagram;
    const char *log;  // expected log text, or nullptr
  } cases[] = {
      // Payload length says 6, seven payload bytes follow.
      {"01 00 00 06 00 00 00 01 81 01 04 07 02 00 FF", nullptr},
      // Unknown payload type.
      {"09 99 00 06 00 00 00 01 81 01 04 07 02 FF", nullptr},
      // 25 bytes: read as the first 24, whose length field no longer fits.
      {"01 00 00 11 00 00 00 01 81 01 19 01 02 03 04 05 06 07 08 09 0A 0B 0C FF FF", nullptr},
      // No terminator.
      {"01 00 00 06 00 00 00 01 81 01 04 07 02 00", "Check cmd error"},
      // Header only.
      {"01 00 00 00 00 00 00 01", "Cmd Length (8) Error"},
      // Not addressed to this camera.
      {"01 00 00 06 00 00 00 01 82 01 04 00 02 FF", nullptr},
  };
  for (const auto &c : cases) {
    SendRaw(c.datagram);
    ExpectDroppedBeforeProbe(c.datagram);
    if (c.log != nullptr) {
      EXPECT_EQ(netd.CountLogLines(c.log), 1) << c.log;
    }
  }
  EXPECT_EQ(netd.CountLogLines("Cmd Length ("), 2);
}

// A stream of malformed datagrams writes a bounded log: per cause the first lines of each
// interval, then one count when the next interval begins (not reached here).
TEST_F(NetdProcessTest, MalformedFloodWritesABoundedLog) {
  constexpr int kBad = 200;
  constexpr int kBatch = 20;  // well within the socket's receive buffer, so none is dropped
  for (int i = 0; i < kBad; i += kBatch) {
    for (int j = 0; j < kBatch; ++j) {
      SendRaw("01 00 00 06 00 00 00 01 81 01 04 07 02 00");  // no terminator
      SendRaw("01 00 00 00 00 00 00 01");                    // header only
    }
    ExpectDroppedBeforeProbe("a batch of the flood");
  }
  // A row without a function is answered each time, and logged within the bound.
  for (int i = 0; i < kBad; ++i) {
    Send(0x0100, 2, "81 01 04 40 01 02 03 04 FF");
    ASSERT_EQ(Reply(), "01 11 00 04 00 00 00 02 90 61 41 FF");
  }
  const int first = static_cast<int>(NETD_LOG_FIRST);
  EXPECT_EQ(netd.CountLogLines("Check cmd error"), first);
  EXPECT_EQ(netd.CountLogLines("Cmd Length (14) Error"), first);
  EXPECT_EQ(netd.CountLogLines("Cmd Length (8) Error"), first);
  EXPECT_EQ(netd.CountLogLines("not support command"), first);
}

TEST_F(NetdProcessTest, LoopbackHostSkipsTheHeaderCheck) {
  UdpClient local;
  ASSERT_EQ(local.Bind("127.0.0.1", 0), 0);
  ASSERT_GT(local.SendTo(server, HexBytes("09 99 00 06 00 00 00 01 81 01 04 07 02 FF")), 0);
  FuncCmdMsg cmd = NextCmd();
  EXPECT_EQ(cmd.func_id, 58);  // zoom
  EXPECT_EQ(cmd.param[0], 0x02);
  ASSERT_EQ(camctl.Status(cmd, 0, 1), 0);
  Bytes b;
  ASSERT_TRUE(local.Recv(&b, kWaitMs));
  EXPECT_EQ(HexString(b), "01 11 00 03 00 00 00 01 90 41 FF");
}

TEST_F(NetdProcessTest, TwoMessagesInOneDatagramAreASyntaxError) {
  Send(0x0100, 9, "81 01 04 07 02 FF 81 01 04 07 03 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 09 90 60 02 FF");
  EXPECT_TRUE(camctl.NoCmdWaiting());
}

TEST_F(NetdProcessTest, ReadinessGateAndLocalAnswers) {
  camctl.SetReady(false);
  Send(0x0100, 1, "81 01 04 00 02 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 01 90 62 41 FF");
  Send(0x0110, 2, "81 09 04 00 01 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 02 90 50 01 FF");
  Send(0x0110, 3, "81 09 04 00 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 03 90 62 41 FF");
  EXPECT_TRUE(camctl.NoCmdWaiting());

  camctl.SetReady(true);
  Send(0x0110, 4, "81 09 04 00 01 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 04 90 50 00 FF");
  camctl.SetUpgrade(1, 0x37);
  Send(0x0110, 5, "81 09 04 75 BB CC FF");
  EXPECT_EQ(Reply(), "01 11 00 05 00 00 00 05 90 50 01 37 FF");
  Send(0x0100, 6, "81 01 04 00 02 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 06 90 62 41 FF");
  // Reboot still goes through while upgrading.
  Send(0x0100, 7, "81 01 DE 01 FF");
  EXPECT_EQ(NextCmd().func_id, 333);
}

TEST_F(NetdProcessTest, AddressSetAndRefusedRows) {
  Send(0x0100, 1, "88 30 03 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 01 88 30 02 FF");
  EXPECT_EQ(__atomic_load_n(&SysInfo()->visca_address, __ATOMIC_SEQ_CST), 3);
  camctl.SetLastMemByte(kViscaIdOffset, 5);
  Send(0x0100, 2, "88 30 06 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 02 88 30 02 FF");
  EXPECT_EQ(__atomic_load_n(&SysInfo()->visca_address, __ATOMIC_SEQ_CST), 3);
  Send(0x0100, 3, "88 30 09 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 03 90 62 41 FF");
  Send(0x0100, 4, "81 01 04 40 01 02 03 04 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 04 90 61 41 FF");
  EXPECT_TRUE(netd.WaitLog("not support command id=5", 1));
  Send(0x0100, 5, "81 23 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 05 90 61 41 FF");
  Send(0x0100, 6, "81 99 01 FF");  // matched and ignored
  ExpectDroppedBeforeProbe("81 99 01 FF");
}

TEST_F(NetdProcessTest, StatusesWithoutDatagramSendNothing) {
  Send(0x0100, 0xFFFFFFFF, "81 01 04 07 02 FF");
  FuncCmdMsg cmd = NextCmd();
  ASSERT_EQ(camctl.Status(cmd, 0, 14), 0);   // network change
  ASSERT_EQ(camctl.Status(cmd, 0, 119), 0);  // pass-through: no serial side here
  ASSERT_EQ(camctl.Status(cmd, 0, 255), 0);
  ASSERT_EQ(camctl.Status(cmd, 0, 1), 0);
  // The acknowledgement is the first thing the client sees.
  EXPECT_EQ(Reply(), "01 11 00 03 FF FF FF FF 90 41 FF");
  EXPECT_EQ(netd.CountLogLines("ParseMsg Error !"), 1);
  EXPECT_EQ(netd.CountLogLines("pass-through request 119"), 1);
}

TEST_F(NetdProcessTest, MisSizedAnswerOnTheControlQueueDoesNotStopTheAnswerTask) {
  uint8_t junk[20] = {3, 1};
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, junk, sizeof(junk)), 1);
  Send(0x0100, 8, "81 01 04 07 02 FF");
  FuncCmdMsg cmd = NextCmd();
  ASSERT_EQ(camctl.Status(cmd, 0, 1), 0);
  EXPECT_EQ(Reply(), "01 11 00 03 00 00 00 08 90 41 FF");
}

// CPU time (user + system, clock ticks) of a process so far.
long CpuTicks(pid_t pid) {
  FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return -1;
  char buf[1024] = {};
  const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char *p = strrchr(buf, ')');  // fields after the command name
  long utime = 0, stime = 0;
  if (p == nullptr ||
      sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2) {
    return -1;
  }
  return utime + stime;
}

// The control queue removed under the server: the answer task reports it once and waits instead
// of spinning at its real-time priority; the server keeps answering what it answers itself.
TEST_F(NetdProcessTest, RemovedControlQueueIsWaitedOnNotSpunOn) {
  ASSERT_EQ(msgctl(OrvaneMsgId(MSGKEY_CONTROL), IPC_RMID, nullptr), 0);
  EXPECT_TRUE(netd.WaitLog("queue 0x12345678 not available", 1)) << netd.Log();
  const long before = CpuTicks(netd.pid);
  ASSERT_GE(before, 0);
  // Measured over half a second: a spinning task would use all of it.
  usleep(500 * 1000);
  const long used = CpuTicks(netd.pid) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << used << " ticks";
  EXPECT_EQ(netd.CountLogLines("not available"), 1);
  Send(0x0110, 1, "81 09 04 00 01 FF");
  EXPECT_EQ(Reply(), "01 11 00 04 00 00 00 01 90 50 00 FF");
}

// The upgrade-enter command marks the camera module busy in the shared system record (camctl's
// save monitor holds its flash writes while it is set) and the leave form clears it; other
// parameters leave it. Each record has reached camctl before the flag is looked at.
TEST_F(NetdProcessTest, UpgradeEnterSetsAndClearsModuleBusy) {
  struct {
    const char *payload;
    uint8_t busy;
  } steps[] = {
      {"81 01 04 75 BB CC 7E FF", 1},
      {"81 01 04 75 BB CC 05 FF", 1},
      {"81 01 04 75 BB CC 00 FF", 0},
      {"81 01 04 75 BB CC 05 FF", 0},
  };
  uint32_t seq = 0x01000000;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.payload);
    Send(0x0100, ++seq, step.payload);
    const FuncCmdMsg cmd = NextCmd();
    EXPECT_EQ(cmd.func_id, 225);
    EXPECT_EQ(__atomic_load_n(&SysInfo()->module_busy, __ATOMIC_SEQ_CST), step.busy);
  }
}

// The server can't bind while another socket holds the port without SO_REUSEADDR: it logs and
// tries again every second, and serves as soon as the port is free.
TEST(NetdStartup, BindIsRetriedUntilThePortIsFree) {
  ASSERT_EQ(EnterNewNetNs(), 0);
  CamctlStandIn camctl;
  ASSERT_EQ(camctl.Setup(), 0);
  const int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in any = Addr("0.0.0.0", kPort);
  ASSERT_EQ(bind(blocker, reinterpret_cast<const sockaddr *>(&any), sizeof(any)), 0);
  NetdProcess netd;
  ASSERT_EQ(netd.Spawn(VISCA_NETD_BINARY), 0);
  EXPECT_TRUE(netd.WaitLog("visca server bind failed", 2)) << netd.Log();
  close(blocker);
  EXPECT_EQ(netd.WaitUp(), 0) << netd.Log();
  const int status = netd.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << netd.Log();
}

// Thread stacks larger than the address space allowed: the server cannot start its tasks, says
// so and fails, instead of leaving as if it had finished its work.
TEST(NetdStartup, TasksThatCannotStartFailTheProcess) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized server reserves its shadow memory: no address-space limit fits";
#endif
  if (getenv("CAM_TEST_EMULATED") != nullptr) {
    GTEST_SKIP() << "the emulator reserves the guest's address space itself: the limit cannot "
                    "make a thread's stack fail";
  }
  ASSERT_EQ(EnterNewNetNs(), 0);
  CamctlStandIn camctl;
  ASSERT_EQ(camctl.Setup(), 0);
  NetdProcess netd;
  ASSERT_EQ(netd.Spawn(VISCA_NETD_BINARY,
                       {"/usr/bin/prlimit", "--as=400000000", "--stack=1073741824", "--"}),
            0);
  EXPECT_TRUE(netd.WaitLog("cannot start task", 1)) << netd.Log();
  const int status = netd.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << netd.Log();
}

// Joystick reply mode: replies to a client off loopback go to its address at port 52381 from
// the unbound reply socket; loopback clients keep their own port.
TEST(NetdJoystick, RepliesGoToTheViscaPortOfTheClient) {
  ASSERT_EQ(EnterNewNetNs(), 0);
  PeerNamespace peer;
  ASSERT_EQ(peer.Create(7), 0);
  CamctlStandIn camctl;
  ASSERT_EQ(camctl.Setup(), 0);
  NetdProcess netd;
  ASSERT_EQ(netd.Start(VISCA_NETD_BINARY), 0) << netd.Log();

  UdpClient sender, listener;
  ASSERT_EQ(sender.Adopt(peer.MakeUdpSocketThere(), "198.18.7.2", 50000), 0);
  ASSERT_EQ(listener.Adopt(peer.MakeUdpSocketThere(), "198.18.7.2", kPort), 0);
  const sockaddr_in server = Addr("198.18.7.1", kPort);

  // Default mode: back to the sender's port, from the VISCA port.
  ASSERT_GT(sender.SendTo(server, Datagram(0x0100, 1, HexBytes("81 01 04 07 02 FF"))), 0);
  FuncCmdMsg cmd{};
  ASSERT_TRUE(camctl.NextCmd(&cmd));
  ASSERT_EQ(camctl.Status(cmd, 0, 1), 0);
  Bytes b;
  sockaddr_in from{};
  ASSERT_TRUE(sender.Recv(&b, kWaitMs, &from));
  EXPECT_EQ(HexString(b), "01 11 00 03 00 00 00 01 90 41 FF");
  EXPECT_EQ(ntohs(from.sin_port), kPort);

  camctl.SetLastMemByte(kZqJoystickOffset, 1);
  ASSERT_GT(sender.SendTo(server, Datagram(0x0100, 2, HexBytes("81 01 04 07 03 FF"))), 0);
  ASSERT_TRUE(camctl.NextCmd(&cmd));
  ASSERT_EQ(camctl.Status(cmd, 0, 1), 0);
  ASSERT_TRUE(listener.Recv(&b, kWaitMs, &from));
  EXPECT_EQ(HexString(b), "01 11 00 03 00 00 00 02 90 41 FF");
  EXPECT_NE(ntohs(from.sin_port), kPort);  // the reply socket's ephemeral port
  char ip[16];
  inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
  EXPECT_STREQ(ip, "198.18.7.1");
  EXPECT_FALSE(sender.Recv(&b, 0));

  // A loopback client is answered as before, even in joystick mode.
  UdpClient local;
  ASSERT_EQ(local.Bind("127.0.0.5", 0), 0);
  ASSERT_GT(
      local.SendTo(Addr("127.0.0.1", kPort), Datagram(0x0100, 3, HexBytes("81 01 04 07 00 FF"))),
      0);
  ASSERT_TRUE(camctl.NextCmd(&cmd));
  ASSERT_EQ(camctl.Status(cmd, 0, 2), 0);
  ASSERT_TRUE(local.Recv(&b, kWaitMs, &from));
  EXPECT_EQ(HexString(b), "01 11 00 03 00 00 00 03 90 51 FF");
  EXPECT_EQ(ntohs(from.sin_port), kPort);

  // Back in the normal mode, the sender's own port is answered again; the first thing it gets is
  // the answer to this probe, so none of the joystick-mode replies went to it.
  camctl.SetLastMemByte(kZqJoystickOffset, 0);
  ASSERT_GT(sender.SendTo(server, Datagram(0x0100, 4, HexBytes("81 01 04 07 02 03 FF"))), 0);
  ASSERT_TRUE(sender.Recv(&b, kWaitMs));
  EXPECT_EQ(HexString(b), "01 11 00 04 00 00 00 04 90 60 02 FF");
}

}  // namespace
