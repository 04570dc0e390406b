// The command record and its acknowledgement, and the command socket that carries a record
// through camctl. These are byte layouts shared with other processes: little-endian, packed,
// every offset pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum CommandSource : uint8_t {
  SRC_IR = 1,
  SRC_SERIAL_VISCA = 2,
  SRC_VISCA_IP = 3,
  SRC_NETWORK = 4,
  SRC_OSD = 5,
  SRC_ONVIF = 6,
  SRC_SERIAL_NOREPLY = 7,
  SRC_UVC = 8,
  SRC_UVC_NOREPLY = 9,
  SRC_SYSTEM = 10,
  SRC_INTERNAL = 31,
};

enum CmdKind : uint8_t {
  KIND_COMMAND = 1,
  KIND_INQUIRY = 9,
};

enum ReplyCode : uint8_t {
  REPLY_ACK = 1,
  REPLY_COMPLETION = 2,
  REPLY_CLEAR_BROADCAST = 4,
  REPLY_CLEAR_ADDRESSED = 5,
  REPLY_CANCELED = 6,
  REPLY_NO_SOCKET = 7,
  REPLY_NOT_EXECUTABLE = 8,
  REPLY_BUFFER_FULL = 9,
  REPLY_SYNTAX_ERROR = 10,
  REPLY_PASSTHRU_A = 119,
  REPLY_PASSTHRU_B = 120,
  REPLY_NONE = 255,
};

constexpr uint16_t FUNC_ID_COUNT = 441;  // FuncId 0..440
constexpr uint16_t FUNC_CLEAR_ALL = 30;
constexpr uint16_t FUNC_CANCEL = 31;
constexpr uint16_t VISCA_BROADCAST_ADDRESS = 8;

struct __attribute__((packed)) FuncCmdMsg {
  uint8_t source;      // CommandSource
  uint8_t kind;        // 1 command, 9 inquiry; source 10: reply message type
  uint8_t ack_state;   // written in the acceptance phase
  uint8_t unused3;
  uint16_t link_cmd;   // camera-module command code
  uint16_t ir_socket;  // infrared socket selector
  uint16_t func_id;
  uint16_t unused10;
  uint16_t address;    // VISCA destination address, 8 = broadcast
  uint8_t param[16];
  uint32_t seq;        // VISCA-over-IP sequence number
  uint8_t unused34[2];
  uint8_t client[16];  // VISCA-over-IP client (IPv4 socket address)
};
static_assert(sizeof(FuncCmdMsg) == 52);
static_assert(offsetof(FuncCmdMsg, kind) == 1);
static_assert(offsetof(FuncCmdMsg, ack_state) == 2);
static_assert(offsetof(FuncCmdMsg, link_cmd) == 4);
static_assert(offsetof(FuncCmdMsg, ir_socket) == 6);
static_assert(offsetof(FuncCmdMsg, func_id) == 8);
static_assert(offsetof(FuncCmdMsg, address) == 12);
static_assert(offsetof(FuncCmdMsg, param) == 14);
static_assert(offsetof(FuncCmdMsg, seq) == 30);
static_assert(offsetof(FuncCmdMsg, client) == 36);

struct __attribute__((packed)) FuncAckMsg {
  uint8_t source;
  uint8_t kind;         // byte 1 of the command answered
  uint16_t inq_id;      // inquiry replies: the inquiry's FuncId
  uint8_t socket;       // acknowledgements: 0, 1, or 2 when no socket was given
  uint8_t unused5[2];
  uint8_t reply;        // ReplyCode
  uint8_t reply_len;    // inquiry replies: length of a complete VISCA reply at answer
  uint8_t answer[16];
  uint32_t seq;         // unaligned
  uint8_t unused29[3];
  uint8_t client[16];
};
static_assert(sizeof(FuncAckMsg) == 48);
static_assert(offsetof(FuncAckMsg, inq_id) == 2);
static_assert(offsetof(FuncAckMsg, socket) == 4);
static_assert(offsetof(FuncAckMsg, reply) == 7);
static_assert(offsetof(FuncAckMsg, reply_len) == 8);
static_assert(offsetof(FuncAckMsg, answer) == 9);
static_assert(offsetof(FuncAckMsg, seq) == 25);
static_assert(offsetof(FuncAckMsg, client) == 32);

struct __attribute__((packed)) CmdSlot {
  uint8_t busy;
  uint8_t running;
  uint8_t cancel;
  uint8_t clear;
  uint8_t socket;
  uint8_t cm_state;     // camera-module buffer 1 or 2, 0 = none
  uint8_t handler_byte; // free for the handler; cleared with the slot
  uint8_t pt_busy;      // pan/tilt command in progress
  uint16_t mode;        // mode column the handler was started in
  uint16_t from_dispatcher;
  FuncCmdMsg cmd;
};
static_assert(sizeof(CmdSlot) == 64);
static_assert(offsetof(CmdSlot, mode) == 8);
static_assert(offsetof(CmdSlot, from_dispatcher) == 10);
static_assert(offsetof(CmdSlot, cmd) == 12);
static_assert(offsetof(CmdSlot, cmd) + offsetof(FuncCmdMsg, ack_state) == 14);
static_assert(offsetof(CmdSlot, cmd) + offsetof(FuncCmdMsg, func_id) == 20);
static_assert(offsetof(CmdSlot, cmd) + offsetof(FuncCmdMsg, param) == 26);
