// The lock matrix TableLcok. Each row is its row number, the allow list (the functions that
// stay acceptable while the row's function runs) and the end mark 0xFFFF; row 63 has no end
// mark, its remaining words are 0. Rows without an allow list lock every function, themselves
// included.
#include "lock_matrix.h"

#include <stddef.h>

namespace {

// One allow list that is copied into every row named in rows.
struct AllowSpec {
  const uint16_t *rows;
  size_t row_count;
  const uint16_t *allow;
  size_t allow_count;
  bool terminated;  // the list ends with LOCK_LIST_END
};

// clang-format off
constexpr uint16_t kRowsOf2[] = {2};
constexpr uint16_t kAllowOf2[] = {
    11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23, 24, 5
};
constexpr uint16_t kRowsOf3[] = {3, 4};
constexpr uint16_t kAllowOf3[] = {
    4, 3
};
constexpr uint16_t kRowsOf11[] = {11, 12, 13, 14};
constexpr uint16_t kAllowOf11[] = {
    11, 12, 13, 14
};
// Rows 154..157, 239 and 262 share row 17's list. The ids 113 and 264 appear twice in it, which
// only sets the same allowed flag twice when LockRowAllowed reads the row.
constexpr uint16_t kRowsOf17[] = {17, 18, 19, 20, 25, 154, 155, 156, 157, 239, 262};
constexpr uint16_t kAllowOf17[] = {
    29, 86, 111, 113, 116, 117, 88, 93, 98, 99, 94, 95, 122, 79, 84, 81, 83, 128, 119, 120, 189,
    133, 193, 191, 125, 126, 150, 149, 279, 280, 281, 282, 214, 137, 209, 197, 195, 200, 198,
    199, 196, 145, 147, 194, 104, 106, 17, 18, 19, 20, 25, 51, 219, 331, 332, 169, 170, 171,
    172, 173, 175, 174, 176, 177, 180, 181, 183, 72, 343, 69, 26, 27, 28, 103, 264, 108, 266,
    267, 268, 277, 263, 354, 71, 436, 335, 356, 394, 113, 131, 68, 91, 48, 138, 127, 105, 264,
    59, 265, 355, 333, 123, 190, 49, 90, 58, 154, 155, 156, 157, 158, 159, 160, 161, 167, 344,
    162, 440
};
constexpr uint16_t kRowsOf21[] = {21, 22, 23, 24};
constexpr uint16_t kAllowOf21[] = {
    17, 18, 19, 20, 21, 22, 23, 24, 162
};
constexpr uint16_t kRowsOf26[] = {26};
constexpr uint16_t kAllowOf26[] = {
    26, 34, 37
};
constexpr uint16_t kRowsOf34[] = {34, 37};
constexpr uint16_t kAllowOf34[] = {
    26, 34, 37, 209, 248, 105, 106
};
constexpr uint16_t kRowsOf58[] = {58, 59, 163, 164, 347};
constexpr uint16_t kAllowOf58[] = {
    163, 164, 347, 58, 61, 62, 65, 66, 345, 63
};
constexpr uint16_t kRowsOf61[] = {61, 62, 66, 345, 346};
constexpr uint16_t kAllowOf61[] = {
    163, 164, 61, 62, 66, 345, 346
};
constexpr uint16_t kRowsOf63[] = {63};
constexpr uint16_t kAllowOf63[] = {
    163, 164
};
constexpr uint16_t kRowsOf65[] = {65};
constexpr uint16_t kAllowOf65[] = {
    65
};
constexpr uint16_t kRowsOf68[] = {68};
constexpr uint16_t kAllowOf68[] = {
    68, 66, 162
};
constexpr uint16_t kRowsOf102[] = {102};
constexpr uint16_t kAllowOf102[] = {
    102
};
constexpr uint16_t kRowsOf158[] = {158, 159, 160, 161, 162, 167};
constexpr uint16_t kAllowOf158[] = {
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 58, 154, 155, 156, 157, 158, 159, 160, 161, 167,
    162, 440
};
constexpr uint16_t kRowsOf238[] = {238};
constexpr uint16_t kAllowOf238[] = {
    238, 239
};

// sizeof / 2 counts uint16_t elements. For example, kRowsOf3 {3, 4} is 4 bytes, so it names 2
// rows.
#define CAM_ALLOW(i, terminated) \
  {kRowsOf##i, sizeof(kRowsOf##i) / 2, kAllowOf##i, sizeof(kAllowOf##i) / 2, terminated}
constexpr AllowSpec kAllowSpecs[] = {
    CAM_ALLOW(2, true),
    CAM_ALLOW(3, true),
    CAM_ALLOW(11, true),
    CAM_ALLOW(17, true),
    CAM_ALLOW(21, true),
    CAM_ALLOW(26, true),
    CAM_ALLOW(34, true),
    CAM_ALLOW(58, true),
    CAM_ALLOW(61, true),
    CAM_ALLOW(63, false),
    CAM_ALLOW(65, true),
    CAM_ALLOW(68, true),
    CAM_ALLOW(102, true),
    CAM_ALLOW(158, true),
    CAM_ALLOW(238, true),
};
#undef CAM_ALLOW
// clang-format on

constexpr LockMatrix BuildTableLcok() {
  // The value-initialisation zeroes every word. The words after each row's list therefore read 0,
  // which LockRowAllowed skips.
  LockMatrix m{};
  // Each row starts as its number followed by the end mark, an empty allow list. A row that no
  // spec names therefore locks every function, itself included.
  for (size_t i = 0; i < FUNC_ID_COUNT; ++i) {
    m[i][0] = static_cast<uint16_t>(i);
    m[i][1] = LOCK_LIST_END;
  }
  for (const AllowSpec &entry : kAllowSpecs) {
    for (size_t r = 0; r < entry.row_count; ++r) {
      LockRow &row = m[entry.rows[r]];
      // Word 0 keeps the row number that VerifyLockRows checks, so the list starts at word 1.
      size_t w = 1;
      for (size_t a = 0; a < entry.allow_count; ++a) row[w++] = entry.allow[a];
      // Row 2's 13 ids fill words 1..13, and the end mark goes in word 14. Row 63 puts 0 in word
      // 3, so its reader runs on through zero words.
      row[w] = entry.terminated ? LOCK_LIST_END : 0;
    }
  }
  return m;
}

}  // namespace

// The whole matrix is built during compilation. The start-up checks word 0 of every row through
// VertifyTableStatus.
constexpr LockMatrix TableLcok = BuildTableLcok();
