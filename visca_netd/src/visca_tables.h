// The VISCA command and inquiry pattern tables and the first-match search over them.
//
// A row is a complete message of fixed length: byte 0 stands for the address byte and is never
// compared, 0xFF in any later position is a wildcard (the last byte is the terminator, which the
// transport has already checked). The row position is what the rest of the server works with:
// for a command it selects the FuncId and the special handling, for an inquiry it is the inquiry
// number camctl's inquiry service understands. The order is behaviour: the first fitting row wins.
#pragma once

#include <stdint.h>

constexpr int VISCA_MSG_MAX = 16;           // longest VISCA message, address byte to terminator
constexpr int VISCA_MSG_MIN = 3;            // shortest pattern
constexpr uint16_t VISCA_NO_FUNC = 0xFFFF;  // command row without a FuncId
constexpr int CAM_TABLE_ROWS = 404;
constexpr int CAM_INQ_TABLE_ROWS = 299;

// How an inquiry answer of camctl is laid out in the VISCA reply.
enum InqLayout : uint8_t {
  INQ_A,    // 90 50 a0 FF
  INQ_B1,   // 90 50 00 00 00 a0 FF
  INQ_B2,   // 90 50 00 00 a0 a1 FF
  INQ_B23,  // 90 50 00 00 a2 a3 FF
  INQ_C,    // camctl's complete answer, first byte replaced by 0x90
  INQ_E,    // 90 50 FF
  INQ_N1,   // 90 50, a0 as two nibbles, FF
  INQ_N2,   // 90 50, a0..a1 as nibbles, FF
  INQ_N4,   // 90 50, a0..a3 as nibbles, FF
  INQ_N6,   // 90 50, a0..a5 as nibbles, FF
  INQ_P2,   // 90 50 a0 a1 FF
  INQ_P3,
  INQ_P4,
  INQ_P6,
  INQ_P7,
  INQ_P8,
  INQ_P9,
  INQ_P10,
  INQ_P12,
  INQ_P13,  // 90 50 a0 .. a12 FF
  INQ_Z12,  // 90 50 00 a0 .. a11 FF
  INQ_S,    // 90 60 02 FF: known but not answered
  INQ_R,    // answered here: control process ready or not
  INQ_U,    // answered here: upgrade state and progress
};

namespace visca_detail {
// Not constexpr: reaching it while a table row is evaluated makes that row a compile error.
inline void PatternSyntaxError() {}

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  PatternSyntaxError();
  return 0;
}
}  // namespace visca_detail

struct ViscaPattern {
  uint8_t length = 0;                 // exact message length, 3..16
  uint8_t bytes[VISCA_MSG_MAX] = {};  // byte 0 not compared; 0xFF = wildcard

  constexpr ViscaPattern() = default;
  // A row as the message reads: "8x" (address byte) -> 0x80, "pp" (wildcard) -> 0xFF, two hex
  // digits -> that byte, separated by single spaces, ending with FF.
  consteval ViscaPattern(const char *text) {
    using visca_detail::HexDigit;
    using visca_detail::PatternSyntaxError;
    int n = 0;
    const char *s = text;
    while (*s != '\0') {
      if (*s == ' ') {
        ++s;
        continue;
      }
      if (s[1] == '\0' || (s[2] != ' ' && s[2] != '\0') || n >= VISCA_MSG_MAX) {
        PatternSyntaxError();
      }
      uint8_t b = 0;
      if (n == 0) {
        if (s[0] != '8' || s[1] != 'x') PatternSyntaxError();
        b = 0x80;
      } else if (s[0] == 'p' && s[1] == 'p') {
        b = 0xFF;
      } else {
        b = static_cast<uint8_t>(HexDigit(s[0]) * 16 + HexDigit(s[1]));
      }
      bytes[n++] = b;
      s += 2;
    }
    if (n < VISCA_MSG_MIN || bytes[n - 1] != 0xFF) PatternSyntaxError();
    length = static_cast<uint8_t>(n);
  }
};

struct ViscaCmdRow {
  ViscaPattern pattern;
  uint16_t func_id;  // VISCA_NO_FUNC when the row has no mapping
};

struct ViscaInqRow {
  ViscaPattern pattern;
  InqLayout layout;
};

// The tables, in search order; the data files hold one row per line.
inline constexpr ViscaCmdRow CAM_TABLE[] = {
#include "cam_table.inc"
};
inline constexpr ViscaInqRow CAM_INQ_TABLE[] = {
#include "cam_inq_table.inc"
};
static_assert(sizeof(CAM_TABLE) / sizeof(CAM_TABLE[0]) == CAM_TABLE_ROWS);
static_assert(sizeof(CAM_INQ_TABLE) / sizeof(CAM_INQ_TABLE[0]) == CAM_INQ_TABLE_ROWS);

// Command rows with handling of their own.
enum CamTableRow : int {
  CAM_ROW_ADDRESS_SET = 0,
  CAM_ROW_IF_CLEAR = 1,
  CAM_ROW_CANCEL = 2,
  CAM_ROW_POWER_ON = 3,
  CAM_ROW_POWER_STANDBY = 4,
  CAM_ROW_ZOOM_FOCUS_13 = 17,
  CAM_ROW_UPGRADE_ENTER = 185,
  CAM_ROW_REBOOT = 235,
  CAM_ROW_OPTICAL_ZOOM_SET = 296,
  CAM_ROW_MODEL_NAME_SET = 297,
  CAM_ROW_RESOLUTION_LIMIT_SET = 298,
  CAM_ROW_SERIAL_NUMBER_SET = 299,
  CAM_ROW_MODEL_INDEX_SET = 301,
  CAM_ROW_SILENT_99 = 320,
  CAM_ROW_SILENT_BBDD = 326,
};

// Inquiry rows answered by the server itself.
enum CamInqRow : int {
  INQ_ROW_READY = 1,
  INQ_ROW_UPGRADE = 245,
};

// True when the message fits the pattern: same length, every byte after the first equal or
// wildcarded.
bool ViscaPatternFits(const ViscaPattern &pattern, const uint8_t *message, int length);

// Position of the first fitting row, or -1.
int ViscaFindCommandRow(const uint8_t *message, int length);
int ViscaFindInquiryRow(const uint8_t *message, int length);

// Copies the message bytes at the wildcard positions between the first and the last byte, in
// order, into params (at most VISCA_MSG_MAX - 2 bytes); returns how many.
int ViscaExtractParams(const ViscaPattern &pattern, const uint8_t *message, uint8_t *params);
