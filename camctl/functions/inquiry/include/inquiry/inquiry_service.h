// The status inquiry service of camctl: every record of kind 9 on the control queue is answered
// on the main thread by InquiryStatus (declared in the core's inquiry.h), from the last memory,
// the SystemInfoRecord, the EEPROM identity store, the error-code log, the AI memories and the
// settings files, or by asking the camera module, the image processor or the pan/tilt process.
//
// The answer is one FuncAckMsg: bytes 0..1 of the inquiry, the inquiry number at 2..3, at 8 the
// length of a complete VISCA reply held from byte 9 (0 otherwise), at 9..24 the answer
// (pre-filled with the inquiry's parameters), and for VISCA over IP the sequence number at 25..28
// and the client address at 32..47.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr uint16_t INQUIRY_COUNT = 299;  // inquiry numbers 0..298

// ---- Peers --------------------------------------------------------------------------------------

// Links and values of other areas that some inquiries report. Start-up fills in what is built;
// an empty entry leaves the inquiries that need it unanswered, with a "not built yet" line.
struct InquiryPeers {
  // The camera-module inquiry round trip (CM_Inquiry): module inquiry code, the reply buffer
  // (parameters at 9..24). 1 with the answer length at 8 and its bytes from 9; 0 without answer.
  int (*camera_module)(uint16_t code, FuncAckMsg *reply);
  // The image processor (Inquiry_ISPtoVisca): asks the inquiry named at reply bytes 2..3 with
  // the parameters at 9..24 and receives the whole answer record into *reply. 1 when answered.
  int (*image_processor)(FuncAckMsg *reply);
  // The pan/tilt process (Inquiry_PT): sends the inquiry record and receives the whole answer
  // record into *reply. 1 when answered.
  int (*pan_tilt)(const FuncCmdMsg *inquiry, FuncAckMsg *reply);

  const uint8_t *initial_processing;             // SystemInitialProcessing (inquiry 1)
  const uint8_t *freeze_state;                   // gFreeze_onoff (57)
  const uint8_t *audio_mute;                     // g8ImageAdio_Mute (109)
  void (*optical_zoom_get)(uint8_t *value);      // FunTbl_Optical_Zoom_Get (227)
  void (*resolution_limit_get)(uint8_t *value);  // FunTbl_ResolutionLimit_Get (229)
  void (*model_name_get)(uint8_t name[12]);      // FunTbl_ModelName_Get (228, 293)
  void (*camera_name_refresh)();                 // VISCA_Camera_ID_Read (189)
  // The white-balance calibration data service (157): fills reply bytes 8..24.
  void (*wb_calibration)(const FuncCmdMsg *inquiry, FuncAckMsg *reply);
  // Register read of the video output chips (253) for the inquiry's parameters.
  uint16_t (*video_chip_read)(const FuncCmdMsg *inquiry);
};

// Installs the peers (copied); nullptr leaves every entry empty.
void Inquiry_SetPeers(const InquiryPeers *peers);

// ---- The service --------------------------------------------------------------------------------

enum InquiryResult : int {
  INQ_NOT_ANSWERED = 0,  // nothing is sent (the needed link or value is not there)
  INQ_ANSWERED = 1,
};

// Step 1: the reply as it starts (inquiry bytes 0..1, number, parameters echoed at 9..24).
void Inquiry_PrepareReply(const FuncCmdMsg &inquiry, FuncAckMsg *reply);
// Step 2: fills the answer of the inquiry into *reply.
InquiryResult Inquiry_Answer(const FuncCmdMsg &inquiry, FuncAckMsg *reply);
// Step 3: sends the reply on the source's reply channel (VISCA over IP with the inquiry's
// sequence number and client address). 1 when sent, 0 for a source without one or a failure.
int Inquiry_SendReply(const FuncCmdMsg &inquiry, FuncAckMsg *reply);

// ---- Values the service owns --------------------------------------------------------------------

// The first byte of "/setting_A/UVC.CFG": a missing file is created holding 3 and 3 is returned;
// an empty file gives 0; 255 when the file can neither be read nor created.
uint8_t Get_Camera_UVC_IP_Select_Config();

// EEPROM item 3 (customer serial number, 10 bytes) and item 4 (model index, 1 byte), from the
// mirror. 1 on success; 0 with zeros and the camera's failure line otherwise.
int FunTbl_Cust_SerialNumber_Get(uint8_t serial[10]);
int FunTbl_Model_Index_Get(uint8_t *index);

// The project-name buffer: "ZV-K700" at its start, zero after it.
extern const uint8_t u8Project_Name[24];

// Tests only: prefix put before "/setting_A/UVC.CFG" ("" or nullptr = the real path).
void Inquiry_SetRootForTest(const char *root);  // test seam: cam_inquiry_test_seams
constexpr unsigned INQUIRY_ROOT_LEN = 256;
extern char g_inquiry_root[INQUIRY_ROOT_LEN];
