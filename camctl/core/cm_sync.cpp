// The SPI data path of the camera-module link: the synchronisation task runs one exchange per
// trigger code and hands the module's frame to SPI_RX_Handler.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/msg.h>

#include "board/eeprom.h"
#include "board/errcode.h"
#include "board/spi.h"
#include "camctl_locks.h"
#include "cm_link.h"
#include "cm_link_internal.h"
#include "isp_link.h"
#include "runtime/last_mem.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

constexpr uint32_t kSpiSpeedHz = 18000000;
constexpr uint16_t kSpiDelayUs = 10;
constexpr uint8_t kSpiBits = 16;
constexpr int kSpiBus = 0;
constexpr uint8_t kErrSpi = 1;
constexpr uint16_t kIspInqTracking = 27;
constexpr uint8_t kFreedOn = 2;
constexpr uint32_t kFocusDoneFrames = 3;

// The descriptor stays -1 until SPI_Init registers the bus; each transfer moves one whole frame.
SpiHandle g_spi = {-1, 3, {nullptr, nullptr, CM_FRAME_SIZE, kSpiSpeedHz, kSpiDelayUs, kSpiBits}};
OSMutex g_spi_mutex = PTHREAD_MUTEX_INITIALIZER;
// Transmit frame shared by every exchange: each sync function fills it and Transfer sends it.
uint8_t g_tx[CM_FRAME_SIZE];

int DefaultSpiTransfer(const uint8_t *tx, uint8_t *rx) {
  // A closed bus returns 0 and leaves rx untouched, so Sync_CM_Task skips the receive handler. The
  // mutex serialises use of the shared transfer descriptor.
  if (g_spi.fd < 0) return 0;
  OSMutexLock(&g_spi_mutex);
  g_spi.xfer.tx_buf = tx;
  g_spi.xfer.rx_buf = rx;
  g_spi.xfer.len = CM_FRAME_SIZE;
  spi_transfer(&g_spi);
  OSMutexUnlock(&g_spi_mutex);
  return 1;
}

int DefaultIspNoAck(void *request, uint16_t code) {
  return SendISPCmdNoAck(request, code);
}

int DefaultEepromRead(int item, uint32_t n, uint8_t *buffer) {
  return Orvane_EEPROM_ID_Read_SR(item, 0, n, buffer);  // the RAM copy of the identity store
}

void DefaultErrorAdd(uint8_t code) {
  ErrorCode_Add(code);
  vUpdate_SystemInfo_ErrCode();
}

void DefaultCmmdCtrl(CmdSlot *) {
  CAM_LOG("camera-module stream request: no stream control installed");
}

// Positional initialiser: the order must match the fields of CmLinkHooks.
const CmLinkHooks kDefaultHooks = {DefaultSpiTransfer, OS_msleep,           DefaultIspNoAck,
                                   Inquiry_ISPtoVisca, DefaultCmmdCtrl,     DefaultEepromRead,
                                   DefaultErrorAdd,    CM_COMMAND_BUDGET_MS};
CmLinkHooks g_hooks = kDefaultHooks;

// What the receive handler last passed on to the image processor.
uint8_t g_last_af[12];
uint8_t g_last_af_window[CM_RX_AF_WINDOW_SIZE];
// Consecutive frames without focus movement while focus mode is 3; SPI_RX_Handler counts and
// resets it.
uint32_t g_focus_quiet_frames = 0;

uint16_t Get16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t *Segment(uint32_t key) {
  void *address = nullptr;
  // nullptr when the shared-memory lookup fails; callers then fall back to a local buffer or skip
  // the copy.
  if (IPC_Share_Memory_Addr_Get(key, &address) != 1) return nullptr;
  return static_cast<uint8_t *>(address);
}

int Transfer(uint8_t *rx) {
  return g_hooks.spi_transfer(g_tx, rx);
}

int CalibrationSync(uint8_t type, uint8_t *rx) {
  CmFrame_BuildCalibration(type, g_tx);
  return Transfer(rx);
}

