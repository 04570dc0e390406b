// Command sources and stand-ins of a camera sandbox, as the system tests of the menu, power and
// identity areas use them: a network-services command (source 4) on the control queue with its
// replies, infrared keys pressed through the infrared-remote stand-in, and the records the
// stand-ins keep (monotonic stamps).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "peer_control.h"
#include "sandbox_client.h"

namespace peer_test {

constexpr int kReplyMs = 5000;
constexpr const char *kIrSocket = "/tmp/ir_sim.sock";
constexpr const char *kSerialSocket = "/tmp/serial_sim.sock";

struct NetReplies {
  int ack = -1;         // reply code of the acknowledgement, -1: none within the bound
  int completion = -1;  // reply code of the completion (only asked for after an acknowledgement)
};

// Sends FuncId func from the network services (source 4) with the parameter bytes and waits for
// the acknowledgement and, when it is one (1), for the completion (completion_ms).
NetReplies NetCommand(const camsim::Sandbox &sb, uint16_t func, const std::vector<uint8_t> &params,
                      int completion_ms = kReplyMs);

// Presses a key of the infrared remote (FuncId, socket selector, parameter bytes); true when the
// stand-in sent it.
bool IrKey(const camsim::Sandbox &sb, uint16_t func, uint16_t selector,
           const std::vector<uint8_t> &params = {});

// Records of a stand-in's control socket (inside path), from index from on.
std::vector<PeerRecordLine> Records(const camsim::Sandbox &sb, const char *socket, size_t from = 0);
// Texts of the records that begin with prefix.
std::vector<std::string> RecordTexts(const camsim::Sandbox &sb, const char *socket,
                                     const std::string &prefix, size_t from = 0);
// Waits (bounded) until a record beginning with prefix is there; its text, or "".
std::string WaitRecord(const camsim::Sandbox &sb, const char *socket, const std::string &prefix,
                       size_t from, int timeout_ms);

// Menu operations the image-processor stand-in logged after mark ("op N args ...").
std::vector<std::string> MenuOps(const camsim::Sandbox &sb, size_t mark);
// Waits (bounded) until at least n operations are logged after mark.
std::vector<std::string> WaitMenuOps(const camsim::Sandbox &sb, size_t mark, size_t n,
                                     int timeout_ms = kReplyMs);

// The whole file under the flash (e.g. "setting_A/LastMem.bin").
std::vector<uint8_t> FlashFile(const camsim::Sandbox &sb, const std::string &relative);
// Waits (bounded) until the flash file has byte value at offset.
bool WaitFlashByte(const camsim::Sandbox &sb, const std::string &relative, size_t offset,
                   uint8_t value, int timeout_ms);

}  // namespace peer_test
