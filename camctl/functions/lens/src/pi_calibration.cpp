// Lens calibration data (FuncId 74): stage, commit and reload the EEPROM identity items of the
// zoom/focus position and backlash calibration, then pass the slot to the module (lens command 30).
#include <string.h>

#include "board/eeprom.h"
#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "lens/lens.h"
#include "runtime/log.h"

// Seven signed entries per table, filled one at a time by kTableEntry and committed as items 7, 9
// and 15.
int8_t s8ScalingOffset[7];
int8_t s8ScalingOffset_1M[7];
int8_t s8ScalingOffset_3M[7];

namespace {

// Stage writes an item's SR copy, commit writes SR to EEPROM, and reload reads EEPROM back into SR
// and then triggers the module.
enum class Op : uint8_t {
  kNone,
  kStageOffset,
  kCommitOffset,
  kReloadOffset,
  kTableEntry,
  kTableCommit,
  kTableReload,
  kFlagStage,
  kFlagCommit,
  kFlagReload
};

struct SubCommand {
  uint8_t s;
  Op op;
  int8_t *table;  // scaling table (kTable*)
  uint8_t item;   // item of kTable* and kFlag*; 0 for the offsets (k selects 5 or 6)
};

// The s values are unique, so the lookup finds at most one row. Rows come in stage/commit/reload
// triples per item.
constexpr SubCommand kSubCommands[] = {
    {6, Op::kStageOffset, nullptr, 0},
    {7, Op::kCommitOffset, nullptr, 0},
    {8, Op::kReloadOffset, nullptr, 0},
    {9, Op::kTableEntry, s8ScalingOffset, 7},
    {10, Op::kTableCommit, s8ScalingOffset, 7},
    {11, Op::kTableReload, s8ScalingOffset, 7},
    {12, Op::kFlagStage, nullptr, 8},
    {13, Op::kFlagCommit, nullptr, 8},
    {14, Op::kFlagReload, nullptr, 8},
    {15, Op::kTableEntry, s8ScalingOffset_1M, 9},
    {16, Op::kTableCommit, s8ScalingOffset_1M, 9},
    {17, Op::kTableReload, s8ScalingOffset_1M, 9},
    {18, Op::kFlagStage, nullptr, 10},
    {19, Op::kFlagCommit, nullptr, 10},
    {20, Op::kFlagReload, nullptr, 10},
    {21, Op::kTableEntry, s8ScalingOffset_3M, 15},
    {22, Op::kTableCommit, s8ScalingOffset_3M, 15},
    {23, Op::kTableReload, s8ScalingOffset_3M, 15},
    {24, Op::kFlagStage, nullptr, 16},
    {25, Op::kFlagCommit, nullptr, 16},
    {26, Op::kFlagReload, nullptr, 16},
    {49, Op::kFlagStage, nullptr, 12},
    {50, Op::kFlagCommit, nullptr, 12},
    {51, Op::kFlagReload, nullptr, 12},
    {52, Op::kFlagStage, nullptr, 11},
    {53, Op::kFlagCommit, nullptr, 11},
    {54, Op::kFlagReload, nullptr, 11},
    {55, Op::kFlagStage, nullptr, 14},
    {56, Op::kFlagCommit, nullptr, 14},
    {57, Op::kFlagReload, nullptr, 14},
    {64, Op::kFlagStage, nullptr, 13},
    {65, Op::kFlagCommit, nullptr, 13},
    {66, Op::kFlagReload, nullptr, 13},
};

// Items 11..14 are backlash data; the others position calibration.
uint32_t ReloadTrigger(uint8_t item) {
  // Items 11..14 are backlash data; the others are position calibration.
  return item >= 11 && item <= 14 ? CM_TRIGGER_CAL_BACKLASH : CM_TRIGGER_CAL_PI;
}

void Reload(uint8_t item) {
  // A failed read is logged, but the module trigger still follows.
  if (Orvane_ID_Read_EEPROM_to_SR(item) != 1) {
    CAM_ERROR("lens calibration item %u could not be reloaded", static_cast<unsigned>(item));
  }
  CmLink_Trigger(ReloadTrigger(item));
}

void Commit(uint8_t item) {
  if (Orvane_ID_Write_SR_to_EEPROM(item) != 1) {
    CAM_ERROR("lens calibration item %u could not be committed", static_cast<unsigned>(item));
  }
}

void Stage(uint8_t item, uint32_t n, const uint8_t *data) {
  if (Orvane_EEPROM_ID_Write_SR(item, 0, n, data) != 1) {
    CAM_ERROR("lens calibration item %u could not be staged", static_cast<unsigned>(item));
  }
}

}  // namespace

void CAM_PI_Calibration(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t *p = slot->cmd.param;
  // Each byte is built from two parameter bytes. The first byte's low nibble becomes the high
  // nibble, since the cast drops the rest. Example: 0x01, 0x05 gives s = 0x15 = 21, a 3M table
  // entry.
  const uint8_t s = static_cast<uint8_t>(p[0] << 4 | (p[1] & 0x0F));
  const uint8_t k = static_cast<uint8_t>(p[2] << 4 | (p[3] & 0x0F));
  const uint8_t g = static_cast<uint8_t>(p[4] << 4 | (p[5] & 0x0F));
  const uint8_t v = static_cast<uint8_t>(p[6] << 4 | (p[7] & 0x0F));
  const SubCommand *sub = nullptr;
  // If no row matches, sub stays null and nothing is staged. The slot still reaches the module
  // below.
  for (const SubCommand &c : kSubCommands) {
    if (c.s == s) sub = &c;
  }
  // k 0 selects item 5 and k 1 selects item 6. Any other k gives 0, which disables the offset ops.
  const uint8_t offset_item = k == 0 ? 5 : k == 1 ? 6 : 0;
  if (sub != nullptr) {
    switch (sub->op) {
      case Op::kStageOffset:
        if (offset_item != 0 && g <= 1) {
          // g 1 negates: v 3 stages 0xFD. A g above 1 stages nothing.
          const uint8_t value = g == 1 ? static_cast<uint8_t>(-v) : v;
          Stage(offset_item, 1, &value);
        }
        break;
      case Op::kCommitOffset:
        if (offset_item != 0) Commit(offset_item);
        break;
      case Op::kReloadOffset:
        if (offset_item != 0) Reload(offset_item);
        break;
      case Op::kTableEntry:
        // k indexes the table, and k ≥ 7 is ignored. Any nonzero g negates the value.
        if (k < 7) sub->table[k] = static_cast<int8_t>(g != 0 ? -v : v);
        break;
      case Op::kTableCommit:
        // The whole 7-byte table is staged, then committed.
        Stage(sub->item, 7, reinterpret_cast<const uint8_t *>(sub->table));
        Commit(sub->item);
        break;
      case Op::kTableReload:
      case Op::kFlagReload:
        Reload(sub->item);
        break;
      case Op::kFlagStage:
        // The flag's value is k itself.
        Stage(sub->item, 1, &k);
        break;
      case Op::kFlagCommit:
        Commit(sub->item);
        break;
      case Op::kNone:
        break;
    }
  }
  // Every accepted slot ends here, whatever the sub-command did.
  SendCMCmd(slot, LENS_CMD_PI_CALIBRATION);
}
