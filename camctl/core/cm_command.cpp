// The command path of the camera-module link: commands and inquiries through the camera-module
// bridge, the lens-completion wait and the start-up wait for the module.
#include <stdio.h>
#include <string.h>

#include "board/gpio.h"
#include "camctl_locks.h"
#include "cm_link.h"
#include "cm_link_internal.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"
#include "slot_access.h"
#include "state_wait.h"
#include "sysinfo_access.h"

namespace {

// Error code recorded once when the module never answers the lens-init inquiry.
constexpr uint8_t kErrModuleSilent = 3;
// Four answer bytes, starting at answer[2], are copied into cm_version starting at index
// kVersionAt.
constexpr size_t kVersionBytes = 4;
constexpr size_t kVersionAt = 3;  // after "KTB"

// A wait ends early when the slot is cancelled or cleared, a recall interrupt is requested, or the
// module is marked busy. With a null slot only the last two conditions are checked.
bool WaitAborted(CmdSlot *slot) {
  if (slot != nullptr && (SlotGet(slot, SLOT_CANCEL) != 0 || SlotGet(slot, SLOT_CLEAR) != 0)) {
    return true;
  }
  return RecallInterruptRequested() || SysInfoGet(SYSINFO_OFF(module_busy)) != 0;
}

uint8_t Status() {
  return SysInfoGet(SYSINFO_OFF(cm_status));
}

// Polls every period while still() holds, at most n times; false on abort.
template <typename F>
bool PollWhile(CmdSlot *slot, uint32_t period, int n, F still) {
  for (int i = 0; i < n && still(); ++i) {
    if (WaitAborted(slot)) return false;
    CmLink_Hooks().sleep_ms(period);
  }
  // Running out of n polls while still() holds is not a failure. The result is false only when an
  // abort is seen, including one seen after the last pause.
  return !WaitAborted(slot);
}

// Packs the low nibble of four bytes into 16 bits, high nibble first: {0x31, 0x32, 0x33, 0x34}
// gives 0x1234.
uint16_t Nibbles(const uint8_t *answer) {
  return static_cast<uint16_t>((answer[0] & 0x0F) << 12 | (answer[1] & 0x0F) << 8 |
                               (answer[2] & 0x0F) << 4 | (answer[3] & 0x0F));
}

}  // namespace

// The slot's done bit is cleared before sending, so an earlier completion cannot end this wait,
// and cleared again afterwards for the slot's next user. A send failure or a timeout marks the
// slot not executable. Only STATE_WAIT_DONE returns 1; any other wait result returns 0 without
// touching the completion.
int SendCMCmd(CmdSlot *slot, uint16_t code) {
  const uint32_t done_bit = u32Get_Wait_Complete_Flag(slot);
  OSFlagClear(&function_table_state_hdl, done_bit);
  slot->cmd.link_cmd = code;
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_CMD, slot, MSGSIZE_CMD_SLOT) != 1) {
    CAM_ERROR("lens command %u could not be sent", static_cast<unsigned>(code));
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return 0;
  }
  const uint32_t budget_ms = CmLink_Hooks().command_budget_ms;
  const int result = Dispatch_WaitCmCompletion(slot, budget_ms);
  OSFlagClear(&function_table_state_hdl, done_bit);
  if (result == STATE_WAIT_TIMEOUT) {
    CAM_ERROR("lens command %u not completed within %u ms", static_cast<unsigned>(code), budget_ms);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
  return result == STATE_WAIT_DONE ? 1 : 0;
}

// The mutex serialises inquiries because they share one flag bit and one answer buffer. The caller
// passes request parameters in reply->answer, which is read before it is overwritten. The answer's
// length is at byte 8 and its data from byte 9. reply_len is set only when an answer arrives;
// otherwise the answer field is zeroed.
int CM_Inquiry(uint16_t code, FuncAckMsg *reply) {
  if (code >= CM_INQ_CODE_LIMIT) return 0;
  OSMutexLock(&CM_inquiry_mutex);
  CmdSlot request;
  memset(&request, 0, sizeof request);
  request.cmd.link_cmd = code;
  memcpy(request.cmd.param, reply->answer, sizeof request.cmd.param);
  OSFlagClear(&function_table_inquiry_hdl, 1u << 0);
  int answered = 0;
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_INQ, &request, MSGSIZE_CMD_SLOT) == 1 &&
      OSFlagPend(&function_table_inquiry_hdl, 1u << 0, OS_FLAG_WAIT_ALL, CM_INQUIRY_BUDGET_MS) ==
          1) {
    uint8_t answer[CM_REPORT_SIZE];
    CmInquiryAnswerGet(answer);
    uint8_t n = answer[8];
    if (n > sizeof reply->answer) n = sizeof reply->answer;  // the answer field holds 16 bytes
    memset(reply->answer, 0, sizeof reply->answer);
    memcpy(reply->answer, answer + 9, n);
    reply->reply_len = n;
    answered = 1;
  } else {
    CAM_LOG("camera-module inquiry %u not answered within %u ms", static_cast<unsigned>(code),
            CM_INQUIRY_BUDGET_MS);
    memset(reply->answer, 0, sizeof reply->answer);
  }
  OSMutexUnlock(&CM_inquiry_mutex);
  return answered;
}