// The FreeD tracking record; never blocks the sync task (a full queue drops the record).
void SendFreed() {
  FuncAckMsg reply;
  memset(&reply, 0, sizeof reply);
  reply.source = SRC_INTERNAL;
  reply.kind = KIND_INQUIRY;
  reply.inq_id = kIspInqTracking;
  g_hooks.isp_inquiry(&reply);
  uint8_t rec[MSGSIZE_FREED] = {};
  uint32_t zoom = 0, focus = 0;
  // Zoom and focus are sent as 0 when no last-memory record exists.
  OSMutexLock(&Last_mem_mutex);
  if (pOrvane_LastMemroy != nullptr) {
    zoom = pOrvane_LastMemroy->zoom_pos;
    focus = pOrvane_LastMemroy->focus_pos;
  }
  OSMutexUnlock(&Last_mem_mutex);
  Put32(rec + FREED_ZOOM, zoom);
  Put32(rec + FREED_FOCUS, focus);
  // Computed as answer[0]*16 + answer[1]: 3 and 5 give 53. The result is stored low byte first.
  const uint16_t iris = static_cast<uint16_t>(reply.answer[0] * 16 + reply.answer[1]);
  rec[FREED_IRIS] = static_cast<uint8_t>(iris);
  rec[FREED_IRIS + 1] = static_cast<uint8_t>(iris >> 8);
  struct {
    long type;
    uint8_t data[MSGSIZE_FREED];
  } msg;
  msg.type = MSGTYPE_FREED;
  memcpy(msg.data, rec, sizeof rec);
  const int id = OrvaneMsgId(MSGKEY_FREED);
  // IPC_NOWAIT makes a full queue fail at once, so the sync task never blocks here; the log fires
  // on drops 1, 101, 201 and so on.
  if (id < 0 || msgsnd(id, &msg, sizeof msg.data, IPC_NOWAIT) != 0) {
    static uint32_t dropped = 0;
    if (dropped++ % 100 == 0) CAM_LOG("FreeD record dropped (queue full or missing)");
  }
}

}  // namespace

uint16_t u16FocusPosMax = 0;

const CmLinkHooks &CmLink_Hooks() {
  return g_hooks;
}

void CmLink_SetHooks(const CmLinkHooks *hooks) {
  // Starting from the defaults means overrides from an earlier call never linger; nullptr restores
  // every default.
  g_hooks = kDefaultHooks;
  if (hooks == nullptr) return;
  if (hooks->spi_transfer) g_hooks.spi_transfer = hooks->spi_transfer;
  if (hooks->sleep_ms) g_hooks.sleep_ms = hooks->sleep_ms;
  if (hooks->isp_no_ack) g_hooks.isp_no_ack = hooks->isp_no_ack;
  if (hooks->isp_inquiry) g_hooks.isp_inquiry = hooks->isp_inquiry;
  if (hooks->cmmd_ctrl) g_hooks.cmmd_ctrl = hooks->cmmd_ctrl;
  if (hooks->eeprom_item_read) g_hooks.eeprom_item_read = hooks->eeprom_item_read;
  if (hooks->error_add) g_hooks.error_add = hooks->error_add;
  if (hooks->command_budget_ms != 0) g_hooks.command_budget_ms = hooks->command_budget_ms;
}

int SPI_Init() {
  g_spi.fd = -1;
  g_spi.mode = spi_bus_mode(kSpiBus);
  // On failure the descriptor stays -1, so every later default transfer returns 0.
  if (spi_try_register(kSpiBus, &g_spi) != 0) {
    CAM_ERROR("SPI bus %d for the camera module could not be opened", kSpiBus);
    g_spi.fd = -1;
    g_hooks.error_add(kErrSpi);
    // Without the data path no lens status can ever arrive: waits would only run out.
    SysInfoSet(SYSINFO_OFF(module_busy), 1);
    return 0;
  }
  CAM_LOG("camera-module SPI link open");
  return 1;
}

bool CmLink_SpiOpen() {
  return g_spi.fd >= 0;
}

int CM_3A_Data_Sync(uint8_t *rx) {
  SystemInfoRecord *sys = SysInfo();
  if (sys == nullptr) return 0;
  // Returns 0 without a transfer while power or readiness is off, during a factory reset, or while
  // module_busy is 1, which SPI_Init sets when the bus cannot open.
  if (SysInfoGet(SYSINFO_OFF(power)) == 0 || SysInfoGet(SYSINFO_OFF(system_ready)) == 0 ||
      SysInfoGet(SYSINFO_OFF(factory_reset)) == 1 || SysInfoGet(SYSINFO_OFF(module_busy)) == 1) {
    return 0;
  }
  uint8_t *seg = Segment(SHMKEY_AF_FV);
  uint8_t local[CM_3A_SEGMENT_SIZE] = {};
  // The frame is built in the shared AF segment when it exists, so readers of that segment see
  // what was sent; otherwise it is built in a zeroed local buffer.
  uint8_t *a = seg != nullptr ? seg : local;
  a[0] = 0;
  a[1] = 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(sys);
  // Seven system-information bytes from offset 45 on, read atomically because other threads write
  // them.
  for (size_t i = 0; i < 7; ++i)
    a[CM_TX_ZOOM_SPEED + i] = __atomic_load_n(&s[45 + i], __ATOMIC_ACQUIRE);
  // Bits 2..7 of the motion byte are kept; bit 0 (pan/tilt moving) and bit 1 (preset recall) are
  // rebuilt for each frame.
  uint8_t motion = a[CM_TX_MOTION] & 0xFC;
  if (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_MOVING) motion |= 0x01;
  if (SysInfoGet(SYSINFO_OFF(preset_recall)) & 0x01) motion |= 0x02;
  a[CM_TX_MOTION] = motion;
  if (uint8_t *ai = Segment(SHMKEY_AI_INFO)) memcpy(a + CM_TX_AI, ai, CM_TX_AI_SIZE);
  memcpy(g_tx, a, CM_3A_SEGMENT_SIZE);
  // The checksum is written after the copy, so it covers the segment exactly as sent.
  CmFrame_SetChecksum(g_tx);
  // frame_toggle bit 0 flips once per 3A exchange.
  SysInfoSet(SYSINFO_OFF(frame_toggle), SysInfoGet(SYSINFO_OFF(frame_toggle)) ^ 0x01);
  return Transfer(rx);
}

