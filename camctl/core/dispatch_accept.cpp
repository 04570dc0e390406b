// Acceptance of command records on the main thread: slot choice, lock matrix, the handler's
// acceptance phase, the acknowledgement.
#include <string.h>
#include <sys/prctl.h>

#include "camctl_locks.h"
#include "dispatch.h"
#include "dispatch_reply.h"
#include "function_table.h"
#include "handler_contract.h"
#include "inquiry.h"
#include "lock_matrix.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "slot_access.h"
#include "sysinfo_access.h"

namespace {

constexpr uint16_t FUNC_PRESET1_RECALL = 26;
constexpr uint16_t FUNC_PANTILT_STOP = 162;
constexpr uint16_t FUNC_PELCOD_STOP = 238;
constexpr uint16_t FUNC_AES_ON = 274;  // acknowledged and completed with 255 (see rules)
constexpr uint8_t SOCKET_NONE_SERIAL = 2;
constexpr uint8_t SOCKET_NONE_OSD = 1;

struct Choice {
  int index;            // chosen socket index, or -1
  uint8_t refuse_code;  // when index is -1
  uint8_t refuse_socket;
};

bool slot_free(const CmdSlot *slot) {
  return SlotGet(slot, SLOT_BUSY) == 0;
}

Choice choose_socket(const FuncCmdMsg &rec, CmdSlot *table, int count) {
  if (rec.source == SRC_OSD) {
    if (slot_free(&table[0])) return {0, 0, 0};
    return {-1, REPLY_BUFFER_FULL, SOCKET_NONE_OSD};
  }
  if (rec.source == SRC_IR && rec.func_id != FUNC_PRESET1_RECALL) {
    // The remote picks its socket: 0 -> socket 1, 1 -> socket 2; a stop with selector 0 goes to
    // socket 2 so that it can run beside a move in socket 1.
    uint16_t selector = rec.ir_socket;
    if (selector > 1) return {-1, REPLY_NOT_EXECUTABLE, 0};
    int index = selector;
    if (rec.func_id == FUNC_PANTILT_STOP && selector == 0) index = 1;
    if (slot_free(&table[index])) return {index, 0, 0};
    return {-1, REPLY_BUFFER_FULL, SOCKET_NONE_SERIAL};
  }
  for (int i = 0; i < count; ++i) {
    if (slot_free(&table[i])) return {i, 0, 0};
  }
  return {-1, REPLY_BUFFER_FULL, SOCKET_NONE_SERIAL};
}

void fill_slot(CmdSlot *slot, const FuncCmdMsg &rec, uint8_t index) {
  CmdSlot image;
  memset(&image, 0, sizeof image);
  image.cmd = rec;
  image.socket = index;
  image.from_dispatcher = 1;
  image.busy = 1;
  SlotStoreImage(slot, image);
}

InquiryService g_inquiry_service = nullptr;

// The pause after each record sets how many records per second the main loop takes. A normal
// thread's timer slack (50 us by default) would lengthen every pause by up to that much, so the
// thread that runs the loop asks for exact expiry once.
void exact_main_loop_pause() {
  static thread_local bool exact = false;
  if (exact) return;
  exact = true;
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace

void Dispatch_SetInquiryService(InquiryService service) {
  __atomic_store_n(&g_inquiry_service, service, __ATOMIC_RELEASE);
}

void Orvane_Msg_Get() {
  FuncCmdMsg rec;
  if (OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &rec, MSGSIZE_FUNC_CMD) != 1) return;
  if (rec.kind == KIND_INQUIRY) {
    InquiryService service = __atomic_load_n(&g_inquiry_service, __ATOMIC_ACQUIRE);
    if (service != nullptr) {
      service(&rec);
    } else {
      CAM_LOG("inquiry %u dropped: no inquiry service", static_cast<unsigned>(rec.func_id));
    }
  } else {
    rec.ack_state = ACK_STATE_UNSET;
    SendCmdToTable(&rec);
  }
  exact_main_loop_pause();
  OS_msleep(2);
}

void SendCmdToTable(FuncCmdMsg *record) {
  FuncCmdMsg &rec = *record;
  if (SysInfoGet(SYSINFO_OFF(system_ready)) == 0) return;  // not ready: dropped, no reply
  const uint16_t column = GetMachineStatus();
  const uint16_t func_id = rec.func_id;

  if (func_id == FUNC_CANCEL) {
    Dispatch_Cancel(record);
    return;
  }
  if (func_id == FUNC_CLEAR_ALL) {
    Dispatch_ClearAll(record);
    return;
  }
  if (func_id >= FUNC_ID_COUNT) {
    // Refused rather than acknowledged: nothing would ever complete it.
    Dispatch_Reply(rec, ReplyKind::kAcknowledge, 0, REPLY_NOT_EXECUTABLE);
    return;
  }
  int count = 0;
  CmdSlot *table = Dispatch_SourceSlots(rec.source, &count);
  if (table == nullptr) {
    CAM_LOG("command %u from unknown source %u dropped", static_cast<unsigned>(func_id),
            static_cast<unsigned>(rec.source));
    return;
  }

  uint8_t code;
  uint8_t socket;
  OSMutexLock(&function_table_send_mutex);
  Choice choice = choose_socket(rec, table, count);
  if (choice.index < 0) {
    code = choice.refuse_code;
    socket = choice.refuse_socket;
  } else {
    socket = static_cast<uint8_t>(choice.index);
    code = REPLY_ACK;
    if (Dispatch_Cell(func_id, column) == nullptr) {
      code = REPLY_NOT_EXECUTABLE;
    } else if (CheckFunctionTableLocakState(func_id) == 0) {
      // A Pelco-D stop from the serial port goes into socket 2 even while it is locked.
      bool serial = rec.source == SRC_SERIAL_VISCA || rec.source == SRC_SERIAL_NOREPLY;
      if (func_id == FUNC_PELCOD_STOP && serial) {
        socket = 1;
        if (!slot_free(&table[1])) {
          code = REPLY_BUFFER_FULL;
          socket = SOCKET_NONE_SERIAL;
        }
      } else {
        code = REPLY_NOT_EXECUTABLE;
      }
    }
    if (code == REPLY_ACK) {
      uint8_t state = SetFucntionAckState(column, record);
      if (state == ACK_STATE_SYNTAX) {
        code = REPLY_SYNTAX_ERROR;
      } else if (state != ACK_STATE_ACCEPT) {
        code = REPLY_NOT_EXECUTABLE;
      }
    }
    if (code == REPLY_ACK) {
      EnableTableLockStatus(func_id);
      fill_slot(&table[socket], rec, socket);
      OSFlagPost(&function_table_event_hdl, Dispatch_SourceEventMask(rec.source), 0);
      bool serial = rec.source == SRC_SERIAL_VISCA || rec.source == SRC_SERIAL_NOREPLY;
      if (func_id == FUNC_AES_ON && serial) code = REPLY_NONE;
    }
  }
  OSMutexUnlock(&function_table_send_mutex);
  Dispatch_Reply(rec, ReplyKind::kAcknowledge, socket, code);
}
