// Records the datagrams ptz_motiond's register layer sends, and answers reads with a value.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "pt_regs.h"

namespace pt_test {

// Holds every datagram sent, as spaced hex, in send order.
inline std::vector<std::string> gSent;
inline uint32_t gAnswer = 0;

inline std::string Hex(const uint8_t *d, size_t n) {
  static const char k[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Every transfer is answered with status 0, followed by gAnswer with its most significant byte
// first.
inline void Record(const uint8_t *tx, uint8_t *rx) {
  gSent.push_back(Hex(tx, TMC_DATAGRAM_LEN));
  rx[0] = 0;
  rx[1] = static_cast<uint8_t>(gAnswer >> 24);
  rx[2] = static_cast<uint8_t>(gAnswer >> 16);
  rx[3] = static_cast<uint8_t>(gAnswer >> 8);
  rx[4] = static_cast<uint8_t>(gAnswer);
}

// Clears the record and the answer, resets the register shadows, then installs Record as the SPI
// transfer.
inline void Begin() {
  gSent.clear();
  gAnswer = 0;
  PT_ResetShadows();
  PT_SetSpiXfer(Record);
}

}  // namespace pt_test