int CM_Calibration_Data_Init(uint8_t *rx) {
  return CalibrationSync(CM_FRAME_CAL_ALL, rx);
}
int CM_Calibration_IRIS_Sync(uint8_t *rx) {
  return CalibrationSync(CM_FRAME_CAL_IRIS, rx);
}
int CM_Calibration_PI_Sync(uint8_t *rx) {
  return CalibrationSync(CM_FRAME_CAL_PI, rx);
}
int CM_Calibration_BACKLASH_Sync(uint8_t *rx) {
  return CalibrationSync(CM_FRAME_CAL_BACKLASH, rx);
}

int KAVRN_Calibration_IRIS_Sync() {
  struct Part {
    uint8_t item;
    uint8_t length;
  };
  constexpr Part kParts[] = {{17, 1}, {23, 1}, {18, 30}, {19, 2}, {20, 2}, {21, 1}, {22, 2}};
  uint8_t request[ISP_MSG_SIZE] = {};
  // Items are packed from request byte 8 in table order: 1+1+30+2+2+1+2 = 39 bytes, ending at byte
  // 46, so the closing 1 lands at byte 47.
  uint32_t at = 8;
  for (const Part &p : kParts) {
    if (g_hooks.eeprom_item_read(p.item, p.length, request + at) != 1) {
      // A failed read leaves zeros and still advances, so the later items keep their offsets.
      memset(request + at, 0, p.length);
    }
    at += p.length;
  }
  request[at] = 1;
  g_hooks.isp_no_ack(request, ISP_REQ_IRIS_CALIBRATION);
  // No SPI transfer runs for this trigger, so 0 is returned.
  return 0;
}

int CmLink_Exchange(uint32_t trigger, uint8_t *rx) {
  switch (trigger) {
    case CM_TRIGGER_3A:
      return CM_3A_Data_Sync(rx);
    case CM_TRIGGER_CAL_ALL:
      return CM_Calibration_Data_Init(rx);
    case CM_TRIGGER_CAL_IRIS:
      return CM_Calibration_IRIS_Sync(rx);
    case CM_TRIGGER_CAL_PI:
      return CM_Calibration_PI_Sync(rx);
    case CM_TRIGGER_CAL_BACKLASH:
      return CM_Calibration_BACKLASH_Sync(rx);
    case CM_TRIGGER_ISP_IRIS:
      return KAVRN_Calibration_IRIS_Sync();
    default:
      return 0;
  }
}

