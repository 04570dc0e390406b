// Command handlers of the streaming programs: single streams on and off, start-all and
// stop-all, multicast and authentication switches, RTSP and multicast ports, FreeD.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "net/json_settings.h"
#include "net/net_paths.h"
#include "net/stream_ctl.h"
#include "runtime/log.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// Ports accepted from commands: 1024 to 65534.
constexpr uint16_t kPortMin = 1024;
constexpr uint16_t kPortMax = 65534;

template <typename Fn>
bool lm_update(Fn fn) {
  if (pOrvane_LastMemroy == nullptr) return false;
  OSMutexLock(&Last_mem_mutex);
  fn(*pOrvane_LastMemroy);
  OSMutexUnlock(&Last_mem_mutex);
  return true;
}

LastMemRecord lm_copy() {
  // Without a mapped last memory this returns a zeroed record, so the port handlers then compare
  // against zeros.
  LastMemRecord lm{};
  lm_update([&lm](LastMemRecord &r) { lm = r; });
  return lm;
}

void announce(const char *handler, unsigned value) {
  // Prints in bold green through ANSI escapes.
  printf("\033[1;32m%s, %s = %u\n\033[m", __FILE__, handler, value);
}

// Acceptance of a low-nibble 2/3 switch; returns true when the handler must return now.
bool accept_switch(CmdSlot *slot, uint8_t value) {
  // Only 2 and 3 are accepted; the state is set before HandlerAcceptOnly so it sees a refusal, and
  // the handler returns whenever that call says so.
  slot->cmd.ack_state = value == 2 || value == 3 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  return HandlerAcceptOnly(slot);
}

void stream_switch(CmdSlot *slot, const char *name, void (*on_off)(uint8_t)) {
  // Only the low nibble counts: a parameter of 0x12 is a start.
  uint8_t value = slot->cmd.param[0] & 0x0F;
  if (accept_switch(slot, value)) return;
  announce(name, value);
  on_off(value);
}

uint16_t port_at(const CmdSlot *slot, int i) {
  // Two bytes, high byte first: 0x1F, 0x90 give 8080.
  return static_cast<uint16_t>(slot->cmd.param[i] << 8 | slot->cmd.param[i + 1]);
}

bool port_ok(uint16_t port) {
  return port >= kPortMin && port <= kPortMax;
}

// Copies the settings document into both settings areas (only after it was written well).
bool copy_document_to_settings() {
  char path[NET_PATH_MAX];
  std::unique_ptr<char[]> doc(new char[JSON_DOC_BUF_SIZE]);
  if (NetPath_Resolve(INI_JSON_PATH, path, sizeof path) == nullptr) return false;
  // The document is read back after being written; empty or over JSON_DOC_MAX is refused.
  int length = cjsonread(path, doc.get(), static_cast<int>(JSON_DOC_BUF_SIZE));
  if (length <= 0 || static_cast<size_t>(length) > JSON_DOC_MAX) return false;
  bool ok = u8SaveToFlash_and_Check(INI_JSN_PATH_A, doc.get(), static_cast<uint32_t>(length)) == 1;
  // The second area is written even when the first failed, because the call comes before "&& ok";
  // true only when both saves checked 1.
  ok = u8SaveToFlash_and_Check(INI_JSN_PATH_B, doc.get(), static_cast<uint32_t>(length)) == 1 && ok;
  return ok;
}

}  // namespace

void Func_VISCA_Set_Main_Stream_RTSP_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0] & 0x0F;
  if (accept_switch(slot, value)) return;
  announce(__func__, value);
  // The switch is stored before the start so a later start-all, which reads rtsp_main_on, agrees
  // with it.
  lm_update([value](LastMemRecord &r) { r.rtsp_main_on = value; });
  vFunc_Main_RTSP_OnOff(value);
}

