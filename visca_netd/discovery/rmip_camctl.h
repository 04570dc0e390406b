// The discovery task's exchanges with camctl: command records (source 4) on the control queue,
// answered with message type 5. The queue operations are reached through a small link so that
// the acknowledgement logic can be tested without queues.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// Longest wait for each answer of camctl. camctl answers at once when it accepts or refuses and
// completes these settings promptly; an answer that never comes must not stop the task.
constexpr uint32_t RMIP_ANSWER_WAIT_MS = 2000;
constexpr int RMIP_SEND_ATTEMPTS = 3;
constexpr uint16_t RMIP_SEND_FAILED = 0xFFFF;

struct RmipCamctlLink {
  // 1 when the record was queued.
  int (*send)(void *ctx, const FuncCmdMsg &cmd);
  // 1 when an answer arrived within ms.
  int (*receive)(void *ctx, FuncAckMsg *ack, uint32_t ms);
  void *ctx;
};

// The control queue (key 0x12345678): type 1 out, type 5 in.
RmipCamctlLink RmipQueueLink();

// Sends a command and waits for its acknowledgement (byte 7 = 1) and completion (byte 7 = 2).
// Up to three attempts; 0 on completion, 0xFFFF (with the error line) after the third failure.
uint16_t Send_Cmd_From_NET_Wait_Ack(const RmipCamctlLink &link, const FuncCmdMsg &cmd);

// Sends an inquiry and copies the four answer bytes 9..12 of its answer. 0 or -1.
int Send_VISCA_InqiryCmd_from_NET(const RmipCamctlLink &link, uint16_t inquiry, uint8_t answer[4]);

// DHCP on (flag 1) or off (any other flag): FuncId 279 with parameter 2 or 3.
uint16_t setDHCPOn_IP(const RmipCamctlLink &link, int flag);

// FuncId 253 with the name's characters as parameters, only for a name of 1 to 8 characters;
// returns 0xFFFF without sending anything otherwise.
uint16_t Update_CamName(const RmipCamctlLink &link, const char *name);
