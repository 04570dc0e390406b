// The function table, the handler entry points and their status list.
#include "function_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "handler_contract.h"
#include "handler_status.h"
#include "handlers.h"

namespace {

// An id whose row is empty has a handler in no mode column.
bool row_empty(int id) {
  for (int c = 0; c < MODE_COLUMNS; ++c) {
    if (FunctionTablePtr[id][c] != nullptr) return false;
  }
  return true;
}

// Finds a cell's listed name by a linear search of kHandlerList. An empty cell gives "-" and a
// pointer missing from the list gives "?", so a mismatch prints as readable names.
std::string name_of(FuncHandler h) {
  if (h == nullptr) return "-";
  for (int i = 0; i < kHandlerListSize; ++i) {
    if (kHandlerList[i].entry == h) return kHandlerList[i].name;
  }
  return "?";
}

// The table must have 441 ids, of which 79 have no handler in any mode. Exactly the 13 ids in the
// set below have a standby handler, and the loop requires each of them to be identical in all
// three columns.
TEST(FunctionTable, RowCountsAndAllModeRows) {
  int empty = 0;
  std::set<int> all_modes;
  for (int id = 0; id < FUNC_ID_COUNT; ++id) {
    if (row_empty(id)) ++empty;
    if (FunctionTablePtr[id][MODE_STANDBY] != nullptr) {
      // Every standby handler is the same handler in all three columns.
      EXPECT_EQ(FunctionTablePtr[id][MODE_STANDBY], FunctionTablePtr[id][MODE_NORMAL]) << id;
      EXPECT_EQ(FunctionTablePtr[id][MODE_STANDBY], FunctionTablePtr[id][MODE_MENU]) << id;
      all_modes.insert(id);
    }
  }
  EXPECT_EQ(FUNC_ID_COUNT, 441);
  EXPECT_EQ(empty, 79);
  EXPECT_EQ(all_modes,
            (std::set<int>{1, 45, 52, 219, 225, 233, 234, 242, 266, 267, 268, 357, 426}));
  EXPECT_TRUE(row_empty(FUNC_CLEAR_ALL));
  EXPECT_TRUE(row_empty(FUNC_CANCEL));
}

// Spot checks of single cells. One id can change handler by mode: 17 is TiltUp normally but
// vOSD_UpCtrl in the menu. Row 21 has no menu handler. Ids 26 and 34 share vFunTb_Preset1_Recall
// in normal mode.
TEST(FunctionTable, CellsOfSelectedRows) {
  struct Row {
    int id;
    const char *standby, *normal, *menu;
  };
  const Row rows[] = {
      {0, "-", "-", "-"},
      {1, "vFunTb_PowerOnOff", "vFunTb_PowerOnOff", "vFunTb_PowerOnOff"},
      {2, "-", "CAM_Focus_Auto_Manual", "CAM_Focus_Auto_Manual"},
      {17, "-", "TiltUp", "vOSD_UpCtrl"},
      {21, "-", "UpLeft", "-"},
      {25, "-", "Home", "vOSD_Enter"},
      {26, "-", "vFunTb_Preset1_Recall", "vOSD_Number"},
      {34, "-", "vFunTb_Preset1_Recall", "vFunTb_Preset1_Recall"},
      {63, "-", "CAM_Zoom_Focus_Direct", "CAM_Zoom_Focus_Direct"},
      {162, "-", "PanTilt_Stop", "vOSD_Direct_TimerReset"},
      {163, "-", "Absoluteposition", "-"},
      {218, "-", "OSD_EnterMessageControl", "-"},
      {238, "-", "PelcoD_Stop_CMD", "PelcoD_Stop_CMD"},
      {239, "-", "PelcoD_Standard_CMD", "PelcoD_Standard_CMD_OSD"},
      {241, "-", "-", "vOSD_Menu"},
      {274, "-", "FUNCT_AES_On", "FUNCT_AES_On"},
      {277, "-", "-", "vOSD_Menu_Language"},
      {329, "-", "FUNCT_VISCA_NDI_V4_Reset", "FUNCT_VISCA_NDI_V4_Reset"},
      {426, "DBG_RTOS_I2CCtrl", "DBG_RTOS_I2CCtrl", "DBG_RTOS_I2CCtrl"},
      {432, "-", "-", "-"},
      {439, "-", "Func_HW_Monitor_write", "Func_HW_Monitor_write"},
      {440, "-", "PanTilt_Stop", "PanTilt_Stop"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(name_of(FunctionTablePtr[r.id][MODE_STANDBY]), r.standby) << r.id;
    EXPECT_EQ(name_of(FunctionTablePtr[r.id][MODE_NORMAL]), r.normal) << r.id;
    EXPECT_EQ(name_of(FunctionTablePtr[r.id][MODE_MENU]), r.menu) << r.id;
  }
}

// Checks both directions. Every non-null cell must be a listed entry point, and every listed entry
// point must appear in at least one cell.
TEST(FunctionTable, EveryCellIsAListedEntryPointAndEveryEntryPointIsUsed) {
  std::set<FuncHandler> used;
  for (int id = 0; id < FUNC_ID_COUNT; ++id) {
    for (int c = 0; c < MODE_COLUMNS; ++c) {
      if (FunctionTablePtr[id][c] == nullptr) continue;
      used.insert(FunctionTablePtr[id][c]);
      EXPECT_NE(name_of(FunctionTablePtr[id][c]), "?") << id << "/" << c;
    }
  }
  std::set<std::string> names;
  std::set<FuncHandler> entries;
  for (int i = 0; i < kHandlerListSize; ++i) {
    names.insert(kHandlerList[i].name);
    entries.insert(kHandlerList[i].entry);
    EXPECT_TRUE(used.count(kHandlerList[i].entry))
        << kHandlerList[i].name << " is not in the table";
  }
  // Duplicate names or duplicate entry pointers in the list would make these sets smaller than
  // kHandlerListSize.
  EXPECT_EQ(names.size(), static_cast<size_t>(kHandlerListSize));
  EXPECT_EQ(entries.size(), static_cast<size_t>(kHandlerListSize));
  // Because each used pointer is listed and each listed pointer is used, the two sets must be the
  // same size.
  EXPECT_EQ(used.size(), entries.size());
}

// The special-handler record points at the very same table. The interruptible and concurrent sets
// are compared as names, so their order in the record is not checked.
TEST(FunctionTable, SpecialHandlersAreInTheTable) {
  EXPECT_EQ(kFunctionTableHandlers.cells, FunctionTablePtr);
  ASSERT_EQ(kFunctionTableHandlers.interruptible_count, 8u);
  ASSERT_EQ(kFunctionTableHandlers.concurrent_count, 2u);
  std::set<std::string> interruptible, concurrent;
  for (size_t i = 0; i < kFunctionTableHandlers.interruptible_count; ++i)
    interruptible.insert(name_of(kFunctionTableHandlers.interruptible[i]));
  for (size_t i = 0; i < kFunctionTableHandlers.concurrent_count; ++i)
    concurrent.insert(name_of(kFunctionTableHandlers.concurrent[i]));
  EXPECT_EQ(interruptible, (std::set<std::string>{"CAM_ZoomSpeed_Direct", "CAM_Focus_Direct",
                                                  "vFunTb_Preset1_Recall", "Zoom_ABS_NoWait",
                                                  "CAM_Zoom_Direct", "CAM_IRIS_Direct",
                                                  "vFunTb_Preset2_Recall", "Focus_ABS_NoWait"}));
  EXPECT_EQ(concurrent, (std::set<std::string>{"Relativeposition", "Absoluteposition"}));
}

// A handler that is not built refuses in its acceptance phase and never acts, whichever thread
// calls it and whether or not the system is ready (direct calls during start-up).
TEST(PendingHandlers, RefuseAsNotExecutable) {
  // Registers the test's own thread as the main thread before it calls handler entry points
  // directly.
  Orvane_SetMainThread();
  int pending = 0;
  for (int i = 0; i < kHandlerListSize; ++i) {
    if (kHandlerList[i].built) continue;
    ++pending;
    // Each handler not yet built gets a zeroed slot from VISCA over IP with its acknowledge state
    // unset, and a copy is kept for comparison.
    CmdSlot slot;
    memset(&slot, 0, sizeof slot);
    slot.cmd.source = SRC_VISCA_IP;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    CmdSlot before = slot;
    kHandlerList[i].entry(&slot);
    EXPECT_EQ(slot.cmd.ack_state, ACK_STATE_NOT_EXECUTABLE) << kHandlerList[i].name;
    // Only the acknowledge state may change. After resetting it, the slot must match the copy byte
    // for byte.
    slot.cmd.ack_state = before.cmd.ack_state;
    EXPECT_EQ(memcmp(&slot, &before, sizeof slot), 0)
        << kHandlerList[i].name << " changed its slot";
  }
  // With no pending handlers the test reports itself as skipped instead of passing with nothing
  // checked.
  if (pending == 0) GTEST_SKIP() << "every handler of the list is built";
}

TEST(HandlerStatus, MarkdownFileIsCurrent) {
  // CAM_HANDLERS_MD names the generated file on disk. The test compares it whole against the
  // markdown produced now.
  std::ifstream in(CAM_HANDLERS_MD);
  ASSERT_TRUE(in.good()) << CAM_HANDLERS_MD << " missing; build target camctl_handlers_md";
  std::stringstream file;
  file << in.rdbuf();
  const std::string expected = HandlerStatusMarkdown();
  EXPECT_EQ(file.str(), expected)
      << "HANDLERS.md is out of date: build target camctl_handlers_md to rewrite it";
  // Every listed handler has exactly one line with its status.
  for (int i = 0; i < kHandlerListSize; ++i) {
    // A handler's row begins with its name in backquotes between cell bars. The rest of that row
    // must carry the status cell that matches the handler's built flag.
    std::string line = std::string("| `") + kHandlerList[i].name + "` |";
    size_t at = expected.find(line);
    ASSERT_NE(at, std::string::npos) << kHandlerList[i].name;
    // When the row is the last line and has no newline, end is npos. substr then takes the rest of
    // the string.
    size_t end = expected.find('\n', at);
    std::string row = expected.substr(at, end - at);
    EXPECT_NE(row.find(kHandlerList[i].built ? "| built |" : "| not built |"), std::string::npos)
        << row;
  }
}

}  // namespace
