// Small helpers for the VISCA tests: byte strings written as hex ("81 01 04 07 02 FF").
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "visca_wire.h"

using Bytes = std::vector<uint8_t>;

// Skips spaces and reads every other position as a two-digit pair, so "81 01" gives {0x81, 0x01}
// and an empty string gives an empty vector.
inline Bytes Hex(const char *text) {
  Bytes out;
  const char *s = text;
  while (*s != '\0') {
    if (*s == ' ') {
      ++s;
      continue;
    }
    char digits[3] = {s[0], s[1], '\0'};
    out.push_back(static_cast<uint8_t>(strtoul(digits, nullptr, 16)));
    s += 2;
  }
  return out;
}

inline std::string ToHex(const uint8_t *data, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Only the first byte has no leading space; four chars fit a space, two digits and the
    // terminator.
    snprintf(b, sizeof(b), i ? " %02X" : "%02X", data[i]);
    s += b;
  }
  return s;
}
inline std::string ToHex(const Bytes &b) {
  return ToHex(b.data(), b.size());
}

inline ViscaPacket MakePacket(const Bytes &msg, uint32_t seq_be = 0x01020304) {
  ViscaPacket p{};
  // The length keeps the full size even when the copy below is capped at sixteen message bytes.
  p.length = static_cast<uint8_t>(msg.size());
  if (!msg.empty()) memcpy(p.message, msg.data(), msg.size() < 16 ? msg.size() : 16);
  // Writes the sequence most significant byte first, so 0x01020304 becomes 01 02 03 04.
  p.seq[0] = static_cast<uint8_t>(seq_be >> 24);
  p.seq[1] = static_cast<uint8_t>(seq_be >> 16);
  p.seq[2] = static_cast<uint8_t>(seq_be >> 8);
  p.seq[3] = static_cast<uint8_t>(seq_be);
  // Fills the client bytes as A0, A1, and so on, so tests can recognise them.
  for (int i = 0; i < VISCA_CLIENT_LEN; ++i) p.client[i] = static_cast<uint8_t>(0xA0 + i);
  return p;
}
