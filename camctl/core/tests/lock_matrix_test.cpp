// The lock matrix and the lock counters.
#include "lock_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "menu_refresh.h"

namespace {

// The allow list of a row as stored: the words after the row number up to the end mark.
std::vector<uint16_t> allow_list(int row) {
  // Stops at the first LOCK_LIST_END or at the row's last word. Row 63 has no end mark, so its
  // trailing zeros come back as list entries and the row counts as listed.
  std::vector<uint16_t> list;
  for (int w = 1; w < LOCK_ROW_WORDS; ++w) {
    if (TableLcok[row][w] == LOCK_LIST_END) break;
    list.push_back(TableLcok[row][w]);
  }
  return list;
}

TEST(LockMatrix, RowNumbersAndVerification) {
  // Word 0 of each row must hold that row's own id.
  for (int i = 0; i < FUNC_ID_COUNT; ++i) ASSERT_EQ(TableLcok[i][0], i);
  EXPECT_EQ(VertifyTableStatus(), 1);
  // A changed copy checks that VerifyLockRows rejects a row numbered wrongly (row 200 holding 201)
  // without touching the real table.
  LockMatrix bad = TableLcok;
  bad[200][0] = 201;
  EXPECT_EQ(VerifyLockRows(bad), 0);
}

TEST(LockMatrix, ListedRows) {
  // Row 17's list has 117 entries, and ids 113 and 264 appear twice in it. Rows 18, 19, 20, 25,
  // 154 to 157, 239 and 262 store exactly the same list.
  const std::vector<uint16_t> pt_moves = allow_list(17);
  EXPECT_EQ(pt_moves.size(), 117u);
  EXPECT_EQ(std::count(pt_moves.begin(), pt_moves.end(), 113), 2);
  EXPECT_EQ(std::count(pt_moves.begin(), pt_moves.end(), 264), 2);
  EXPECT_EQ(pt_moves.front(), 29);
  EXPECT_EQ(pt_moves.back(), 440);
  for (int row : {18, 19, 20, 25, 154, 155, 156, 157, 239, 262})
    EXPECT_EQ(allow_list(row), pt_moves) << row;

  // Lists keep their stored order and need not contain their own id. Row 2 lacks 2, while row 4
  // contains 4.
  EXPECT_EQ(allow_list(2),
            (std::vector<uint16_t>{11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23, 24, 5}));
  EXPECT_EQ(allow_list(4), (std::vector<uint16_t>{4, 3}));
  EXPECT_EQ(allow_list(26), (std::vector<uint16_t>{26, 34, 37}));
  EXPECT_EQ(allow_list(37), (std::vector<uint16_t>{26, 34, 37, 209, 248, 105, 106}));
  EXPECT_EQ(allow_list(347), (std::vector<uint16_t>{163, 164, 347, 58, 61, 62, 65, 66, 345, 63}));
  EXPECT_EQ(allow_list(346), (std::vector<uint16_t>{163, 164, 61, 62, 66, 345, 346}));
  EXPECT_EQ(allow_list(68), (std::vector<uint16_t>{68, 66, 162}));
  EXPECT_EQ(allow_list(238), (std::vector<uint16_t>{238, 239}));
  EXPECT_EQ(allow_list(167).size(), 22u);

  // Row 63: 163, 164, then zeros to the end of the row, no end mark anywhere.
  EXPECT_EQ(TableLcok[63][1], 163);
  EXPECT_EQ(TableLcok[63][2], 164);
  for (int w = 3; w < LOCK_ROW_WORDS; ++w) ASSERT_EQ(TableLcok[63][w], 0) << w;

  // Rows not listed lock everything.
  const std::set<int> listed = {2,   3,   4,   11,  12,  13,  14,  17,  18,  19,  20,  21,
                                22,  23,  24,  25,  26,  34,  37,  58,  59,  61,  62,  63,
                                65,  66,  68,  102, 154, 155, 156, 157, 158, 159, 160, 161,
                                162, 163, 164, 167, 238, 239, 262, 345, 346, 347};
  int empty = 0;
  for (int i = 0; i < FUNC_ID_COUNT; ++i) {
    if (listed.count(i)) {
      EXPECT_FALSE(allow_list(i).empty()) << i;
    } else {
      EXPECT_TRUE(allow_list(i).empty()) << i;
      ++empty;
    }
  }
  EXPECT_EQ(empty, FUNC_ID_COUNT - static_cast<int>(listed.size()));
}

// Each test starts with all counters cleared and must leave every counter at 0, so each id it
// enables must also be disabled.
class LockCounters : public ::testing::Test {
 protected:
  void SetUp() override { ClearTableLockStatus(); }
  void TearDown() override {
    for (int i = 0; i < FUNC_ID_COUNT; ++i) ASSERT_EQ(FunctionTableLocakState[i], 0) << i;
  }
  static bool acceptable(uint16_t id) { return CheckFunctionTableLocakState(id) == 1; }
};

// Each case: functions started in order, then which functions are acceptable and which not.
TEST_F(LockCounters, WhileFunctionsRun) {
  struct Case {
    std::vector<uint16_t> running;
    std::vector<uint16_t> accepted;
    std::vector<uint16_t> refused;
  };
  const Case cases[] = {
      {{16}, {}, {162, 16, 17}},
      {{17}, {18, 162, 440, 58, 68, 26}, {16, 21, 11}},
      {{26}, {34, 37, 26}, {27, 28, 17}},
      {{21}, {17, 162, 21}, {58, 25}},
      {{17}, {58}, {21}},
      {{21, 17}, {17, 162}, {58, 21}},
      {{2}, {5, 11, 24}, {2, 3}},
      {{68}, {68, 66, 162}, {65}},
  };
  for (const Case &c : cases) {
    for (uint16_t id : c.running) EnableTableLockStatus(id);
    for (uint16_t id : c.accepted) EXPECT_TRUE(acceptable(id)) << id;
    for (uint16_t id : c.refused) EXPECT_FALSE(acceptable(id)) << id;
    for (uint16_t id : c.running) DisableTableLockStatus(id);
  }
}

// Although row 63 stores zeros after 163 and 164, id 0 must be refused like every id other than
// those two.
TEST_F(LockCounters, Row63AllowsOnly163And164) {
  EnableTableLockStatus(63);
  for (int id = 0; id < FUNC_ID_COUNT; ++id) {
    EXPECT_EQ(acceptable(static_cast<uint16_t>(id)), id == 163 || id == 164) << id;
  }
  DisableTableLockStatus(63);
}

// 21 then 17 running: 58 stays locked by 21 until 21 finishes although 17 allows it; after both
// finish every counter is back to 0 (checked in TearDown).
TEST_F(LockCounters, CountersAddUp) {
  // After 21 and 17 start, the counter of 16 is 2 because both rows lock it. The counter of 58 is
  // 1, from 21 alone.
  EnableTableLockStatus(21);
  ASSERT_TRUE(acceptable(17));
  EnableTableLockStatus(17);
  EXPECT_FALSE(acceptable(58));
  EXPECT_EQ(FunctionTableLocakState[58], 1);
  EXPECT_EQ(FunctionTableLocakState[16], 2);
  DisableTableLockStatus(21);
  EXPECT_TRUE(acceptable(58));
  DisableTableLockStatus(17);
}

TEST_F(LockCounters, IdsOutsideTheTableChangeNothing) {
  // 441 is the first id past the table. Enabling it or 0xFFFF touches no counter, and asking about
  // 441 gives 0, which means refused.
  EnableTableLockStatus(441);
  EnableTableLockStatus(0xFFFF);
  for (int id = 0; id < FUNC_ID_COUNT; ++id) ASSERT_EQ(FunctionTableLocakState[id], 0);
  EXPECT_EQ(CheckFunctionTableLocakState(441), 0);
}

TEST(MenuRefresh, NoRefreshList) {
  // The refresh list holds 46 entries but only 42 distinct ids, so a lookup must not assume the
  // ids are unique.
  std::set<uint16_t> distinct(g_OSD_Menu_Refresh_Lock_Table,
                              g_OSD_Menu_Refresh_Lock_Table + OSD_MENU_REFRESH_LOCK_COUNT);
  EXPECT_EQ(OSD_MENU_REFRESH_LOCK_COUNT, 46);
  EXPECT_EQ(distinct.size(), 42u);  // 154..157 appear twice
  for (uint16_t id : {58, 26, 17, 162, 239, 60, 163, 164, 423, 424})
    EXPECT_TRUE(MenuRefreshSuppressed(id)) << id;
  for (uint16_t id : {2, 15, 86, 137, 440, 0}) EXPECT_FALSE(MenuRefreshSuppressed(id)) << id;
}

}  // namespace
