// The camera-module link: the SPI data path (3A exchange, calibration frames, the module's
// positions, status and requests), the command path through the camera-module bridge
// (SendCMCmd, CM_Inquiry), the lens-completion wait and the start-up wait for the module.
#pragma once

#include <stdint.h>

#include "runtime/cm_link.h"
#include "runtime/cmd_record.h"

// Budgets.
constexpr uint32_t CM_COMMAND_BUDGET_MS = 30000;  // completion of a module command
constexpr uint32_t CM_INQUIRY_BUDGET_MS = 1000;   // answer of a module inquiry
constexpr int CM_READY_TRIES = 20;                // inquiry 169 at start-up
constexpr uint16_t CM_INQ_LENS_INIT = 169;
constexpr uint16_t CM_INQ_VERSION = 124;
constexpr uint16_t CM_INQ_CODE_LIMIT = 299;
constexpr uint32_t CM_HANDLE_PERIOD_MS = 16;
constexpr uint32_t CM_POLL_MS = 16;
constexpr uint32_t CM_DZOOM_POLL_MS = 2;
constexpr int CM_DZOOM_POLLS = 4000;
constexpr int CM_STATUS_POLLS = 33;

// Wait kinds of Wait_CM_Complete.
enum CmWaitKind : int {
  CM_WAIT_ZOOM = 0,
  CM_WAIT_FOCUS = 1,
  CM_WAIT_LENS = 2,
  CM_WAIT_LENS_PT = 3
};
constexpr uint32_t CM_WAIT_ZOOM_MS = 60000;
constexpr uint32_t CM_WAIT_RECALL_MS = 90000;
constexpr uint32_t CM_WAIT_DEFAULT_MS = 30000;

// What the link uses of the rest of camctl and of the board; tests replace single entries
// (an empty entry keeps the camera's own).
struct CmLinkHooks {
  // One 516-byte full-duplex transfer on SPI bus 0; 1 when it ran.
  int (*spi_transfer)(const uint8_t *tx, uint8_t *rx);
  // The pauses of the lens-completion wait.
  void (*sleep_ms)(uint32_t ms);
  // Image-processor request without answer (72 bytes, code written at 0).
  int (*isp_no_ack)(void *request, uint16_t code);
  // Image-processor inquiry (Inquiry_ISPtoVisca).
  int (*isp_inquiry)(FuncAckMsg *reply);
  // The stream-control handler a kind-3 module request runs (FUNC_CMMD_Ctrl).
  void (*cmmd_ctrl)(CmdSlot *slot);
  // EEPROM identity item read (1 ok).
  int (*eeprom_item_read)(int item, uint32_t n, uint8_t *buffer);
  // Error-code log.
  void (*error_add)(uint8_t code);
  // Budget of a module command's completion (0: CM_COMMAND_BUDGET_MS).
  uint32_t command_budget_ms;
};
void CmLink_SetHooks(const CmLinkHooks *hooks);

// The focus maximum reported by the module at start-up.
extern uint16_t u16FocusPosMax;

// ---- Frames (pure) ------------------------------------------------------------------------------
uint32_t CmFrame_Word(const uint8_t *frame, uint32_t word);
// Writes the sum of words 0..127 into word 128.
void CmFrame_SetChecksum(uint8_t *frame);
// Exchanges the two 16-bit halves of every word of raw into frame; true when the sum of words
// 8..127 equals word 128.
bool CmFrame_Unpack(const uint8_t *raw, uint8_t *frame, uint32_t *computed, uint32_t *received);
// Calibration frame of type 1..4 from the EEPROM items; type 1 records an error code for each
// item that cannot be read. Returns 1.
int CmFrame_BuildCalibration(uint8_t type, uint8_t *frame);

// ---- SPI path -----------------------------------------------------------------------------------
// Opens SPI bus 0 for the module (mode 3, 16 bits, 18 MHz, 10 us). 1 on success; a failure
// records error code 1 and marks the module unavailable (no exchange can show its status).
int SPI_Init();
bool CmLink_SpiOpen();
void *Sync_CM_Task(void *);
// Runs the exchange of one trigger code; 1 when a transfer ran (rx then holds the raw frame).
int CmLink_Exchange(uint32_t trigger, uint8_t *rx);
int CM_3A_Data_Sync(uint8_t *rx);
int CM_Calibration_Data_Init(uint8_t *rx);
int CM_Calibration_IRIS_Sync(uint8_t *rx);
int CM_Calibration_PI_Sync(uint8_t *rx);
int CM_Calibration_BACKLASH_Sync(uint8_t *rx);
int KAVRN_Calibration_IRIS_Sync();
void SPI_RX_Handler(const uint8_t *raw);
// Sends a trigger code to the synchronisation task (type 1 on the image-processor queue).
int CmLink_Trigger(uint32_t code);

// ---- Module requests ----------------------------------------------------------------------------
// Stores a request into the first free entry; 0 (dropped, logged) when both are occupied.
int CM_CMD_Add(const uint8_t *request);
// Takes entry 0 if occupied, else entry 1, into out; 0 when both are free.
int CM_CMD_Take(uint8_t *out);
void CM_CMD_Perform(const uint8_t *request);
void *CM_CMD_handle(void *);

// ---- Command path -------------------------------------------------------------------------------
// Forwards a module command and waits for its completion. 1 when it completed; 0 when it was
// cancelled or cleared, and 0 with the slot's completion failed (8) when none came in 30 s.
int SendCMCmd(CmdSlot *slot, uint16_t code);
// Module inquiry: 1 with the answer length at reply byte 8 and the answer from 9; 0 otherwise.
int CM_Inquiry(uint16_t code, FuncAckMsg *reply);
// Waits until the lens movement of kind has ended; returns the unused budget in polls.
int Wait_CM_Complete(int kind, CmdSlot *slot, uint32_t timeout_ms);

// ---- Start-up -----------------------------------------------------------------------------------
int CmLink_StartTasks();  // tasks 32 and 33
void wait_CM_ready();
// SystemInfoRecord bytes 75..78 from inquiry 124 (answer bytes 2..5).
void CmLink_ReadVersion();
