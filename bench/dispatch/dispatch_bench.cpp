// Time from a command record sent on the control queue to its acknowledgement, and to its
// completion, for a handler that only accepts; each printed as a ratio against a bare System V
// ping-pong of the same record size between two processes, measured in the same run.
//
// The dispatcher runs in a child process with the real socket tasks and an accept-only handler
// table; this process plays the serial VISCA source. Between two commands the benchmark waits
// until the dispatcher is back in its receive (outside the timed part): its main loop pauses
// 2 ms after each record.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "camctl_locks.h"
#include "dispatch.h"
#include "function_table.h"
#include "handler_contract.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/system_info.h"
#include "sysinfo_access.h"
#include "sysv_pingpong.h"

namespace {

constexpr uint16_t kBenchFunc = 86;
constexpr uint32_t kReplyBoundMs = 5000;
constexpr uint32_t kSettleMs = 3;  // longer than the main loop's pause after a record

void accept_only(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
}

FuncHandler g_cells[FUNC_ID_COUNT][MODE_COLUMNS];

[[noreturn]] void run_dispatcher() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (SysInfo_Attach() != 1 || CamctlCreateLocks() != 1) _exit(2);
  memset(SysInfo(), 0, sizeof(SystemInfoRecord));
  for (int c = 0; c < MODE_COLUMNS; ++c) g_cells[kBenchFunc][c] = accept_only;
  static const HandlerTable table = {g_cells, nullptr, 0, nullptr, 0, nullptr, 0};
  Dispatch_SetActiveTable(&table);
  Dispatch_InitSockets();
  Orvane_SetMainThread();
  if (Dispatch_StartTasks() != 0) _exit(3);
  SysInfoSet(SYSINFO_OFF(power), 1);
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
  for (;;) Orvane_Msg_Get();
}

FuncCmdMsg bench_record() {
  FuncCmdMsg rec;
  memset(&rec, 0, sizeof rec);
  rec.source = SRC_SERIAL_VISCA;
  rec.kind = KIND_COMMAND;
  rec.func_id = kBenchFunc;
  return rec;
}

bool reply(uint8_t code) {
  FuncAckMsg ack;
  if (OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_SERIAL, &ack, MSGSIZE_FUNC_ACK,
                         kReplyBoundMs) != 1) {
    return false;
  }
  return ack.reply == code;
}

using Clock = std::chrono::steady_clock;

// One command; the timed part ends at the acknowledgement or at the completion.
bool one_command(bool to_completion, double *seconds) {
  const FuncCmdMsg rec = bench_record();
  const Clock::time_point t0 = Clock::now();
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &rec, MSGSIZE_FUNC_CMD) != 1) return false;
  if (!reply(REPLY_ACK)) return false;
  Clock::time_point t1 = Clock::now();
  if (!reply(REPLY_COMPLETION)) return false;
  if (to_completion) t1 = Clock::now();
  *seconds = std::chrono::duration<double>(t1 - t0).count();
  OS_msleep(kSettleMs);
  return true;
}

void BM_SysvPingPongFloor(benchmark::State &state) {
  SysvPingPong pp;
  if (SysvPingPongStart(&pp, MSGSIZE_FUNC_CMD) != 1) {
    state.SkipWithError("cannot start the echo process");
    return;
  }
  for (auto _ : state) {
    if (SysvPingPongRoundTrip(&pp) != 1) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  SysvPingPongStop(&pp);
}
BENCHMARK(BM_SysvPingPongFloor)->UseRealTime();

void BM_CommandToAck(benchmark::State &state) {
  for (auto _ : state) {
    double s = 0;
    if (!one_command(false, &s)) {
      state.SkipWithError("no acknowledgement");
      break;
    }
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_CommandToAck)->UseManualTime()->Iterations(300);

void BM_CommandToCompletion(benchmark::State &state) {
  for (auto _ : state) {
    double s = 0;
    if (!one_command(true, &s)) {
      state.SkipWithError("no completion");
      break;
    }
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_CommandToCompletion)->UseManualTime()->Iterations(300);

// Keeps the mean time per iteration of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        ns[run.benchmark_name()] = run.real_accumulated_time * 1e9 / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double find(const std::map<std::string, double> &m, const std::string &prefix) {
  for (const auto &[name, value] : m) {
    if (name.rfind(prefix, 0) == 0) return value;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (unshare(CLONE_NEWIPC) != 0) {
    perror("unshare(CLONE_NEWIPC) (the benchmark needs root)");
    return 1;
  }
  if (OrvaneMsgCreate(MSGKEY_CONTROL) != 1 || OrvaneMsgCreate(MSGKEY_CM_REPORT) != 1) return 1;
  const pid_t dispatcher = fork();
  if (dispatcher < 0) return 1;
  if (dispatcher == 0) run_dispatcher();

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kill(dispatcher, SIGKILL);
  waitpid(dispatcher, nullptr, 0);

  const double floor_ns = find(reporter.ns, "BM_SysvPingPongFloor");
  const double ack_ns = find(reporter.ns, "BM_CommandToAck");
  const double done_ns = find(reporter.ns, "BM_CommandToCompletion");
  if (floor_ns <= 0 || ack_ns <= 0 || done_ns <= 0) {
    fprintf(stderr, "a benchmark did not run\n");
    return 1;
  }
  printf("floor: System V ping-pong, 52 bytes, two processes: %.1f us\n", floor_ns / 1000);
  printf("command -> acknowledgement: %.1f us = %.1f x floor\n", ack_ns / 1000, ack_ns / floor_ns);
  printf("command -> completion:      %.1f us = %.1f x floor\n", done_ns / 1000,
         done_ns / floor_ns);
  return 0;
}
