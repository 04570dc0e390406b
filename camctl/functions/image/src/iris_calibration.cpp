// Iris calibration data (EEPROM identity items 17..23): calibration mode, the image processor's
// calibration value, the fifteen-entry iris table, and stage/commit/reload of each item. A reload
// asks the module synchronisation task to send the iris calibration frame. Every sub-command
// ends with lens command 31 carrying the slot.
#include <string.h>

#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "image_internal.h"
#include "runtime/log.h"
#include "sysinfo_access.h"

namespace {

constexpr int kIrisTableEntries = 15;
uint16_t g_iris_table[kIrisTableEntries];

enum class Op : uint8_t { kStage, kCommit, kReload };

// Sub-commands 10..27: three per item (stage, commit, reload), item and value width.
struct ItemOps {
  uint8_t first_s;
  uint8_t item;
  uint8_t width;  // 1 byte or 2 (16-bit, little-endian)
};
constexpr ItemOps kItems[] = {
    {10, 17, 1}, {13, 19, 2}, {16, 20, 2}, {19, 21, 1}, {22, 22, 2}, {25, 23, 1},
};
constexpr uint8_t kTableItem = 18;

void Stage(uint8_t item, const uint8_t *data, uint32_t n) {
  if (Image_Port().item_stage(item, data, n) != 1) {
    CAM_ERROR("iris calibration item %u could not be staged", static_cast<unsigned>(item));
  }
}
void Commit(uint8_t item) {
  if (Image_Port().item_commit(item) != 1) {
    CAM_ERROR("iris calibration item %u could not be committed", static_cast<unsigned>(item));
  }
}
void Reload(uint8_t item) {
  if (Image_Port().item_reload(item) != 1) {
    CAM_ERROR("iris calibration item %u could not be reloaded", static_cast<unsigned>(item));
  }
  Image_Port().isp_trigger(CM_TRIGGER_CAL_IRIS);
}

}  // namespace

void CAM_Iris_Calibration(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t *p = slot->cmd.param;
  const int s = ImgTwoNibbles(&p[0]);
  const int a = ImgTwoNibbles(&p[2]), b = ImgTwoNibbles(&p[4]), c = ImgTwoNibbles(&p[6]);
  switch (s) {
    case 1:
      SysInfoSet(SYSINFO_OFF(iris_calibration), 1);  // until restart
      break;
    case 4:
      ImgIspSend(ISP_IRIS_CALIBRATION_VALUE, static_cast<uint32_t>((a << 8) | b));
      break;
    case 7:
      if (a < kIrisTableEntries) g_iris_table[a] = static_cast<uint16_t>((b << 8) | c);
      break;
    case 8: {
      uint8_t bytes[2 * kIrisTableEntries];
      for (int i = 0; i < kIrisTableEntries; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(g_iris_table[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(g_iris_table[i] >> 8);
      }
      Stage(kTableItem, bytes, sizeof bytes);
      Commit(kTableItem);
      break;
    }
    case 9:
      Reload(kTableItem);
      break;
    default:
      for (const ItemOps &it : kItems) {
        if (s < it.first_s || s > it.first_s + 2) continue;
        const auto op = static_cast<Op>(s - it.first_s);
        if (op == Op::kStage) {
          const uint16_t v = static_cast<uint16_t>(it.width == 1 ? a : (a << 8) | b);
          const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
          Stage(it.item, bytes, it.width);
        } else if (op == Op::kCommit) {
          Commit(it.item);
        } else {
          Reload(it.item);
        }
      }
      break;
  }
  if (Image_Port().cm_command(slot, LENS_CMD_IRIS_CALIBRATION) != 1) {
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}
