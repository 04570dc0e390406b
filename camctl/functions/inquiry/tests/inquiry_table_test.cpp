// Invariants of the constant inquiry table.
#include "inquiry_table.h"

#include <gtest/gtest.h>

#include <map>

#include "runtime/last_mem.h"

namespace {

// Walks every number below INQUIRY_COUNT and requires a rule for each. It also counts rules per
// kind. The expected counts sum to 299 (70+8+6+16+12+7+28+70+82), so they can only all pass when
// INQUIRY_COUNT is 299.
TEST(InquiryTable, EveryNumberUpTo298HasOneRuleAndNothingAbove) {
  // operator[] value-initialises a missing kind to 0, so a kind with no rules compares as 0
  // instead of failing a lookup.
  std::map<InqKind, int> numbers;
  for (uint16_t n = 0; n < INQUIRY_COUNT; ++n) {
    const InqEntry rule = InquiryRuleOf(n);
    EXPECT_NE(rule.kind, InqKind::kNone) << "inquiry " << n;
    ++numbers[rule.kind];
  }
  // Numbers per family, as listed for the service.
  EXPECT_EQ(numbers[InqKind::kLmByte], 70);
  EXPECT_EQ(numbers[InqKind::kLmNibbles], 8);
  EXPECT_EQ(numbers[InqKind::kLmFour], 6);
  EXPECT_EQ(numbers[InqKind::kCameraModule], 16);
  EXPECT_EQ(numbers[InqKind::kImageProcessor], 12);
  EXPECT_EQ(numbers[InqKind::kPanTilt], 7);
  EXPECT_EQ(numbers[InqKind::kEcho], 28);
  EXPECT_EQ(numbers[InqKind::kZero], 70);
  EXPECT_EQ(numbers[InqKind::kSpecial], 82);
  // Numbers at or past the count, up to the largest uint16_t, must come back as kNone rather than
  // index past the table.
  for (uint16_t n : {299, 300, 440, 0xFFFF}) {
    EXPECT_EQ(InquiryRuleOf(n).kind, InqKind::kNone) << n;
  }
}

TEST(InquiryTable, RowsKeepTheirArguments) {
  struct Row {
    uint16_t number;
    InqKind kind;
    uint16_t arg;
  };
  // Numbers 200 and 295 share offset 271, so two numbers may carry the same argument. Kinds
  // without an offset are expected to carry 0.
  const Row rows[] = {
      {9, InqKind::kLmByte, 334},        {44, InqKind::kLmByte, 17},
      {186, InqKind::kLmByte, 451},      {294, InqKind::kLmByte, 270},
      {22, InqKind::kLmNibbles, 14},     {81, InqKind::kLmNibbles, 258},
      {200, InqKind::kLmFour, 271},      {295, InqKind::kLmFour, 271},
      {233, InqKind::kLmFour, 287},      {14, InqKind::kCameraModule, 13},
      {78, InqKind::kCameraModule, 77},  {256, InqKind::kCameraModule, 256},
      {96, InqKind::kImageProcessor, 0}, {257, InqKind::kPanTilt, 0},
      {251, InqKind::kEcho, 0},          {297, InqKind::kZero, 0},
      {169, InqKind::kZero, 0},          {181, InqKind::kZero, 0},
      {296, InqKind::kSpecial, 0},       {298, InqKind::kSpecial, 0},
  };
  for (const Row &row : rows) {
    const InqEntry rule = InquiryRuleOf(row.number);
    EXPECT_EQ(rule.kind, row.kind) << "inquiry " << row.number;
    EXPECT_EQ(rule.arg, row.arg) << "inquiry " << row.number;
  }
}

// For last-memory kinds the argument is checked as a byte offset into the record. Byte and nibble
// kinds need one byte at arg, and kLmFour needs four. For example, number 233 (kLmFour, 287) needs
// LAST_MEM_SIZE of at least 291.
TEST(InquiryTable, LastMemoryOffsetsLieInsideTheRecord) {
  for (uint16_t n = 0; n < INQUIRY_COUNT; ++n) {
    const InqEntry rule = InquiryRuleOf(n);
    if (rule.kind == InqKind::kLmByte || rule.kind == InqKind::kLmNibbles) {
      EXPECT_LT(rule.arg, LAST_MEM_SIZE) << n;
    } else if (rule.kind == InqKind::kLmFour) {
      // The 4u operand makes the sum unsigned, so it is compared with LAST_MEM_SIZE without a
      // signed/unsigned mismatch.
      EXPECT_LE(rule.arg + 4u, LAST_MEM_SIZE) << n;
    }
  }
}

}  // namespace
