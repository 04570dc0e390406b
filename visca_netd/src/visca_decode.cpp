// VISCA message decoding: address, table, first fit, readiness gate and the rows with handling
// of their own.
#include "visca_decode.h"

#include <string.h>

#include "visca_tables.h"

namespace {

constexpr uint8_t kOwnAddressByte = 0x81;
constexpr uint8_t kBroadcastAddressByte = 0x88;
constexpr uint8_t kInquiryByte = 0x09;
constexpr uint8_t kZoomFocusExtraParam = 5;  // ninth parameter of the 13-byte zoom/focus form
constexpr uint8_t kUpgradeBusyOn = 0x7E;

// Packs the socket index into the high byte and the reply code into the low byte. For example,
// ReplyWord(1, 8) is 0x0108, which ViscaDecode splits back into socket 1 and code 8.
constexpr uint16_t ReplyWord(uint8_t socket, uint8_t code) {
  return static_cast<uint16_t>(socket << 8 | code);
}

void FillCommon(uint8_t source, uint8_t kind, const ViscaPacket &packet, FuncCmdMsg *cmd) {
  // Zeroing first leaves every parameter byte past the extracted ones, and every unset field, at
  // 0.
  memset(cmd, 0, sizeof(*cmd));
  cmd->source = source;
  cmd->kind = kind;
  memcpy(&cmd->seq, packet.seq, sizeof(cmd->seq));
  memcpy(cmd->client, packet.client, sizeof(cmd->client));
}

}  // namespace

bool ViscaIsReady(const ViscaDecodeState &state) {
  // Needs the system info segment attached, upgrade_state other than 1 and system_ready exactly 1;
  // any other system_ready value counts as not ready.
  return state.sysinfo_attached && state.upgrade_state != 1 && state.system_ready == 1;
}

void ViscaBuildInquiryCmd(uint8_t source, int row, const ViscaPacket &packet, FuncCmdMsg *cmd) {
  FillCommon(source, KIND_INQUIRY, packet, cmd);
  cmd->func_id = static_cast<uint16_t>(row);
  // row indexes CAM_INQ_TABLE directly, so it must be a position returned by ViscaFindInquiryRow.
  ViscaExtractParams(CAM_INQ_TABLE[row].pattern, packet.message, cmd->param);
}

uint16_t VISCA_Code_Parse(uint8_t source, int row, const ViscaPacket &packet,
                          const ViscaDecodeState &state, ViscaDecodeResult *result) {
  FuncCmdMsg *cmd = &result->cmd;
  const ViscaCmdRow &entry = CAM_TABLE[row];
  FillCommon(source, KIND_COMMAND, packet, cmd);
  cmd->link_cmd = static_cast<uint16_t>(row);
  // The low nibble of the address byte: 1 for 0x81, 8 for the broadcast 0x88.
  cmd->address = packet.message[0] & 0x0F;
  const int nparams = ViscaExtractParams(entry.pattern, packet.message, cmd->param);
  cmd->func_id = entry.func_id;

  switch (row) {
    case CAM_ROW_ADDRESS_SET: {
      const uint8_t p = cmd->param[0];
      // param[0] is the first wildcard byte of the row; 0 or anything above 7 is refused on socket
      // 1, which builds 90 62 41 FF.
      if (p < 1 || p > 7) return ReplyWord(VISCA_SOCKET_NOT_READY, VREPLY_NOT_EXECUTABLE);
      // A fixed camera id keeps the address; the IP side always answers as address 1.
      if (!state.lastmem_attached || state.visca_id == 0) result->set_visca_address = p;
      // The Address Set reply is made whether or not the address was stored.
      return ReplyWord(0, VREPLY_ADDRESS_SET);
    }
    case CAM_ROW_CANCEL: {
      const uint8_t b1 = packet.message[1];
      if (b1 != 0x21 && b1 != 0x22) return ReplyWord(VISCA_SOCKET_REFUSED, VREPLY_NOT_EXECUTABLE);
      // 0x21 becomes socket 1 and 0x22 becomes socket 2; any other second byte is refused on
      // socket 0.
      cmd->param[0] = static_cast<uint8_t>(b1 - 0x20);
      break;
    }
    case CAM_ROW_POWER_ON:
    case CAM_ROW_POWER_STANDBY:
      cmd->param[0] = row == CAM_ROW_POWER_ON ? 1 : 0;
      break;
    case CAM_ROW_ZOOM_FOCUS_13:
      // Appends one value after the extracted parameters. With eight wildcards it lands in
      // param[8], the ninth.
      cmd->param[nparams] = kZoomFocusExtraParam;
      break;
    case CAM_ROW_UPGRADE_ENTER:
      // Only 0x7E sets busy and only 0 clears it; any other value leaves module_busy alone, and
      // the command is still forwarded.
      if (cmd->param[0] == kUpgradeBusyOn) result->set_module_busy = 1;
      if (cmd->param[0] == 0) result->set_module_busy = 0;
      break;
    case CAM_ROW_OPTICAL_ZOOM_SET:
    case CAM_ROW_MODEL_NAME_SET:
    case CAM_ROW_RESOLUTION_LIMIT_SET:
    case CAM_ROW_SERIAL_NUMBER_SET:
    case CAM_ROW_MODEL_INDEX_SET:
      // These writes need a protected state that is never on in this server.
      return ReplyWord(VISCA_SOCKET_REFUSED, VREPLY_NOT_EXECUTABLE);
    case CAM_ROW_SILENT_99:
    case CAM_ROW_SILENT_BBDD:
      // Returns before the forward outcome is set; the returned word is ignored because the
      // outcome is no longer REPLY.
      result->outcome = VISCA_OUT_SILENT;
      return ReplyWord(0, VREPLY_NONE);
    default:
      // Any other row without a FuncId is refused and flagged for logging; rows that have one fall
      // through to forwarding.
      if (entry.func_id == VISCA_NO_FUNC) {
        result->unsupported = true;
        return ReplyWord(VISCA_SOCKET_REFUSED, VREPLY_NOT_EXECUTABLE);
      }
      break;
  }
  // Reached by every row that breaks out of the switch. Because the outcome is FORWARD,
  // ViscaDecode does not copy the returned word.
  result->outcome = VISCA_OUT_FORWARD;
  return ReplyWord(0, VREPLY_NONE);
}

