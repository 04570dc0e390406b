// System V message queues by fixed key. A message is a native long type followed by the
// payload; every size here is the payload size.
#pragma once

#include <stdint.h>

// The ten queue keys, in MsgTable order.
constexpr uint32_t MSGKEY_VISCA_REPLY = 0x14785236;  // internal to visca_netd
constexpr uint32_t MSGKEY_CONTROL = 0x12345678;      // command records, replies, module traffic
constexpr uint32_t MSGKEY_CM_REPORT = 0x45678921;    // camera-module bridge reports
constexpr uint32_t MSGKEY_UNUSED = 0x56789012;       // declared, not used
constexpr uint32_t MSGKEY_WEB = 0x20200312;          // web-service requests
constexpr uint32_t MSGKEY_IR = 0x20221110;           // infrared-remote process
constexpr uint32_t MSGKEY_PT = 0x20221114;           // pan/tilt process
constexpr uint32_t MSGKEY_ISP = 0x20230103;          // image processor
constexpr uint32_t MSGKEY_FREED = 0x20231130;        // FreeD tracking output
constexpr uint32_t MSGKEY_AI = 0x20240710;           // AI process

constexpr uint32_t ORVANE_MSG_MAX_SIZE = 4172;
// Longest wait of a send on a full queue before it fails with a log line.
constexpr uint32_t ORVANE_MSG_SEND_WAIT_MS = 3000;

struct MsgTableEntry {
  uint32_t key;
  int32_t id;  // 0 until created or opened
};

constexpr int MSG_TABLE_SIZE = 10;
extern MsgTableEntry MsgTable[MSG_TABLE_SIZE];
extern const int Msg_table_size;

int OrvaneMsgCreate(uint32_t key);  // create or open (0644)
int OrvaneMsgEnable(uint32_t key);  // open an existing queue only
// Refuses type < 1 and size > 4172; waits while the queue is full, at most
// ORVANE_MSG_SEND_WAIT_MS (a reader that stopped must not hang the sender), then fails.
int OrvaneMsgSnd(uint32_t key, long type, const void *data, uint32_t size);
// The same with its own bound on the wait for room: wait_ms = 0 tries once and fails at once on
// a full queue (errno EAGAIN), for loops that must never stall on a queue.
int OrvaneMsgSnd_Wait(uint32_t key, long type, const void *data, uint32_t size, uint32_t wait_ms);
// Blocking receive of the oldest message of this type (0 = any). Succeeds only for a message
// of exactly size bytes: a shorter one is consumed and reported as failure, a longer one
// stays queued. EINTR returns 0 so that a main loop can look at its exit flag.
int OrvaneMsgGet(uint32_t key, long type, void *buffer, uint32_t size);
int OrvaneMsgGet_NonBlocking(uint32_t key, long type, void *buffer, uint32_t size);
// For serving loops: like OrvaneMsgGet, but a message of the right type and the wrong size
// is consumed and logged instead of being left at the head of the queue.
// Returns 1 (got one), 0 (nothing usable / interrupted).
int OrvaneMsgGet_Serve(uint32_t key, long type, void *buffer, uint32_t size);
// Like OrvaneMsgGet with a bound: waits at most ms milliseconds (monotonic clock) for the
// message. For request-reply exchanges, whose answer may never come. Returns 1 or 0.
int OrvaneMsgGet_Timed(uint32_t key, long type, void *buffer, uint32_t size, uint32_t ms);
// Drains every waiting message without blocking, printing one line per message.
int OrvaneMsgClear(uint32_t key);
// The queue id recorded for a key, or -1.
int OrvaneMsgId(uint32_t key);

