// visca_netd's threads and the routines they share: the receive loop hands messages to the
// decoder, the decoder and the answer receiver post reply records, the reply sender turns them
// into datagrams.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"
#include "visca_wire.h"

// The input mode this process always runs in: IP, so its own camera address is 1.
constexpr uint8_t NETD_INPUT_MODE_IP = 1;
extern uint8_t g_input_mode;

// Sockets (-1 until created). The server socket receives every request and sends the replies
// of the default reply mode; the unbound reply socket sends those of the joystick mode.
extern int g_visca_server_fd;
extern int g_visca_reply_fd;

// Builds the reply record for a reply code and posts it on the VISCA reply queue.
void VISCAMessage(uint8_t source, uint8_t socket, uint8_t code, const uint8_t *seq,
                  const uint8_t *client, const uint8_t *message);

// Formats camctl's inquiry answer and posts it.
void ViscaInquiryAck(uint8_t source, const FuncAckMsg &ack);

// Receives one answer of camctl for this source and dispatches it. 1 when one was handled.
int Cmd_Core_Get(uint8_t source);

// Builds and sends one reply datagram; 0 or -1.
int ParseMsg(uint8_t kind, const uint8_t *seq, const uint8_t *reply, int length,
             const uint8_t *client);

// Sends one datagram to a client in the current reply mode; bytes sent or negative.
int SendReply(const uint8_t *data, int length, const uint8_t *client);

// Decodes one received message (source 3) and forwards it or answers it.
void VISCA_Command_Porcess(uint8_t source, const ViscaPacket &packet);

// Sends a forwarded inquiry to camctl.
void Return_VISCA_INQ_Msg(uint8_t source, int row, const ViscaPacket &packet);

// The bound on requests outstanding towards camctl (netd_flow.h): sized from the control
// queue's byte limit at start-up; an answer of camctl frees its request's place.
void NetdFlowStart();
void NetdFlowAnswered(const uint8_t *client, const uint8_t *seq);

// Events an outside sender can cause at any rate; each is logged through NetdLogAllowed.
enum NetdLogCause {
  NETD_LOG_BAD_TERMINATOR,
  NETD_LOG_BAD_LENGTH,
  NETD_LOG_UNSUPPORTED,
  NETD_LOG_READ_ERROR,
  NETD_LOG_SEND_ERROR,
  NETD_LOG_CAUSE_COUNT
};
// True when this event of the cause may be logged now (netd_log_limit.h); logs the count of the
// events held back when a new interval begins. what names the cause in that line.
bool NetdLogAllowed(NetdLogCause cause, const char *what);

// Task entries of the task table.
void *IP_Core_Rx_Task(void *arg);
void *IP_Feedback_Task(void *arg);

// Start-up and the receive loop; returns the process's exit status.
int NetdMain();