void SPI_RX_Handler(const uint8_t *raw) {
  uint8_t f[CM_FRAME_SIZE];
  uint32_t computed = 0, received = 0;
  // A checksum mismatch drops the whole frame after printing both sums.
  if (!CmFrame_Unpack(raw, f, &computed, &received)) {
    printf("SPI RX error %X %X\n", computed, received);
    fflush(stdout);
    return;
  }
  // Frames are ignored unless power, readiness and operating are 1 and no factory reset is
  // running; any module request in such a frame is lost as well.
  if (SysInfoGet(SYSINFO_OFF(power)) != 1 || SysInfoGet(SYSINFO_OFF(system_ready)) != 1 ||
      SysInfoGet(SYSINFO_OFF(operating)) != 1 || SysInfoGet(SYSINFO_OFF(factory_reset)) != 0) {
    return;
  }
  SystemInfoRecord *sys = SysInfo();
  const uint8_t status = f[CM_RX_STATUS];
  uint16_t zoom = Get16(f + CM_RX_ZOOM);
  // Positions from CM_ZOOM_DIGITAL_BASE up are offset by sys->dzoom_base, and the sum is cast back
  // to 16 bits.
  if (zoom >= CM_ZOOM_DIGITAL_BASE) zoom = static_cast<uint16_t>(zoom + sys->dzoom_base);
  uint8_t focus_mode = 0;
  OSMutexLock(&Last_mem_mutex);
  if (pOrvane_LastMemroy != nullptr) {
    pOrvane_LastMemroy->zoom_pos = zoom;
    pOrvane_LastMemroy->focus_pos = Get16(f + CM_RX_FOCUS);
    focus_mode = pOrvane_LastMemroy->focus_mode;
  }
  OSMutexUnlock(&Last_mem_mutex);
  // A zoom request counts as done when the reported position equals the target, the module shows
  // no zoom movement, the speed is still below 255 and no digital zoom is pending; setting the
  // speed to 255 marks it finished.
  if (zoom == __atomic_load_n(&sys->zoom_req_target, __ATOMIC_ACQUIRE) &&
      (status & CM_STATUS_ZOOM_MOVING) == 0 && SysInfoGet(SYSINFO_OFF(zoom_req_speed)) < 255 &&
      SysInfoGet(SYSINFO_OFF(dzoom_pending)) == 0) {
    SysInfoSet(SYSINFO_OFF(zoom_req_speed), 255);
  }
  // In focus mode 3 the focus request ends after three quiet frames in a row: the third quiet
  // frame sets 255. Any frame with focus movement restarts the count.
  if (focus_mode == 3) {
    if ((status & CM_STATUS_FOCUS_MOVING) != 0) {
      g_focus_quiet_frames = 0;
    } else if (SysInfoGet(SYSINFO_OFF(focus_req)) < 255 &&
               ++g_focus_quiet_frames >= kFocusDoneFrames) {
      SysInfoSet(SYSINFO_OFF(focus_req), 255);
      g_focus_quiet_frames = 0;
    }
  }
  SysInfoSet(SYSINFO_OFF(cm_status), status);
  // g_last_af is updated only when the data is forwarded, so a change seen during iris calibration
  // is still sent once calibration ends. Request bytes 8..19 carry the AF data and byte 20 carries
  // the status.
  if (memcmp(g_last_af, f + CM_RX_AF_DATA, sizeof g_last_af) != 0 &&
      SysInfoGet(SYSINFO_OFF(iris_calibration)) == 0) {
    memcpy(g_last_af, f + CM_RX_AF_DATA, sizeof g_last_af);
    uint8_t request[ISP_MSG_SIZE] = {};
    memcpy(request + 8, g_last_af, sizeof g_last_af);
    request[8 + sizeof g_last_af] = status;
    g_hooks.isp_no_ack(request, ISP_REQ_AF_DATA);
  }
  // The AF window is forwarded on every change, including during iris calibration.
  if (memcmp(g_last_af_window, f + CM_RX_AF_WINDOW, sizeof g_last_af_window) != 0) {
    memcpy(g_last_af_window, f + CM_RX_AF_WINDOW, sizeof g_last_af_window);
    uint8_t request[ISP_MSG_SIZE] = {};
    memcpy(request + 8, g_last_af_window, sizeof g_last_af_window);
    g_hooks.isp_no_ack(request, ISP_REQ_AF_WINDOW);
  }
  // When FreeD output is 2 and outside_ready is set, one FreeD record goes out per accepted frame.
  if (SysInfoGet(SYSINFO_OFF(freed_output)) == kFreedOn &&
      SysInfoGet(SYSINFO_OFF(outside_ready)) != 0) {
    SendFreed();
  }
  // A nonzero request kind is stored for task 32; when both entries are occupied, CM_CMD_Add drops
  // it.
  if (f[CM_RX_REQUEST] != 0) CM_CMD_Add(f + CM_RX_REQUEST);
}

void *Sync_CM_Task(void *) {
  uint8_t rx[CM_FRAME_SIZE];
  for (;;) {
    uint32_t code = 0;
    // An empty queue is polled again after 1 ms.
    if (OrvaneMsgGet(MSGKEY_ISP, MSGTYPE_ISP_TRIGGER, &code, sizeof code) != 1) {
      OS_msleep(1);
      continue;
    }
    const int ran = CmLink_Exchange(code, rx);
    // The handler runs only when a transfer filled rx; the image-processor iris trigger never
    // transfers.
    if (ran == 1 && code != CM_TRIGGER_ISP_IRIS) SPI_RX_Handler(rx);
    static bool first = true;
    if (ran == 1 && first) {
      first = false;
      CAM_LOG("first camera-module exchange (trigger %X)", code);
    }
  }
  return nullptr;
}

int CmLink_Trigger(uint32_t code) {
  return OrvaneMsgSnd(MSGKEY_ISP, MSGTYPE_ISP_TRIGGER, &code, sizeof code);
}