void ViscaDecode(uint8_t source, const ViscaPacket &packet, const ViscaDecodeState &state,
                 ViscaDecodeResult *result) {
  // Defaults are: drop, no row, no shared writes. A bad length or a foreign address byte returns
  // with outcome DROP and nothing to send.
  memset(result, 0, sizeof(*result));
  result->row = -1;
  result->set_visca_address = -1;
  result->set_module_busy = -1;
  result->outcome = VISCA_OUT_DROP;
  const int n = packet.length;
  if (n < 1 || n > VISCA_MSG_MAX) return;
  const uint8_t addr = packet.message[0];
  if (addr != kOwnAddressByte && addr != kBroadcastAddressByte) return;

  // From here on every path answers, at least with a syntax error.
  result->outcome = VISCA_OUT_REPLY;
  // A one-byte message is never an inquiry; it goes to the command table, where no pattern shorter
  // than 3 bytes fits.
  result->inquiry = n >= 2 && packet.message[1] == kInquiryByte;
  result->row = result->inquiry ? ViscaFindInquiryRow(packet.message, n)
                                : ViscaFindCommandRow(packet.message, n);
  if (result->row < 0) {
    // An unmatched message keeps socket 0 from the memset; the syntax error reply is 90 60 02 FF.
    result->reply_code = VREPLY_SYNTAX_ERROR;
    return;
  }
  const bool ready = ViscaIsReady(state);
  const int row = result->row;

  if (result->inquiry) {
    // The ready and upgrade inquiries are answered here even when not ready; every other inquiry
    // needs readiness to be forwarded.
    if (row == INQ_ROW_READY) {
      result->reply_code = ready ? VREPLY_READY : VREPLY_NOT_READY;
    } else if (row == INQ_ROW_UPGRADE) {
      result->reply_code = VREPLY_UPGRADE_STATE;
    } else if (ready) {
      ViscaBuildInquiryCmd(source, row, packet, &result->cmd);
      result->outcome = VISCA_OUT_FORWARD;
    } else {
      result->reply_code = VREPLY_NOT_EXECUTABLE;
      result->socket = VISCA_SOCKET_NOT_READY;
    }
    return;
  }

  // When not ready, only Address Set, upgrade entry and reboot still reach VISCA_Code_Parse.
  if (!ready && row != CAM_ROW_ADDRESS_SET && row != CAM_ROW_UPGRADE_ENTER &&
      row != CAM_ROW_REBOOT) {
    result->reply_code = VREPLY_NOT_EXECUTABLE;
    result->socket = VISCA_SOCKET_NOT_READY;
    return;
  }
  const uint16_t word = VISCA_Code_Parse(source, row, packet, state, result);
  // Only REPLY outcomes take the word; for example, 0x0108 gives socket 1 and code 8.
  if (result->outcome == VISCA_OUT_REPLY) {
    result->reply_code = static_cast<uint8_t>(word & 0xFF);
    result->socket = static_cast<uint8_t>(word >> 8);
  }
}