void Func_VISCA_Set_Sub1_Stream_RTSP_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0] & 0x0F;
  if (accept_switch(slot, value)) return;
  announce(__func__, value);
  lm_update([value](LastMemRecord &r) { r.rtsp_sub1_on = value; });
  vFunc_Sub1_RTSP_OnOff(value);
}

void Func_VISCA_Set_Main_Stream_RTMP_OnOff(CmdSlot *slot) {
  stream_switch(slot, __func__, vFunc_Main_RTMP_OnOff);
}
void Func_VISCA_Set_Main_Stream_SRT_OnOff(CmdSlot *slot) {
  stream_switch(slot, __func__, vFunc_Main_SRT_OnOff);
}
void Func_VISCA_Set_Main_Stream_MPEG_TS_OnOff(CmdSlot *slot) {
  stream_switch(slot, __func__, vFunc_Main_MPEG_TS_OnOff);
}
void Func_VISCA_Set_Sub1_Stream_RTMP_OnOff(CmdSlot *slot) {
  stream_switch(slot, __func__, vFunc_Sub1_RTMP_OnOff);
}
void Func_VISCA_Set_Sub1_Stream_SRT_OnOff(CmdSlot *slot) {
  stream_switch(slot, __func__, vFunc_Sub1_SRT_OnOff);
}
void Func_VISCA_Set_Sub1_Stream_MPEG_TS_OnOff(CmdSlot *slot) {
  stream_switch(slot, __func__, vFunc_Sub1_MPEG_TS_OnOff);
}

void FUNCT_VISCA_RTSP_Ctrl(CmdSlot *slot) {
  // The whole parameter byte counts here, unlike the single-stream switches: 0x12 is refused.
  uint8_t value = slot->cmd.param[0];
  if (accept_switch(slot, value)) return;
  announce(__func__, value);
  if (value == 2) {
    Stream_StartAll();
  } else {
    Stream_StopAll();
  }
}

void FUNCT_VISCA_RTSP_Multicast_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  if (accept_switch(slot, value)) return;
  // The RTSP programs get -m only when started, so every stream is restarted, the non-RTSP ones
  // too.
  lm_update([value](LastMemRecord &r) { r.rtsp_mcast_main = value; });
  Stream_RestartAll();
}

void FUNCT_VISCA_Sub1_RTSP_Multicast_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  if (accept_switch(slot, value)) return;
  lm_update([value](LastMemRecord &r) { r.rtsp_mcast_sub1 = value; });
  Stream_RestartAll();
}

void FUNCT_VISCA_RTSP_Auth_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  if (accept_switch(slot, value)) return;
  lm_update([value](LastMemRecord &r) { r.rtsp_auth = value; });
  // The RTSP programs read the setting when they start; restart them only while no other
  // stream of the web settings runs, and never on a document that cannot be read.
  std::unique_ptr<char[]> doc(new char[JSON_DOC_BUF_SIZE]);
  if (Json_ReadIniDocument(doc.get()) <= 0) return;
  for (const char *key : {"enablertmp", "enableSRT", "enablempeg2ts"}) {
    char v[JSON_VALUE_BUF_SIZE];
    if (orvs_cjsoninqitem(doc.get(), key, v) == nullptr) return;
    // atoi turns non-numeric text into 0, so such a value counts as not running.
    if (atoi(v) != 0) return;
  }
  Stream_RestartAll();
}

void FUNCT_VISCA_Set_RTSP_Port(CmdSlot *slot) {
  uint16_t main_port = port_at(slot, 0);
  uint16_t sub1_port = port_at(slot, 2);
  LastMemRecord lm = lm_copy();
  // A port of 0 keeps the stored one, and only given ports are range-checked: stored main 8554
  // with second port given as 8554 is refused because both would be equal.
  uint16_t new_main = main_port != 0 ? main_port : lm.rtsp_port_main;
  uint16_t new_sub1 = sub1_port != 0 ? sub1_port : lm.rtsp_port_sub1;
  bool ok = (main_port == 0 || port_ok(main_port)) && (sub1_port == 0 || port_ok(sub1_port)) &&
            new_main != new_sub1;
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  lm_update([&](LastMemRecord &r) {
    if (main_port != 0) r.rtsp_port_main = main_port;
    if (sub1_port != 0) r.rtsp_port_sub1 = sub1_port;
  });
  // The restart is left to the monitor's next tick instead of being done here.
  gu8Rst_streaming.store(1);
}