// ---- Message types on the control queue (0x12345678) ------------------------------------------
constexpr long MSGTYPE_CTRL_CMD = 1;           // FuncCmdMsg, 52 bytes, to camctl
constexpr long MSGTYPE_CTRL_ACK_SERIAL = 2;    // FuncAckMsg, 48, source 2
constexpr long MSGTYPE_CTRL_CM_CMD = 3;        // CmdSlot, 64, to the camera-module bridge
constexpr long MSGTYPE_CTRL_CM_INQ = 4;        // CmdSlot, 64, to the camera-module bridge
constexpr long MSGTYPE_CTRL_ACK_NET = 5;       // FuncAckMsg, source 4
constexpr long MSGTYPE_CTRL_ACK_VISCA_IP = 6;  // FuncAckMsg, source 3
constexpr long MSGTYPE_CTRL_ACK_OSD = 7;       // FuncAckMsg, source 5
constexpr long MSGTYPE_CTRL_ACK_ONVIF = 8;     // FuncAckMsg, source 6
constexpr long MSGTYPE_CTRL_ISP_REPLY = 9;     // 48, image processor -> camctl
constexpr long MSGTYPE_CTRL_FWDL_REQ = 10;     // 1 byte, to the firmware-download process
constexpr long MSGTYPE_CTRL_FWDL_ANSWER = 11;  // 1 byte
constexpr long MSGTYPE_CTRL_SERIAL_SET = 14;   // 52, to the serial-port process
constexpr long MSGTYPE_CTRL_ACK_UVC = 16;      // FuncAckMsg, source 8
constexpr long MSGTYPE_CTRL_ISP_REQ = 18;      // FuncCmdMsg layout, to the image processor

// ---- VISCA reply queue (0x14785236) -------------------------------------------------------------
constexpr long MSGTYPE_VREPLY_PASSTHRU = 247;  // 80 bytes, to the serial-port process
constexpr long MSGTYPE_VREPLY_IP = 253;        // 80 bytes, visca_netd reply sender
constexpr long MSGTYPE_VREPLY_SERIAL = 254;    // 80 bytes, to the serial-port process

// ---- Pan/tilt queue (0x20221114) ----------------------------------------------------------------
constexpr long MSGTYPE_PT_CMD = 1;  // FuncCmdMsg layout, 52
constexpr long MSGTYPE_PT_ACK = 2;  // 48
constexpr long MSGTYPE_PT_INQ = 3;  // 48

// ---- Image-processor queue (0x20230103) ---------------------------------------------------------
constexpr long MSGTYPE_ISP_TRIGGER = 1;      // 4-byte trigger code, to camctl's module sync task
constexpr long MSGTYPE_ISP_INQ_ANSWER = 2;   // 48, answer to an inquiry sent as type 3
constexpr long MSGTYPE_ISP_CMD = 3;          // 72, camctl -> image processor
constexpr long MSGTYPE_ISP_CMD_ANSWER = 4;   // 72
constexpr long MSGTYPE_ISP_CMD2 = 5;         // 72, second command channel
constexpr long MSGTYPE_ISP_CMD2_ANSWER = 6;  // 72

// ---- Other queues -------------------------------------------------------------------------------
constexpr long MSGTYPE_WEB_REQ = 10;  // 4172, camctl -> web service (0x20200312)
constexpr long MSGTYPE_IR_SET = 1;    // 52, camctl -> infrared-remote process (0x20221110)
constexpr long MSGTYPE_FREED = 1;     // 24, camctl -> FreeD output (0x20231130)
constexpr long MSGTYPE_AI_CMD = 1;    // 72, camctl -> AI process (0x20240710)

// ---- Payload sizes ------------------------------------------------------------------------------
constexpr uint32_t MSGSIZE_FUNC_CMD = 52;
constexpr uint32_t MSGSIZE_FUNC_ACK = 48;
constexpr uint32_t MSGSIZE_CMD_SLOT = 64;
constexpr uint32_t MSGSIZE_CM_REPORT = 48;
constexpr uint32_t MSGSIZE_VISCA_REPLY = 80;
constexpr uint32_t MSGSIZE_ISP = 72;
constexpr uint32_t MSGSIZE_ISP_INQ_ANSWER = 48;
constexpr uint32_t MSGSIZE_ISP_TRIGGER = 4;
constexpr uint32_t MSGSIZE_WEB = 4172;
constexpr uint32_t MSGSIZE_IR = 52;
constexpr uint32_t MSGSIZE_FREED = 24;
constexpr uint32_t MSGSIZE_AI = 72;
constexpr uint32_t MSGSIZE_FWDL = 1;
constexpr uint32_t MSGSIZE_SERIAL_SET = 52;
constexpr uint32_t MSGSIZE_PT_CMD = 52;
constexpr uint32_t MSGSIZE_PT_ACK = 48;

