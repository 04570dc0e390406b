// Request of camctl to the web-service process, on the web-service queue (0x20200312) as
// message type 10. Offsets count from the payload (after the native long type).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/msgq.h"

constexpr uint32_t WEB_REQ_WORD0 = 2;
constexpr uint32_t WEB_REQ_WORD1 = 10;

enum WebRequestCode : uint32_t {
  WEB_REQ_PRESET_PROFILE_LOADED = 1,  // the settings document was replaced
  WEB_REQ_RESTART_WEB = 4,            // restart the customer web service
  WEB_REQ_SYNC_NTP = 16,              // synchronise the clock with the time server
};

struct __attribute__((packed)) WebSvcRequest {
  uint32_t word0;  // 2
  uint32_t word1;  // 10
  uint32_t code;   // WebRequestCode
  uint8_t rest[MSGSIZE_WEB - 12];
};
static_assert(sizeof(WebSvcRequest) == MSGSIZE_WEB);
static_assert(MSGSIZE_WEB == 4172);
static_assert(offsetof(WebSvcRequest, word0) == 0);
static_assert(offsetof(WebSvcRequest, word1) == 4);
static_assert(offsetof(WebSvcRequest, code) == 8);
static_assert(offsetof(WebSvcRequest, rest) == 12);
