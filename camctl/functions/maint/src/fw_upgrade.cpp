// The upgrade-entry command (FuncId 225) and the camera-module firmware download it starts.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "board/gpio.h"
#include "handler_contract.h"
#include "maint/fw_download.h"
#include "maint/maint.h"
#include "maint_paths.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// These are the first parameter bytes that vFunTb_FwUpgradeEnter selects on. Any other value is
// accepted with no change.
constexpr uint8_t kSelectDownload = 211;
constexpr uint8_t kSelectUpgradeState = 212;
constexpr uint8_t kSelectProgressClear = 170;
constexpr uint8_t kSelectProgressDone = 171;

int QueueSendRequest() {
  // The request carries a single zero byte. Its meaning comes from its message type alone.
  const uint8_t request = 0;
  return OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_FWDL_REQ, &request, 1);
}

int QueueReceiveAnswer(uint8_t *answer, uint32_t wait_ms) {
  return OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_FWDL_ANSWER, answer, 1, wait_ms);
}

uint64_t MonotonicMs() {
  return OS_GetTimeusc() / 1000u;
}

// This is the default set of hooks, and FwDownload_SetIo(nullptr) puts it back.
constexpr FwDownloadIo kCameraIo = {QueueSendRequest, QueueReceiveAnswer, MonotonicMs,
                                    gpio_set_m343_normal_operation, gpio_set_m343_download_mode};

std::mutex g_io_mutex;
FwDownloadIo g_io = kCameraIo;
// Set by the first completed download, so the busy note is logged only once per process.
std::atomic<bool> g_busy_note_logged{false};

// A run takes a copy of the hooks under the lock, so a FwDownload_SetIo call during a run does not
// change the hooks that run is using.
FwDownloadIo Io() {
  std::lock_guard<std::mutex> lock(g_io_mutex);
  return g_io;
}

// Waits for one answer within the budget. False when none came.
bool WaitAnswer(const FwDownloadIo &io, uint8_t *answer) {
  // The budget is re-checked before every poll, and the last slice is cut to what is left. For
  // example, with 599,900 ms already spent, the final poll waits 100 ms instead of 200.
  const uint64_t start = io.now_ms();
  for (;;) {
    const uint64_t spent = io.now_ms() - start;
    if (spent >= FW_DOWNLOAD_ANSWER_BUDGET_MS) return false;
    const uint64_t left = FW_DOWNLOAD_ANSWER_BUDGET_MS - spent;
    const uint32_t slice =
        static_cast<uint32_t>(left < FW_DOWNLOAD_POLL_MS ? left : FW_DOWNLOAD_POLL_MS);
    if (io.receive_answer(answer, slice) == 1) return true;
  }
}

void CreateMarker() {
  const std::string path = Maint_Path(FW_DOWNLOAD_MARKER);
  // With O_NOFOLLOW, open fails when the path is a symbolic link. An existing file is left as it
  // is because there is no truncation flag. A failure is only logged, and the download carries on.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    CAM_ERROR("cannot create %s", path.c_str());
    return;
  }
  close(fd);
}

// Ends every outcome the same way. The module is put back to normal, the system is marked ready
// again, and the settings-save pause that FwDownload_Run set is lifted. module_busy is not cleared
// here.
void Finish(const FwDownloadIo &io) {
  io.module_normal();
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
  vLastMem_SetPause(LASTMEM_PAUSE_CM_DOWNLOAD, false);
}

}  // namespace

void FwDownload_SetIo(const FwDownloadIo *io) {
  std::lock_guard<std::mutex> lock(g_io_mutex);
  g_io = io != nullptr ? *io : kCameraIo;
}

FwDownloadResult FwDownload_Run() {
  const FwDownloadIo io = Io();
  SysInfoSet(SYSINFO_OFF(module_busy), 1);
  vLastMem_SetPause(LASTMEM_PAUSE_CM_DOWNLOAD, true);
  uint8_t stale = 0;
  // Answers already waiting are drained with a zero wait before the first request, so a stale
  // answer cannot be taken for the reply to this round.
  while (io.receive_answer(&stale, 0) == 1) {
  }
  for (;;) {
    if (io.send_request() != 1) {
      CAM_ERROR("firmware download: request not sent");
      Finish(io);
      return FwDownloadResult::kNotSent;
    }
    uint8_t answer = 0;
    if (!WaitAnswer(io, &answer)) {
      CAM_ERROR("firmware download: no answer within %u ms, download given up",
                FW_DOWNLOAD_ANSWER_BUDGET_MS);
      Finish(io);
      return FwDownloadResult::kNoAnswer;
    }
    if (answer == 0) break;
    // Another round: commands are dropped while the module restarts into its boot loader.
    CreateMarker();
    SysInfoSet(SYSINFO_OFF(system_ready), 0);
    // Setting normal and then download in that order drives the module's mode lines to restart it
    // into its boot loader for the next round.
    io.module_normal();
    io.module_download();
  }
  Finish(io);
  printf("FW upgrade Done.\n");
  fflush(stdout);
  // exchange returns the old flag, so only the first completed download writes the note.
  if (!g_busy_note_logged.exchange(true)) {
    CAM_LOG("camera module stays marked unavailable until the next start: settings saves paused");
  }
  return FwDownloadResult::kDone;
}

void vFunTb_FwUpgradeEnter(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  switch (slot->cmd.param[0]) {
    case kSelectDownload:
      // Only the download select can fail the command. A missing answer or an unsent request
      // completes it as not executable.
      if (FwDownload_Run() != FwDownloadResult::kDone) {
        HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      }
      break;
    case kSelectUpgradeState:
      SysInfoSet(SYSINFO_OFF(upgrade_state), 1);
      break;
    case kSelectProgressClear:
      SysInfoSet(SYSINFO_OFF(upgrade_progress), 0);
      SysInfoSet(SYSINFO_OFF(system_ready), 1);
      break;
    case kSelectProgressDone:
      // The progress byte is set to 171, the same value as its select code.
      SysInfoSet(SYSINFO_OFF(upgrade_progress), 171);
      SysInfoSet(SYSINFO_OFF(system_ready), 1);
      break;
    default:
      break;
  }
}