int Wait_CM_Complete(int kind, CmdSlot *slot, uint32_t timeout_ms) {
  // The motion phase gets timeout_ms / CM_POLL_MS polls, and at least one, so a timeout shorter
  // than one period still gets one poll.
  int budget = static_cast<int>(timeout_ms / CM_POLL_MS);
  if (budget < 1) budget = 1;
  auto dzoom_pending = [] { return SysInfoGet(SYSINFO_OFF(dzoom_pending)) == 1; };
  bool ok = PollWhile(slot, CM_DZOOM_POLL_MS, CM_DZOOM_POLLS, dzoom_pending);
  if (ok) {
    // A status of an earlier request must not count: the next frame brings the answer.
    SysInfoSet(SYSINFO_OFF(cm_status), Status() & static_cast<uint8_t>(~CM_STATUS_VALID));
    SysInfoOr(SYSINFO_OFF(lens_flags), CM_LENS_STATUS_REQUEST);
    ok = PollWhile(slot, CM_POLL_MS, CM_STATUS_POLLS,
                   [] { return (Status() & CM_STATUS_VALID) == 0; });
    SysInfoSet(SYSINFO_OFF(lens_flags),
               SysInfoGet(SYSINFO_OFF(lens_flags)) & static_cast<uint8_t>(~CM_LENS_STATUS_REQUEST));
  }
  if (ok) {
    ok = PollWhile(slot, CM_POLL_MS, CM_STATUS_POLLS,
                   [] { return (Status() & CM_STATUS_BUSY) != 0; });
  }
  if (ok) {
    auto moving = [kind] {
      const uint8_t s = Status();
      switch (kind) {
        case CM_WAIT_ZOOM:
          return (s & CM_STATUS_ZOOM_MOVING) != 0;
        case CM_WAIT_FOCUS:
          return (s & CM_STATUS_FOCUS_MOVING) != 0;
        case CM_WAIT_LENS:
          return (s & (CM_STATUS_ZOOM_MOVING | CM_STATUS_FOCUS_MOVING)) != 0;
        default:
          return (s & (CM_STATUS_ZOOM_MOVING | CM_STATUS_FOCUS_MOVING)) != 0 ||
                 (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_MOVING) != 0;
      }
    };
    // The returned budget counts only this phase: 0 means the motion did not end in time. An abort
    // in an earlier phase returns the full budget unspent.
    while (budget > 0 && moving()) {
      if (WaitAborted(slot)) {
        ok = false;
        // An abort during a lens-and-pan/tilt wait asks pan/tilt to stop if it is still moving.
        if (kind == CM_WAIT_LENS_PT && (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_MOVING)) {
          SysInfoOr(SYSINFO_OFF(pt_bits), SYSINFO_PT_STOP_REQ);
        }
        break;
      }
      CmLink_Hooks().sleep_ms(CM_POLL_MS);
      --budget;
    }
  }
  if (ok) PollWhile(slot, CM_DZOOM_POLL_MS, CM_DZOOM_POLLS, dzoom_pending);
  // Both request values are reset to 255 on every path, including aborts.
  SysInfoSet(SYSINFO_OFF(zoom_req_speed), 255);
  SysInfoSet(SYSINFO_OFF(focus_req), 255);
  return budget;
}

// Returns -1 when either task cannot be created; if only the second fails, the first task stays
// running.
int CmLink_StartTasks() {
  if (OrvaneTaskCreate(TASK_CMD_HANDLE, CM_CMD_handle) != 0) return -1;
  if (OrvaneTaskCreate(TASK_SYNC_CM, Sync_CM_Task) != 0) return -1;
  return 0;
}

// Makes up to CM_READY_TRIES lens-init inquiries and returns at once if the module is already
// marked busy. When every try goes unanswered, the error is recorded only if the module was not
// yet marked, and the module is then marked busy. On an answer, the focus maximum comes from
// answer bytes 2–5 and the wide default from bytes 6–9, then full calibration is triggered.
void wait_CM_ready() {
  gpio_set_m343_normal_operation();
  FuncAckMsg reply;
  bool answered = false;
  for (int i = 0; i < CM_READY_TRIES && !answered; ++i) {
    if (SysInfoGet(SYSINFO_OFF(module_busy)) == 1) return;
    memset(&reply, 0, sizeof reply);
    answered = CM_Inquiry(CM_INQ_LENS_INIT, &reply) == 1;
  }
  if (!answered) {
    if (SysInfoGet(SYSINFO_OFF(module_busy)) == 0) {
      CmLink_Hooks().error_add(kErrModuleSilent);
      SysInfoSet(SYSINFO_OFF(module_busy), 1);
    }
    CAM_ERROR("camera module did not answer: marked unavailable");
    return;
  }
  u16FocusPosMax = Nibbles(reply.answer + 2);
  printf("CM Lens Init FocusMaxPos: %d\n", u16FocusPosMax);
  const uint16_t wide = Nibbles(reply.answer + 6);
  LastMem_SetDefaultFocusPos(wide);
  printf("CM Lens Init FocusWidePosDef: %d\n", wide);
  CmLink_Trigger(CM_TRIGGER_CAL_ALL);
  printf("\033[1;33mCM Ready %X\n\033[1;37m", 0);
  fflush(stdout);
}

void CmLink_ReadVersion() {
  SystemInfoRecord *sys = SysInfo();
  if (sys == nullptr || SysInfoGet(SYSINFO_OFF(module_busy)) != 0) return;
  FuncAckMsg reply;
  memset(&reply, 0, sizeof reply);
  if (CM_Inquiry(CM_INQ_VERSION, &reply) != 1) return;
  for (size_t i = 0; i < kVersionBytes; ++i) {
    // Each version byte is published into the shared record with its own release store.
    __atomic_store_n(reinterpret_cast<uint8_t *>(&sys->cm_version[kVersionAt + i]),
                     reply.answer[2 + i], __ATOMIC_RELEASE);
  }
}
