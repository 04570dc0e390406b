// A request from camctl to the web-service process: message type 10 on the web-service queue
// (0x20200312), a 4172-byte payload. The payload offsets below count from the first byte after
// the native message type; the three words are little-endian. Bytes not listed carry no meaning
// and are sent as zeros.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr long MSGTYPE_WEB_REQUEST = 10;
constexpr uint32_t WEB_REQUEST_SIZE = 4172;
constexpr uint32_t WEB_REQUEST_WORD0 = 2;
constexpr uint32_t WEB_REQUEST_WORD1 = 10;

enum WebRequestCode : uint32_t {
  WEB_REQ_SETTINGS_RELOAD = 1,  // the settings file was replaced by a loaded preset profile
  WEB_REQ_RESTART_WEB = 4,      // restart the customer web service
  WEB_REQ_SYNC_NTP = 16,        // synchronise the clock with the time server
};

struct __attribute__((packed)) WebSvcRequest {
  uint32_t word0;  // WEB_REQUEST_WORD0
  uint32_t word1;  // WEB_REQUEST_WORD1
  uint32_t code;   // WebRequestCode
  uint8_t unused[WEB_REQUEST_SIZE - 12];
};
static_assert(sizeof(WebSvcRequest) == WEB_REQUEST_SIZE);
static_assert(offsetof(WebSvcRequest, word0) == 0);
static_assert(offsetof(WebSvcRequest, word1) == 4);
static_assert(offsetof(WebSvcRequest, code) == 8);
static_assert(offsetof(WebSvcRequest, unused) == 12);

// A filled request with the given code.
inline void WebSvcRequest_Fill(WebSvcRequest *request, uint32_t code) {
  *request = WebSvcRequest{};
  request->word0 = WEB_REQUEST_WORD0;
  request->word1 = WEB_REQUEST_WORD1;
  request->code = code;
}
