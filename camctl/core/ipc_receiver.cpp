// The report receiver: reports of the camera-module bridge become slot states and event flags.
#include <string.h>

#include "camctl_locks.h"
#include "dispatch.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "slot_access.h"

namespace {

// Byte offsets within a camera-module report.
constexpr size_t REPORT_SOURCE = 0;
constexpr size_t REPORT_SOCKET = 4;
constexpr size_t REPORT_VALUE = 5;
constexpr size_t REPORT_KIND = 7;
constexpr uint32_t kReceiveRetryMs = 1;

OSMutex g_inquiry_answer_mutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

// Written and read only under g_inquiry_answer_mutex in this file, so a reader gets one whole
// report.
uint8_t gCm_inquiry_msg[CM_REPORT_SIZE];

void CmInquiryAnswerGet(uint8_t out[CM_REPORT_SIZE]) {
  OSMutexLock(&g_inquiry_answer_mutex);
  memcpy(out, gCm_inquiry_msg, CM_REPORT_SIZE);
  OSMutexUnlock(&g_inquiry_answer_mutex);
}

void Dispatch_HandleCmReport(const uint8_t report[CM_REPORT_SIZE]) {
  const uint8_t source = report[REPORT_SOURCE];
  const uint8_t socket = report[REPORT_SOCKET];
  if (socket == CM_REPORT_INQUIRY_SOCKET) {
    OSMutexLock(&g_inquiry_answer_mutex);
    memcpy(gCm_inquiry_msg, report, CM_REPORT_SIZE);
    OSMutexUnlock(&g_inquiry_answer_mutex);
    // The copy is stored before bit 0 is posted, so the waiter reads the new answer.
    OSFlagPost(&function_table_inquiry_hdl, 1u << 0, 0);
    return;
  }
  // Only sockets 0 and 1 exist per source; other values are logged and dropped.
  if (socket > 1) {
    CAM_LOG("camera-module report for socket %u ignored", static_cast<unsigned>(socket));
    return;
  }
  switch (report[REPORT_KIND]) {
    case CM_REPORT_KIND_BUFFER: {
      // Sources 1..8 and 10 have slots; source 9 shares the UVC table but is not reported.
      if (source == SRC_UVC_NOREPLY || source == 0 || (source > SRC_UVC && source != SRC_SYSTEM)) {
        return;
      }
      int count = 0;
      CmdSlot *table = Dispatch_SourceSlots(source, &count);
      // A socket beyond the table, such as socket 1 of the one-slot OSD, is dropped.
      if (table == nullptr || socket >= count) return;
      SlotSet(&table[socket], SLOT_CM_STATE, report[REPORT_VALUE]);
      break;
    }
    case CM_REPORT_KIND_COMPLETION:
      // Completion posts the source's state bit without looking at the slot.
      OSFlagPost(&function_table_state_hdl, Dispatch_CompletionBit(source, socket), 0);
      break;
    default:
      break;
  }
}

void *IPC_Receiver_Task(void *) {
  uint8_t report[CM_REPORT_SIZE];
  for (;;) {
    // Anything other than a good receive is retried after a short sleep; the loop never exits.
    if (OrvaneMsgGet_Serve(MSGKEY_CM_REPORT, 0, report, CM_REPORT_SIZE) == 1) {
      Dispatch_HandleCmReport(report);
    } else {
      OS_msleep(kReceiveRetryMs);  // interrupted, or nothing usable: do not spin
    }
  }
  return nullptr;
}