// ---- Traffic ------------------------------------------------------------------------------------
// Every (queue, type, payload size) the camera processes exchange. A type of 0 stands for "any":
// the camera-module reports carry the socket (or value x 256 + 1) as their type, and camctl
// answers the system source with the type it asked for.
struct MsgTraffic {
  uint32_t key;
  long type;
  uint32_t size;
};

constexpr MsgTraffic MSG_TRAFFIC[] = {
    {MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, MSGSIZE_FUNC_CMD},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_SERIAL, MSGSIZE_FUNC_ACK},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, MSGSIZE_FUNC_ACK},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_NET, MSGSIZE_FUNC_ACK},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_OSD, MSGSIZE_FUNC_ACK},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_ONVIF, MSGSIZE_FUNC_ACK},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_UVC, MSGSIZE_FUNC_ACK},
    {MSGKEY_CONTROL, 0, MSGSIZE_FUNC_ACK},  // system source: byte 1 of its command
    {MSGKEY_CONTROL, MSGTYPE_CTRL_CM_CMD, MSGSIZE_CMD_SLOT},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_CM_INQ, MSGSIZE_CMD_SLOT},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, MSGSIZE_FUNC_CMD},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, MSGSIZE_FUNC_ACK},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_SERIAL_SET, MSGSIZE_SERIAL_SET},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_FWDL_REQ, MSGSIZE_FWDL},
    {MSGKEY_CONTROL, MSGTYPE_CTRL_FWDL_ANSWER, MSGSIZE_FWDL},
    {MSGKEY_CM_REPORT, 0, MSGSIZE_CM_REPORT},
    {MSGKEY_VISCA_REPLY, MSGTYPE_VREPLY_PASSTHRU, MSGSIZE_VISCA_REPLY},
    {MSGKEY_VISCA_REPLY, MSGTYPE_VREPLY_IP, MSGSIZE_VISCA_REPLY},
    {MSGKEY_VISCA_REPLY, MSGTYPE_VREPLY_SERIAL, MSGSIZE_VISCA_REPLY},
    {MSGKEY_PT, MSGTYPE_PT_CMD, MSGSIZE_PT_CMD},
    {MSGKEY_PT, MSGTYPE_PT_ACK, MSGSIZE_PT_ACK},
    {MSGKEY_PT, MSGTYPE_PT_INQ, MSGSIZE_PT_ACK},
    {MSGKEY_ISP, MSGTYPE_ISP_TRIGGER, MSGSIZE_ISP_TRIGGER},
    {MSGKEY_ISP, MSGTYPE_ISP_INQ_ANSWER, MSGSIZE_ISP_INQ_ANSWER},
    {MSGKEY_ISP, MSGTYPE_ISP_CMD, MSGSIZE_ISP},
    {MSGKEY_ISP, MSGTYPE_ISP_CMD_ANSWER, MSGSIZE_ISP},
    {MSGKEY_ISP, MSGTYPE_ISP_CMD2, MSGSIZE_ISP},
    {MSGKEY_ISP, MSGTYPE_ISP_CMD2_ANSWER, MSGSIZE_ISP},
    {MSGKEY_WEB, MSGTYPE_WEB_REQ, MSGSIZE_WEB},
    {MSGKEY_IR, MSGTYPE_IR_SET, MSGSIZE_IR},
    {MSGKEY_FREED, MSGTYPE_FREED, MSGSIZE_FREED},
    {MSGKEY_AI, MSGTYPE_AI_CMD, MSGSIZE_AI},
};
constexpr int MSG_TRAFFIC_SIZE = sizeof(MSG_TRAFFIC) / sizeof(MSG_TRAFFIC[0]);

constexpr bool msg_traffic_fits() {
  for (const MsgTraffic &t : MSG_TRAFFIC) {
    if (t.size == 0 || t.size > ORVANE_MSG_MAX_SIZE || t.type < 0) return false;
  }
  return true;
}
static_assert(msg_traffic_fits());
