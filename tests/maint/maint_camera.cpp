/*
 * Implements the maintenance fixture's helpers. VISCA-over-IP commands are sent and their reply
 * payloads collected as hex. Command records of the network source go onto the control queue and
 * their replies are read back. Shared-memory bytes, GPIO value files and peer logs are read inside
 * the sandbox.
 */
#include "maint_camera.h"

#include <string.h>

#include <sstream>

#include "runtime/cmd_record.h"

namespace maint_test {

std::vector<std::string> MaintCameraTest::Command(uint32_t seq, const char *visca) {
  std::vector<std::string> replies;
  if (client_ == nullptr) return replies;
  client_->SendTo(server_, netd_test::Datagram(0x0100, seq, netd_test::HexBytes(visca)));
  // At most three replies are kept. The loop stops at a timeout, at a datagram of 8 bytes or
  // fewer, or at a payload whose second byte has high nibble 5 (completion) or 6 (error). For
  // example, "90 41 FF" continues and "90 51 FF" ends it.
  for (int i = 0; i < 3; ++i) {
    Bytes b;
    if (!client_->Recv(&b, kReplyMs)) break;
    if (b.size() < 9) break;
    const Bytes payload(b.begin() + 8, b.end());
    replies.push_back(identity_test::Hex(payload));
    if ((payload[1] & 0xF0) == 0x50 || (payload[1] & 0xF0) == 0x60) break;
  }
  return replies;
}

std::string MaintCameraTest::Inquiry(uint32_t seq, const char *visca) {
  const std::string whole = Ask(seq, visca);
  // Answers shorter than the 24-character header, such as "no reply", come back unchanged.
  if (whole.size() < 24) return whole;
  return whole.substr(24);  // after the 8-byte header ("01 11 00 0N SS SS SS SS ")
}

void MaintCameraTest::NetCommand(uint16_t func_id, const Bytes &params) {
  FuncCmdMsg rec{};
  rec.source = SRC_NETWORK;
  rec.kind = KIND_COMMAND;
  rec.func_id = func_id;
  // Parameter bytes beyond the record's param field are dropped; unused ones stay zero from the
  // value-initialisation.
  for (size_t i = 0; i < params.size() && i < sizeof rec.param; ++i) rec.param[i] = params[i];
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&rec);
  std::string err;
  ASSERT_TRUE(sb_.QueueSend(kControlQueue, 1, Bytes(p, p + sizeof rec), false, &err)) << err;
}

bool MaintCameraTest::NetReplyWithin(NetReply *reply, int ms) {
  Bytes b;
  if (!sb_.QueueReceive(kControlQueue, kNetReplyType, sizeof(FuncAckMsg), &b, ms)) return false;
  if (b.size() < sizeof(FuncAckMsg)) return false;
  reply->kind = b[1];
  reply->code = b[7];
  return true;
}

uint8_t MaintCameraTest::SysByte(size_t offset) {
  Bytes b = Shm(identity_test::kSystemInfoKey, offset, 1);
  // A failed or empty read yields 0xEE.
  return b.empty() ? 0xEE : b[0];
}

std::string MaintCameraTest::Gpio(int line) {
  camsim::RunResult r =
      sb_.Run({"cat", "/sys/class/gpio/gpio" + std::to_string(line) + "/value"}, 10000);
  std::string v = r.output;
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

int MaintCameraTest::LogCount(const std::string &name, const std::string &text) {
  std::istringstream in(sb_.ReadLog(name));
  int n = 0;
  // A line counts once however often text occurs in it.
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace maint_test