void FUNCT_VISCA_Set_RTSP_Multi_Port(CmdSlot *slot) {
  uint16_t given[4];
  for (int i = 0; i < 4; ++i) given[i] = port_at(slot, 2 * i);
  LastMemRecord lm = lm_copy();
  const uint16_t stored[4] = {lm.mcast_port1_main, lm.mcast_port2_main, lm.mcast_port1_sub1,
                              lm.mcast_port2_sub1};
  uint16_t result[4];
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    // Every resulting port, stored ones included, must be in range and differ from all before it;
    // a stored port outside 1024..65534 refuses the command even when it was not given.
    result[i] = given[i] != 0 ? given[i] : stored[i];
    ok = ok && port_ok(result[i]);
    for (int j = 0; j < i; ++j) ok = ok && result[i] != result[j];
  }
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  lm_update([&](LastMemRecord &r) {
    r.mcast_port1_main = result[0];
    r.mcast_port2_main = result[1];
    r.mcast_port1_sub1 = result[2];
    r.mcast_port2_sub1 = result[3];
  });
  gu8Rst_streaming.store(1);
}

void FUNCT_FreeD_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  if (accept_switch(slot, value)) return;
  bool written = true;
  // Commands not from the network write "1" or "0" into the document and copy it to both settings
  // areas.
  if (slot->cmd.source != SRC_NETWORK) {
    // The web pages wrote the document themselves when the command comes from them.
    written = SetDataFromJsonFile(value == 2 ? "1" : "0") == 0 && copy_document_to_settings();
  }
  char enabled[JSON_VALUE_BUF_SIZE] = "";
  GetDataFromJsonFile("enabletrackingdata", enabled);
  // A space stands in when the document has no value.
  printf("FD enabletrackingdata %c (%X, %X)\n", enabled[0] != '\0' ? enabled[0] : ' ', value,
         slot->cmd.source);
  // The program is always stopped first; it is restarted only when the document says enabled and
  // the command asked for 2, and freed_output records 2 or 3 accordingly.
  FreeD_Program_Ctrl(3);
  if (strcmp(enabled, "1") == 0 && value == 2) {
    FreeD_Program_Ctrl(2);
    SysInfoSet(SYSINFO_OFF(freed_output), 2);
  } else {
    SysInfoSet(SYSINFO_OFF(freed_output), 3);
  }
  // A storage failure is reported after the program was already switched.
  if (!written) {
    CAM_ERROR("tracking-data setting not stored");
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}

// Switches the camera accepts without anything to do on this model.
void FUNCT_VISCA_RTMP_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  // Only 0 and 1 are accepted, and nothing else happens.
  slot->cmd.ack_state = value <= 1 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void FUNCT_UDP_Stream_OnOff(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  // Accepts 2 or 3 and does nothing further.
  slot->cmd.ack_state = value == 2 || value == 3 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void FUNCT_VISCA_NDI_V4_Reset(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  // Accepts 1 to 3 and does nothing further.
  slot->cmd.ack_state = value >= 1 && value <= 3 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void FUNCT_NDIHX_OnOff(CmdSlot *slot) {
  // Always refused, without calling HandlerAcceptOnly.
  slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
}

// Writes no acknowledgement state: the dispatcher's preset stands (not executable).
void FUNCT_VISCA_mjpeg_snapshot(CmdSlot *) {}

// Writes no acknowledgement state: the dispatcher's preset stands (not executable).
void FUNCT_NTK_StreamingEncoder(CmdSlot *) {}
