// The IP-setup datagrams written readably in tests: "<" STX, ">" ETX, "|" the 0xFF item end.
#pragma once
#include <string>

#include "netd_harness.h"
#include "rmip_proto.h"

namespace netd_test {

inline std::string Readable(const Bytes &b) {
  std::string s;
  for (uint8_t c : b) {
    s += c == RMIP_STX        ? '<'
         : c == RMIP_ETX      ? '>'
         : c == RMIP_ITEM_END ? '|'
                              : static_cast<char>(c);
  }
  return s;
}

inline Bytes Wire(const std::string &readable) {
  Bytes b;
  for (char c : readable) {
    b.push_back(c == '<'   ? RMIP_STX
                : c == '>' ? RMIP_ETX
                : c == '|' ? RMIP_ITEM_END
                           : static_cast<uint8_t>(c));
  }
  return b;
}

}  // namespace netd_test
