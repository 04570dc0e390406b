// Menu-column handlers. Every menu operation is sent under g_OsdMenuOpertingLockKey and waits
// (bounded) for the image processor's answer: answers carry no identifier, so only one
// operation may be outstanding.
//
// Timers: a menu move from any source but the infrared remote acts at most once per
// OSD_MOVE_INTERVAL_MS since the last one (OSD_time_start); infrared repeats are limited in the
// acceptance phase instead, per direction and for the number keys. Each timer is one atomic
// word on the monotonic clock.
#include <stdio.h>

#include <atomic>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "isp_link.h"
#include "menu/menu.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

constexpr int64_t kNever = -1;  // "acts at once"

uint64_t RealNow() {
  return OS_GetTimeusc() / 1000;
}
std::atomic<uint64_t (*)()> g_now{RealNow};

std::atomic<int64_t> OSD_time_start{kNever};
std::atomic<int64_t> g_ir_direction[4] = {kNever, kNever, kNever, kNever};
std::atomic<int64_t> g_ir_number{kNever};

int64_t Now() {
  return static_cast<int64_t>(g_now.load()());
}

bool Within(const std::atomic<int64_t> &stamp, uint64_t gap) {
  const int64_t t = stamp.load();
  return t != kNever && Now() - t < static_cast<int64_t>(gap);
}

bool FromIr(const CmdSlot *slot) {
  return slot->cmd.source == SRC_IR;
}

bool IrSelector1(const CmdSlot *slot) {
  return FromIr(slot) && slot->cmd.ir_socket == 1;
}

// Sends one operation under the menu lock and waits for its answer; a silent image processor
// fails the command's completion.
bool Operate(CmdSlot *slot, uint8_t op, const uint8_t *args, int n) {
  OSMutexLock(&g_OsdMenuOpertingLockKey);
  const int ok = SendOSDOperation(op, args, n, true);
  OSMutexUnlock(&g_OsdMenuOpertingLockKey);
  if (ok != 1) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  return ok == 1;
}

bool OperateWithSource(CmdSlot *slot, uint8_t op) {
  const uint8_t source = slot->cmd.source;
  return Operate(slot, op, &source, 1);
}

void SaveIfJustClosed() {
  if (SysInfoGet(SYSINFO_OFF(menu_state)) == OSD_MENU_JUST_CLOSED) {
    LAST_MEM_Count = LAST_MEM_SAVE_NOW;
  }
}

void Direction(CmdSlot *slot, uint8_t op) {
  const bool already = slot->cmd.ack_state == ACK_STATE_ACCEPT;
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (FromIr(slot) && !already) {
    if (Within(g_ir_direction[op], OSD_IR_DIRECTION_GAP_MS)) {
      slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
    } else {
      g_ir_direction[op] = Now();
    }
  }
  if (HandlerAcceptOnly(slot)) return;
  if (!FromIr(slot)) {
    if (Within(OSD_time_start, OSD_MOVE_INTERVAL_MS)) return;
    OSD_time_start = Now();
  }
  OperateWithSource(slot, op);
}

void Setting(CmdSlot *slot, size_t offset, bool valid) {
  slot->cmd.ack_state = valid ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  OSMutexLock(&Last_mem_mutex);
  reinterpret_cast<uint8_t *>(pOrvane_LastMemroy)[offset] = slot->cmd.param[0];
  OSMutexUnlock(&Last_mem_mutex);
}

}  // namespace

void Menu_SetClock(uint64_t (*now_ms)()) {
  g_now = now_ms != nullptr ? now_ms : RealNow;
}

void Menu_ResetTimers() {
  OSD_time_start = kNever;
  for (auto &t : g_ir_direction) t = kNever;
  g_ir_number = kNever;
}

void vOSD_UpCtrl(CmdSlot *slot) {
  Direction(slot, OSD_OP_UP);
}
void vOSD_DownCtrl(CmdSlot *slot) {
  Direction(slot, OSD_OP_DOWN);
}
void vOSD_LeftCtrl(CmdSlot *slot) {
  Direction(slot, OSD_OP_LEFT);
}
void vOSD_RightCtrl(CmdSlot *slot) {
  Direction(slot, OSD_OP_RIGHT);
}

void vOSD_Enter(CmdSlot *slot) {
  slot->cmd.ack_state = IrSelector1(slot) ? ACK_STATE_NOT_EXECUTABLE : ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  OSD_time_start = kNever;
  OperateWithSource(slot, OSD_OP_ENTER);
}

void vOSD_Number(CmdSlot *slot) {
  const bool already = slot->cmd.ack_state == ACK_STATE_ACCEPT;
  const uint8_t n = slot->cmd.param[0];
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // Numbers above 10 would be other operations (11 is "menu on").
  if (IrSelector1(slot) || n > OSD_NUMBER_MAX) {
    slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  } else if (!already && FromIr(slot)) {
    if (Within(g_ir_number, OSD_IR_NUMBER_GAP_MS)) {
      slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
    } else {
      g_ir_number = Now();
    }
  }
  if (HandlerAcceptOnly(slot)) return;
  Operate(slot, static_cast<uint8_t>(OSD_OP_NUMBER_0 + n), nullptr, 0);
}

void vOSD_Direct_TimerReset(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  OSD_time_start = kNever;
}

void vOSD_Menu(CmdSlot *slot) {
  slot->cmd.ack_state = IrSelector1(slot) ? ACK_STATE_NOT_EXECUTABLE : ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  if (Operate(slot, OSD_OP_MENU_KEY, nullptr, 0)) SaveIfJustClosed();
}

void vOSD_MenuOn(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  if (SysInfoGet(SYSINFO_OFF(menu_state)) == OSD_MENU_OPEN) return;
  Operate(slot, OSD_OP_MENU_ON, nullptr, 0);
}

void vOSD_MenuOff(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  printf("vOSD_MenuOff\n");
  fflush(stdout);
  Operate(slot, OSD_OP_MENU_OFF, nullptr, 0);
}

void vOSD_Menu_L2(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  if (Operate(slot, OSD_OP_MENU_L2, nullptr, 0)) SaveIfJustClosed();
}

void IR_Hot_Key_INFO(CmdSlot *slot) {
  slot->cmd.ack_state = IrSelector1(slot) ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  Operate(slot, OSD_OP_INFO, nullptr, 0);
}

void VISCA_OSD_Prompt_OnOff(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  Setting(slot, offsetof(LastMemRecord, osd_prompt), v == 2 || v == 3);
}

void vOSD_Menu_Language(CmdSlot *slot) {
  Setting(slot, offsetof(LastMemRecord, osd_language), slot->cmd.param[0] <= 1);
}

// The menu's message-entry command: accepted, and there is nothing for the camera to do.
void OSD_EnterMessageControl(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
}
