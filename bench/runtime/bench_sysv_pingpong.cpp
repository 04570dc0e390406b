// Round-trip time of a bare System V request and answer between two processes, for the payload
// sizes of the camera's queues (48 acknowledgement, 52 command record, 4172 web request).
#include <benchmark/benchmark.h>

#include "sysv_pingpong.h"

static void BM_SysvPingPong(benchmark::State &state) {
  SysvPingPong pp;
  if (SysvPingPongStart(&pp, static_cast<uint32_t>(state.range(0))) != 1) {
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
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SysvPingPong)->Arg(48)->Arg(52)->Arg(4172)->UseRealTime();

BENCHMARK_MAIN();
