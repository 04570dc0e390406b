// First-match search over the VISCA pattern tables.
#include "visca_tables.h"

bool ViscaPatternFits(const ViscaPattern &pattern, const uint8_t *message, int length) {
  // The length must match exactly, so a message can fit only rows of its own length.
  if (length != pattern.length) return false;
  // Starts at 1 because the address byte is never compared. The last pattern byte is FF, a
  // wildcard, so the terminator always passes.
  for (int i = 1; i < length; ++i) {
    if (pattern.bytes[i] != 0xFF && pattern.bytes[i] != message[i]) return false;
  }
  return true;
}

int ViscaFindCommandRow(const uint8_t *message, int length) {
  for (int row = 0; row < CAM_TABLE_ROWS; ++row) {
    if (ViscaPatternFits(CAM_TABLE[row].pattern, message, length)) return row;
  }
  return -1;
}

int ViscaFindInquiryRow(const uint8_t *message, int length) {
  for (int row = 0; row < CAM_INQ_TABLE_ROWS; ++row) {
    if (ViscaPatternFits(CAM_INQ_TABLE[row].pattern, message, length)) return row;
  }
  return -1;
}

int ViscaExtractParams(const ViscaPattern &pattern, const uint8_t *message, uint8_t *params) {
  int n = 0;
  // Stops before the last byte, so the terminator, itself 0xFF in the pattern, is never taken as a
  // parameter.
  for (int i = 1; i + 1 < pattern.length; ++i) {
    if (pattern.bytes[i] == 0xFF) params[n++] = message[i];
  }
  return n;
}
