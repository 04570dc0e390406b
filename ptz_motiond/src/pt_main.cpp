// ptz_motiond start-up and command loop.
#include <stdio.h>
#include <string.h>

#include "board/eeprom.h"
#include "board/gpio.h"
#include "board/i2c.h"
#include "pt_cmd.h"
#include "pt_motion.h"
#include "pt_regs.h"
#include "pt_tasks.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/shm.h"

namespace {

constexpr uint32_t kBoardWaitPollMs = 2;
// Once this much waiting has passed, a single notice is printed. The wait itself has no limit: it
// ends only when the ready byte turns non-zero or the exit flag is set.
constexpr uint32_t kBoardWaitLogMs = 10000;
constexpr uint32_t kReadyPollMs = 2;
constexpr uint32_t kReceiveSliceMs = 200;  // the loop looks at the exit flag between receives
constexpr uint32_t kSettleMs = 500;
constexpr int kDriverEnableLine = 27;  // active low

// Creates the segment for the key and size, then maps it. If either call does not return 1, it
// prints the matching message (when one is given) and returns nullptr, so a caller that passes
// nullptr messages gets a silent failure.
void *AttachSegment(uint32_t key, uint32_t size, const char *create_fail, const char *get_fail) {
  void *address = nullptr;
  if (IPC_Share_Memory_Create(key, size) != 1) {
    if (create_fail != nullptr) printf("%s\n", create_fail);
    return nullptr;
  }
  if (IPC_Share_Memory_Addr_Get(key, &address) != 1) {
    if (get_fail != nullptr) printf("%s\n", get_fail);
    return nullptr;
  }
  return address;
}

}  // namespace

int PtMotiondMain() {
  InitEnv();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  PT_Param.pos_saving = 0;
  PT_App_Paraml.ready = 0;

  PT_LastMem = static_cast<LastMemRecord *>(
      AttachSegment(SHMKEY_LAST_MEMORY, sizeof(LastMemRecord), nullptr, nullptr));
  PT_SysInfo = static_cast<SystemInfoRecord *>(
      AttachSegment(SHMKEY_SYSTEM, sizeof(SystemInfoRecord), nullptr, nullptr));
  if (PT_LastMem == nullptr || PT_SysInfo == nullptr) {
    printf("ptz_motiond: shared records not available\n");
    return 1;
  }
  AttachSegment(SHMKEY_AI_GLOBAL, 2815, "Create share memory - AI_INFO fail",
                "Get share memory - AI_INFO fail");
  PT_AiLastMem = static_cast<uint8_t *>(AttachSegment(SHMKEY_AI_LAST_MEMORY, 768,
                                                      "Create share memory - AI_LAST_MEM fail",
                                                      "Get share memory - AI_LAST_MEM fail"));
  sem_t *ai_info = nullptr;
  sem_t *ai_lastmem = nullptr;
  // A failure to open either named semaphore ends start-up with status 1 before the queue or the
  // tasks exist.
  if (Posix_mutex_init(&ai_info, NSEM_AI_INFO) != 0) {
    printf("POSIX_MUTEX_AI_INFO create fail(%s,%d)\n", __FILE__, __LINE__);
    return 1;
  }
  if (Posix_mutex_init(&ai_lastmem, NSEM_AI_LASTMEM) != 0) {
    printf("POSIX_MUTEX_AI_LASTMEM create fail(%s,%d)\n", __FILE__, __LINE__);
    return 1;
  }

  // The queue is emptied after it is opened, so records already waiting on it are not executed by
  // this run.
  if (OrvaneMsgCreate(MSGKEY_PT) != 1) return 1;
  OrvaneMsgClear(MSGKEY_PT);
  if (OrvaneTaskCreate(TASK_PT_MONITOR, Orvane_PT_Monitor_Task) != 0 ||
      OrvaneTaskCreate(TASK_PT_EXEC, Orvane_PT_Execution_Task) != 0) {
    printf("ptz_motiond: tasks could not be started\n");
    return 1;
  }

  // camctl sets byte 3 once the board I/O is ready.
  uint32_t waited = 0;
  bool logged = false;
  // PT_SysByte does an acquire load and returns 0 while the system segment is absent, so this loop
  // keeps polling until camctl's store becomes visible.
  while (PT_SysByte(offsetof(SystemInfoRecord, board_io_ready)) == 0) {
    if (GetExitProecssFlg()) return 0;
    OS_msleep(kBoardWaitPollMs);
    waited += kBoardWaitPollMs;
    if (!logged && waited >= kBoardWaitLogMs) {
      printf("[PT] board I/O not ready after %u ms, still waiting\n", waited);
      logged = true;
    }
  }
  printf("PT Init %u %u %d\n", PT_SysByte(offsetof(SystemInfoRecord, board_io_ready)),
         PT_SysByte(offsetof(SystemInfoRecord, system_ready)),
         PT_SysByte(offsetof(SystemInfoRecord, pt_bits)) & 1);
  // The SPI bus has to be registered before PT_Driver_Init, because every driver setup step goes
  // out as a register datagram.
  TMC5041_SPI_Init();
  // Only the identity store's bus: a fault of another bus is camctl's to record, once.
  I2C_Open(I2C_BusOfAddress(EEPROM_I2C_ADDRESS));
  // The currents must be loaded before PT_Driver_Init, which packs PT_Current into each axis's
  // IHOLD_IRUN word.
  PT_Current_Load();
  PT_InitMotionParams();
  PT_Driver_Init(0);
  PT_Driver_Init(1);
  // The active-low enable line is driven low only after both drivers are configured.
  gpio_set_value(kDriverEnableLine, 0);
  // Pan gets only its right switch enabled and tilt only its left, following the (motor, right,
  // left) argument order.
  PT_Driver_Sensor_EN(0, 1, 0);
  PT_Driver_Sensor_EN(1, 0, 1);
  printf("Pan Limit R:%d, L:%d CMD(%X, %X) %X\n", PT_PAN_MAX, PT_PAN_MIN, 26934, -26934,
         PT_PAN_HOME_REF);
  printf("Tlt Limit U:%d, D:%d CMD(%X, %X)\n", PT_TILT_MAX, PT_TILT_MIN, 26730, -8960);
  OS_msleep(kSettleMs);
  PT_SpdTab_Init();
  // The release store publishes everything initialised above to any thread that reads the flag
  // with an acquire load.
  __atomic_store_n(&PT_App_Paraml.ready, 1, __ATOMIC_RELEASE);
  PT_Param.pos_saving = 1;

  while (!GetExitProecssFlg()) {
    // Records are taken only while system_ready is exactly 1. Any other value leaves them queued
    // and polls again after 2 ms.
    if (PT_SysByte(offsetof(SystemInfoRecord, system_ready)) != 1) {
      OS_msleep(kReadyPollMs);
      continue;
    }
    FuncCmdMsg rec;
    // Each receive waits at most kReceiveSliceMs, so the exit flag is checked at least that often.
    // A timed-out or failed receive simply loops.
    if (OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_CMD, &rec, MSGSIZE_PT_CMD, kReceiveSliceMs) != 1) {
      continue;
    }
    PT_HandleRecord(&rec);
  }
  // Waits for the execution task and then the monitor task before returning 0.
  OrvaneTaskJoin(TASK_PT_EXEC);
  OrvaneTaskJoin(TASK_PT_MONITOR);
  return 0;
}
