// Moving the camera onto a zone drawn in the AI picture.
#include "ai/ai_zone_move.h"

#include <atomic>

#include "ai/ai_geometry.h"
#include "ai/ai_memory.h"
#include "runtime/log.h"

namespace {

// The pan/tilt move entry that is installed. It stays null until AiZone_SetMoveTable is given a
// table, and AiZone_MoveTo drops the move while either entry is null.
std::atomic<AiMoveEntry> g_pan_tilt{nullptr};
std::atomic<AiMoveEntry> g_zoom{nullptr};

// Splits a 16-bit value into four bytes, one nibble per byte, most significant first. For example,
// 0x12AB gives 1, 2, 10, 11.
void put_nibbles(uint8_t *p, uint16_t v) {
  p[0] = (v >> 12) & 15;
  p[1] = (v >> 8) & 15;
  p[2] = (v >> 4) & 15;
  p[3] = v & 15;
}

// A zeroed slot whose source is marked internal, with kind command and ack_state 1. Both move
// slots start from it.
CmdSlot internal_slot() {
  CmdSlot s{};
  s.cmd.source = SRC_INTERNAL;
  s.cmd.kind = KIND_COMMAND;
  s.cmd.ack_state = 1;
  return s;
}

}  // namespace

// A null table clears both entries. The two entries are stored separately, one after the other.
void AiZone_SetMoveTable(const AiMoveTable *table) {
  g_pan_tilt.store(table != nullptr ? table->pan_tilt : nullptr);
  g_zoom.store(table != nullptr ? table->zoom : nullptr);
}

// The pan goes into param 2..5 and the tilt into param 6..9 as nibbles. Pan and tilt are cast to
// 16 bits first, so a pan of -1 becomes 0xFFFF and gives F, F, F, F.
void AiZone_BuildSlots(const AiPtz &ptz, CmdSlot *pan_tilt, CmdSlot *zoom) {
  *pan_tilt = internal_slot();
  pan_tilt->cmd.func_id = 347;
  pan_tilt->cmd.param[0] = 24;
  pan_tilt->cmd.param[1] = 24;
  put_nibbles(&pan_tilt->cmd.param[2], static_cast<uint16_t>(ptz.pan));
  put_nibbles(&pan_tilt->cmd.param[6], static_cast<uint16_t>(ptz.tilt));
  *zoom = internal_slot();
  zoom->cmd.func_id = 345;
  put_nibbles(&zoom->cmd.param[0], ptz.zoom);
  zoom->cmd.param[4] = 7;
}

// The target is computed under the lock, then both slots are sent. The target is returned even
// when the move is dropped, so MoveOnto can still store it as a lost position.
AiPtz AiZone_MoveTo(const AiBox &box) {
  AiPtz target{};
  {
    // The lock covers only the box-to-PTZ conversion. It is released before the move entries run.
    AiLock lock(AI_LOCK_LASTMEM | AI_LOCK_CALI);
    vFunc_BoxToPTZ(AiGeo_Word(box.x1, box.y1), AiGeo_Word(box.x2, box.y2), &target, AiGeo_Fit(box));
  }
  CmdSlot pt, zm;
  AiZone_BuildSlots(target, &pt, &zm);
  AiMoveEntry pan_tilt = g_pan_tilt.load(), zoom = g_zoom.load();
  if (pan_tilt == nullptr || zoom == nullptr) {
    CAM_ERROR("no pan/tilt and zoom moves installed: zone move dropped");
    return target;
  }
  pan_tilt(&pt);
  zoom(&zm);
  return target;
}
