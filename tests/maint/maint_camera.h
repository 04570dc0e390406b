// A camera in a sandbox with its device models and outside peers, driven as a service tool
// drives it: VISCA-over-IP commands and inquiries, command records of the network source
// (source 4) with their replies, and the records of the stand-ins.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "identity_camera.h"

namespace maint_test {

using identity_test::Bytes;

constexpr uint32_t kControlQueue = 0x12345678;
constexpr uint32_t kLastMemKey = 0x00123456;
constexpr long kNetReplyType = 5;
constexpr int kReplyMs = 10000;

struct NetReply {
  uint8_t kind = 0;  // byte 1
  uint8_t code = 0;  // byte 7
};

class MaintCameraTest : public identity_test::IdentityCameraTest {
 protected:
  // A VISCA-over-IP command; the payloads of its replies (acknowledgement, completion or error)
  // in hex, up to the first completion or error, each bounded.
  std::vector<std::string> Command(uint32_t seq, const char *visca);
  // The payload of an inquiry's answer ("no reply" when none came).
  std::string Inquiry(uint32_t seq, const char *visca);

  // A command record of the network source on the control queue.
  void NetCommand(uint16_t func_id, const Bytes &params);
  // The next reply to the network source within ms; false when none came.
  bool NetReplyWithin(NetReply *reply, int ms = kReplyMs);

  uint8_t SysByte(size_t offset);
  // Value file of a GPIO line inside the sandbox ("0" or "1").
  std::string Gpio(int line);
  // Lines of a peer's log containing text.
  int LogCount(const std::string &name, const std::string &text);
};

}  // namespace maint_test
