// Decoding one VISCA message into a command record for camctl or a reply made here. Pure: the
// shared state the decision depends on comes in as a snapshot, and the writes it asks for
// (camera address, module busy) come back in the result for the caller to apply.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"
#include "visca_wire.h"

// Reply codes the server makes itself, beside camctl's ReplyCode values.
enum ViscaReplyCode : uint8_t {
  VREPLY_ACK = 1,
  VREPLY_COMPLETION = 2,
  VREPLY_ADDRESS_SET = 3,
  VREPLY_CLEAR_BROADCAST = 4,
  VREPLY_CLEAR_ADDRESSED = 5,
  VREPLY_CANCELED = 6,
  VREPLY_NO_SOCKET = 7,
  VREPLY_NOT_EXECUTABLE = 8,
  VREPLY_BUFFER_FULL = 9,
  VREPLY_SYNTAX_ERROR = 10,
  VREPLY_INQUIRY = 11,
  VREPLY_READY = 12,
  VREPLY_NOT_READY = 13,
  VREPLY_NETWORK_CHANGE = 14,
  VREPLY_UPGRADE_STATE = 15,
  VREPLY_SERIAL_EXPOSURE = 16,
  VREPLY_SERIAL_WB = 17,
  VREPLY_PASSTHRU_CM = 119,
  VREPLY_PASSTHRU_DEBUG = 120,
  VREPLY_NONE = 255,
};

// Socket index of the replies made here: y = index + 1 in 90 6y 41 FF.
constexpr uint8_t VISCA_SOCKET_REFUSED = 0;    // unsupported or refused rows, bad cancel
constexpr uint8_t VISCA_SOCKET_NOT_READY = 1;  // not-ready refusals, bad address set

// The shared state one decision reads.
struct ViscaDecodeState {
  bool sysinfo_attached;
  uint8_t system_ready;
  uint8_t upgrade_state;
  bool lastmem_attached;
  uint8_t visca_id;  // 0 = the camera address follows Address Set
};

enum ViscaOutcome : uint8_t {
  VISCA_OUT_DROP,     // not decoded: the address byte is neither 0x81 nor 0x88
  VISCA_OUT_REPLY,    // answered here with reply_code and socket
  VISCA_OUT_FORWARD,  // cmd goes to camctl, which answers
  VISCA_OUT_SILENT,   // matched, nothing is sent and no reply is made
};

struct ViscaDecodeResult {
  ViscaOutcome outcome;
  bool inquiry;
  int row;  // matched row of the table searched, -1 when none fits
  uint8_t reply_code;
  uint8_t socket;
  FuncCmdMsg cmd;
  int set_visca_address;  // -1 = leave; else the new SystemInfoRecord visca_address
  int set_module_busy;    // -1 = leave; else the new SystemInfoRecord module_busy
  bool unsupported;       // row without a FuncId: the caller logs it
};

// True when the control process executes commands.
bool ViscaIsReady(const ViscaDecodeState &state);

// Decodes one message from the given source (3 = VISCA over IP).
void ViscaDecode(uint8_t source, const ViscaPacket &packet, const ViscaDecodeState &state,
                 ViscaDecodeResult *result);

// Maps a matched command row: fills result->cmd and the side effects and returns the reply
// word (high byte socket index, low byte reply code; 255 = forwarded, camctl answers).
uint16_t VISCA_Code_Parse(uint8_t source, int row, const ViscaPacket &packet,
                          const ViscaDecodeState &state, ViscaDecodeResult *result);

// The forwarded inquiry record: kind 9, inquiry number, parameters, sequence, client.
void ViscaBuildInquiryCmd(uint8_t source, int row, const ViscaPacket &packet, FuncCmdMsg *cmd);
