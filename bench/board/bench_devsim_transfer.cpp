// Cost of a bus transfer through the sim backend and devsim, against a floor measured in the
// same run: a bare SOCK_SEQPACKET request and answer of the same size between two processes.
// Reported counter ratio_vs_floor = transfer time / floor time.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board/i2c.h"
#include "board/spi.h"
#include "board_sim.h"
#include "devsim_client.h"

extern char **environ;

namespace {

constexpr int kFloorRounds = 2000;
constexpr int kStartBudgetMs = 5000;

double NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Mean round trip of a bare seqpacket echo with `size` bytes each way, in ns.
double FloorNs(size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(sv[0]);
    std::vector<char> buf(size + 64);
    for (;;) {
      ssize_t n = recv(sv[1], buf.data(), buf.size(), 0);
      if (n <= 0 || send(sv[1], buf.data(), static_cast<size_t>(n), 0) != n) _exit(0);
    }
  }
  close(sv[1]);
  std::vector<char> buf(size + 64, 1);
  double t0 = NowNs();
  for (int i = 0; i < kFloorRounds; ++i) {
    send(sv[0], buf.data(), size, 0);
    recv(sv[0], buf.data(), buf.size(), 0);
  }
  double per = (NowNs() - t0) / kFloorRounds;
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  return per;
}

struct Devsim {
  std::string dir, socket;
  pid_t pid = -1;
  bool Start() {
    char tmpl[] = "/tmp/benchdevsim.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir = tmpl;
    socket = dir + "/devsim.sock";
    std::string bin = DEVSIM_BIN, flash = dir + "/flash", gpio = dir + "/gpio";
    std::vector<std::string> args = {bin, "--socket", socket, "--flash", flash, "--gpio", gpio};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::string answer;
    for (int waited = 0; waited < kStartBudgetMs && answer != "ok"; waited += 10) {
      if (Devsim_Control(socket, "ping", &answer) != 0) usleep(10000);
    }
    BoardSim_SetSocketPath(socket.c_str());
    return answer == "ok";
  }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    BoardSim_SetSocketPath(nullptr);
    std::string cmd = "rm -rf " + dir;  // mkdtemp path
    if (system(cmd.c_str()) != 0) return;
  }
};

// One 516-byte full-duplex SPI frame, the camera-module exchange.
void BM_SpiFrame516(benchmark::State &state) {
  Devsim d;
  if (!d.Start()) {
    state.SkipWithError("devsim did not start");
    return;
  }
  std::vector<uint8_t> tx(516, 0x5A), rx(516);
  SpiHandle h = {-1, 0, {tx.data(), rx.data(), 516, 18000000, 10, 16}};
  spi_register(0, &h);
  double floor_ns = FloorNs(516 + 16);
  double t0 = NowNs();
  for (auto _ : state) spi_transfer(&h);
  double per = (NowNs() - t0) / static_cast<double>(state.iterations());
  state.counters["floor_ns"] = floor_ns;
  state.counters["ratio_vs_floor"] = floor_ns > 0 ? per / floor_ns : 0;
  d.Stop();
}
BENCHMARK(BM_SpiFrame516)->UseRealTime();

// One I2C register read (register write + 1-byte read in one combined transfer).
void BM_I2cRegisterRead(benchmark::State &state) {
  Devsim d;
  if (!d.Start()) {
    state.SkipWithError("devsim did not start");
    return;
  }
  I2C_User_DisableDebugMessage();
  I2C_Open(3);
  uint8_t b = 0;
  double floor_ns = FloorNs(32);
  double t0 = NowNs();
  for (auto _ : state) {
    if (I2C_Read(0x98, 0x0F, 1, &b, 1) != 1) {
      state.SkipWithError("read failed");
      break;
    }
  }
  double per = (NowNs() - t0) / static_cast<double>(state.iterations());
  state.counters["floor_ns"] = floor_ns;
  state.counters["ratio_vs_floor"] = floor_ns > 0 ? per / floor_ns : 0;
  I2C_Close(3);
  d.Stop();
}
BENCHMARK(BM_I2cRegisterRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
