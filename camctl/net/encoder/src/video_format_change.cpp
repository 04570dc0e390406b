// The output video format (FuncId 137): stop the network streams, set the SDI serializer's mode,
// raise the shutter floor for the 50/60 frame formats, store the format with the stream
// parameters it implies, save the settings and reboot. The completion reaches the requester
// after the restart (the reboot handler keeps the request).
#include <stdio.h>
#include <string.h>

#include "camctl_locks.h"
#include "encoder_internal.h"
#include "handler_contract.h"
#include "net/video_format.h"
#include "runtime/log.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

constexpr uint8_t kAeManual = 3;
constexpr uint8_t kAeShutterPriority = 10;
constexpr uint8_t kShutterFloor = 6;

uint8_t FormatCode(const CmdSlot *slot) {
  return static_cast<uint8_t>(slot->cmd.param[0] << 4 | (slot->cmd.param[1] & 0x0F));
}

// Raises both shutter indices to the floor; applies it at once when the active mode's own index
// was below it.
void RaiseShutterFloor(const EncoderPort &port) {
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  LastMemRecord &lm = *pOrvane_LastMemroy;
  const uint8_t ae = lm.ae_mode;
  const bool apply = (ae == kAeShutterPriority && lm.shutter_spriority < kShutterFloor) ||
                     (ae == kAeManual && lm.shutter_manual < kShutterFloor);
  if (lm.shutter_spriority < kShutterFloor) lm.shutter_spriority = kShutterFloor;
  if (lm.shutter_manual < kShutterFloor) lm.shutter_manual = kShutterFloor;
  OSMutexUnlock(&Last_mem_mutex);
  if (!apply) return;
  CmdSlot shutter{};
  shutter.cmd.source = SRC_INTERNAL;
  shutter.cmd.kind = KIND_COMMAND;
  shutter.cmd.ack_state = ACK_STATE_UNSET;
  shutter.cmd.param[0] = 0;
  shutter.cmd.param[1] = kShutterFloor;
  port.shutter(&shutter);
}

}  // namespace

void Input_Resolution(CmdSlot *slot) {
  const uint8_t code = FormatCode(slot);
  slot->cmd.ack_state = static_cast<uint8_t>(
      s32InputResolutionExeCheck(code, SysInfoGet(SYSINFO_OFF(resolution_limit))));
  if (HandlerAcceptOnly(slot)) return;
  const EncoderPort &port = EncoderPortInUse();
  port.kill_main();
  port.kill_sub1();
  port.sleep_ms(VIDEO_FORMAT_STOP_PAUSE_MS);
  printf("Input_Resolution = %d\n", code);
  fflush(stdout);
  if (port.osd_cmd(slot, VIDEO_FORMAT_OSD_ARGUMENT) != 1) CAM_LOG("menu did not answer");
  port.sdi_mode(VideoFormat_SdiMode(code));
  if (!VideoFormat_IsLowFrameRate(code)) RaiseShutterFloor(port);
  LastMemRecord copy{};
  bool have_record = pOrvane_LastMemroy != nullptr;
  if (have_record) {
    OSMutexLock(&Last_mem_mutex);
    pOrvane_LastMemroy->video_format = code;
    UpdateStreamParam_ByResolution(pOrvane_LastMemroy, code);
    OSMutexUnlock(&Last_mem_mutex);
  }
  printf("Save\n");
  fflush(stdout);
  LAST_MEM_Count.store(LAST_MEM_SAVE_NOW);
  uint8_t request[72] = {};
  request[3] = 1;
  request[4] = 1;
  if (port.isp_ack(request, ISP_REQ_SETTINGS_SAVE) != 1) CAM_LOG("image processor did not save");
  port.sleep_ms(VIDEO_FORMAT_SAVE_PAUSE_MS);
  if (have_record) {
    OSMutexLock(&Last_mem_mutex);
    copy = *pOrvane_LastMemroy;
    OSMutexUnlock(&Last_mem_mutex);
  }
  // Without the new format on flash the reboot would come back in the old one: no reboot, and
  // the streams stopped above run again.
  if (!have_record || port.save(&copy) != 1) {
    CAM_ERROR("video format %u not saved: no reboot", code);
    port.start_all();
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  port.sync();
  port.sleep_ms(VIDEO_FORMAT_SYNC_PAUSE_MS);
  port.reboot(slot);
}
