/*
 * Helpers that drive a camera sandbox from outside and read back what its peers did. NetCommand
 * sends a zeroed command message as from the network services on the control queue and reads the
 * acknowledgement and completion from that queue. IrKey and Records exchange text lines with a
 * peer's control socket, MenuOps scans the isp_sim log and FlashFile reads files under the flash.
 * The Wait helpers poll their readers every kPollMs until a match or their bound.
 */
#include "peer_sources.h"

#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "runtime/cmd_record.h"
#include "runtime/msgq.h"

namespace peer_test {

namespace {
constexpr uint32_t kControlQueue = 0x12345678;
constexpr int kPollMs = 20;
}  // namespace

NetReplies NetCommand(const camsim::Sandbox &sb, uint16_t func, const std::vector<uint8_t> &params,
                      int completion_ms) {
  FuncCmdMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.source = SRC_NETWORK;
  msg.kind = KIND_COMMAND;
  msg.func_id = func;
  msg.address = 1;
  // Parameters beyond 16 bytes are dropped: 20 given bytes send the first 16, and the memset
  // leaves unused ones 0.
  memcpy(msg.param, params.data(), params.size() < 16 ? params.size() : 16);
  const auto *p = reinterpret_cast<const uint8_t *>(&msg);
  NetReplies r;
  if (!sb.QueueSend(kControlQueue, MSGTYPE_CTRL_CMD, std::vector<uint8_t>(p, p + sizeof msg)))
    return r;
  std::vector<uint8_t> ack;
  // Acknowledgement and completion share one message type, so the first reply is the
  // acknowledgement and a second is awaited only after REPLY_ACK; a missing or wrongly sized reply
  // leaves its field at -1.
  if (!sb.QueueReceive(kControlQueue, MSGTYPE_CTRL_ACK_NET, sizeof(FuncAckMsg), &ack, kReplyMs) ||
      ack.size() != sizeof(FuncAckMsg))
    return r;
  r.ack = ack[offsetof(FuncAckMsg, reply)];
  if (r.ack != REPLY_ACK) return r;
  std::vector<uint8_t> done;
  if (sb.QueueReceive(kControlQueue, MSGTYPE_CTRL_ACK_NET, sizeof(FuncAckMsg), &done,
                      completion_ms) &&
      done.size() == sizeof(FuncAckMsg))
    r.completion = done[offsetof(FuncAckMsg, reply)];
  return r;
}

bool IrKey(const camsim::Sandbox &sb, uint16_t func, uint16_t selector,
           const std::vector<uint8_t> &params) {
  // For func 5, selector 2 and params {1, 7} the line is "key 5 2 1 7"; success means the reply
  // starts with "ok ".
  std::string line = "key " + std::to_string(func) + " " + std::to_string(selector);
  for (uint8_t b : params) line += " " + std::to_string(b);
  return PeerControl(sb.HostPath(kIrSocket), line).rfind("ok ", 0) == 0;
}

std::vector<PeerRecordLine> Records(const camsim::Sandbox &sb, const char *socket, size_t from) {
  return PeerParseRecords(PeerControl(sb.HostPath(socket), "records " + std::to_string(from)));
}

std::vector<std::string> RecordTexts(const camsim::Sandbox &sb, const char *socket,
                                     const std::string &prefix, size_t from) {
  std::vector<std::string> out;
  for (const PeerRecordLine &r : Records(sb, socket, from)) {
    if (r.text.rfind(prefix, 0) == 0) out.push_back(r.text);
  }
  return out;
}

std::string WaitRecord(const camsim::Sandbox &sb, const char *socket, const std::string &prefix,
                       size_t from, int timeout_ms) {
  // With <= the reader runs timeout_ms/20 + 1 times, so a zero timeout still checks once.
  for (int waited = 0; waited <= timeout_ms; waited += kPollMs) {
    const std::vector<std::string> found = RecordTexts(sb, socket, prefix, from);
    if (!found.empty()) return found.front();
    usleep(kPollMs * 1000);
  }
  return "";
}

std::vector<std::string> MenuOps(const camsim::Sandbox &sb, size_t mark) {
  std::vector<std::string> ops;
  const std::string log = sb.ReadLog("isp_sim");
  // A mark past the log's end gives no operations.
  if (mark > log.size()) return ops;
  constexpr char kLine[] = "menu class 1 ";
  size_t at = mark;
  // The text may sit anywhere in a line; a line without its newline yet ends the scan, and each
  // next search starts at the newline just found.
  while ((at = log.find(kLine, at)) != std::string::npos) {
    const size_t end = log.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    ops.push_back(log.substr(at + strlen(kLine), end - at - strlen(kLine)));
    at = end;
  }
  return ops;
}

std::vector<std::string> WaitMenuOps(const camsim::Sandbox &sb, size_t mark, size_t n,
                                     int timeout_ms) {
  std::vector<std::string> ops = MenuOps(sb, mark);
  for (int waited = 0; ops.size() < n && waited < timeout_ms; waited += kPollMs) {
    usleep(kPollMs * 1000);
    ops = MenuOps(sb, mark);
  }
  return ops;
}

std::vector<uint8_t> FlashFile(const camsim::Sandbox &sb, const std::string &relative) {
  // A missing file gives an empty vector.
  std::ifstream in(sb.FlashPath(relative), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

bool WaitFlashByte(const camsim::Sandbox &sb, const std::string &relative, size_t offset,
                   uint8_t value, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += kPollMs) {
    const std::vector<uint8_t> b = FlashFile(sb, relative);
    if (b.size() > offset && b[offset] == value) return true;
    usleep(kPollMs * 1000);
  }
  return false;
}

}  // namespace peer_test
