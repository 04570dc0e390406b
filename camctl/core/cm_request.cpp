// Requests the camera module puts into its frames (CM_CMD_Buff): stored by the receive handler,
// performed by task 32 every 16 ms, entry 0 first.
#include <string.h>

#include "board/errcode.h"
#include "camctl_locks.h"
#include "cm_link.h"
#include "cm_link_internal.h"
#include "isp_link.h"
#include "runtime/log.h"

namespace {

// An entry is free while its byte 0, the request kind, is 0, so at most two requests wait, and a
// request of kind 0 could not be told apart from a free entry.
constexpr int kEntries = 2;
constexpr uint8_t kKindError = 1;
constexpr uint8_t kKindAfFrame = 2;
constexpr uint8_t kKindStream = 3;
constexpr uint8_t kErrModuleA = 6;
constexpr uint8_t kErrModuleB = 7;
constexpr uint8_t kStreamCmdGroup = 12;

uint8_t CM_CMD_Buff[kEntries][CM_REQUEST_SIZE];
OSMutex g_buff_mutex = PTHREAD_MUTEX_INITIALIZER;

// Reads word number index as little-endian 32 bits: bytes 01 00 00 00 give 1.
uint32_t Word(const uint8_t *data, int index) {
  const uint8_t *p = data + 4 * index;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

int CM_CMD_Add(const uint8_t *request) {
  OSMutexLock(&g_buff_mutex);
  // Scanning in order fills entry 0 before entry 1; the mutex keeps Take from reading an entry
  // while it is being copied.
  for (auto &entry : CM_CMD_Buff) {
    if (entry[0] == 0) {
      memcpy(entry, request, CM_REQUEST_SIZE);
      OSMutexUnlock(&g_buff_mutex);
      return 1;
    }
  }
  OSMutexUnlock(&g_buff_mutex);
  CAM_LOG("camera-module request kind %u dropped: both request entries are occupied",
          static_cast<unsigned>(request[0]));
  return 0;
}

int CM_CMD_Take(uint8_t *out) {
  OSMutexLock(&g_buff_mutex);
  for (auto &entry : CM_CMD_Buff) {
    if (entry[0] != 0) {
      memcpy(out, entry, CM_REQUEST_SIZE);
      // Clearing the kind byte is what frees the entry for the next Add.
      entry[0] = 0;
      OSMutexUnlock(&g_buff_mutex);
      return 1;
    }
  }
  OSMutexUnlock(&g_buff_mutex);
  return 0;
}

void CM_CMD_Perform(const uint8_t *request) {
  const uint8_t *data = request + 1;
  switch (request[0]) {
    case kKindError:
      if (Word(data, 0) == 1) CmLink_Hooks().error_add(kErrModuleA);
      if (Word(data, 1) == 1) CmLink_Hooks().error_add(kErrModuleB);
      break;
    case kKindAfFrame:
      SendOSD_AF_Draw(Word(data, 0), Word(data, 1), Word(data, 2));
      break;
    case kKindStream: {
      CmdSlot slot;
      memset(&slot, 0, sizeof slot);
      // The value is read low byte first and split into four nibbles, highest first: 0x1234 gives
      // param[2..5] = 1, 2, 3, 4.
      const uint16_t value = static_cast<uint16_t>(data[0] | data[1] << 8);
      slot.cmd.param[0] = kStreamCmdGroup;
      slot.cmd.param[1] = 1;
      for (int i = 0; i < 4; ++i) slot.cmd.param[2 + i] = (value >> (12 - 4 * i)) & 0x0F;
      CmLink_Hooks().cmmd_ctrl(&slot);
      break;
    }
    default:
      break;
  }
}

void *CM_CMD_handle(void *) {
  uint8_t request[CM_REQUEST_SIZE];
  for (;;) {
    // At most one request is performed per 16 ms pause, so a second stored request waits one more
    // period.
    if (CM_CMD_Take(request) == 1) CM_CMD_Perform(request);
    OS_msleep(CM_HANDLE_PERIOD_MS);
  }
  return nullptr;
}
