/*
 * Reads the 12-byte model name from EEPROM item 2. When the read fails, or no byte lies in 1..254,
 * the default model name is used instead, zero-padded to 12 bytes.
 */
#include <stdio.h>
#include <string.h>

#include "board/eeprom.h"
#include "net/net_startup.h"
#include "net/net_text.h"

namespace {
constexpr int kModelNameItem = 2;
}

void FunTbl_ModelName_Get(uint8_t name[12]) {
  const bool read = Orvane_EEPROM_ID_Read_SR(kModelNameItem, 0, 12, name) == 1;
  bool any = false;
  for (int i = 0; read && i < 12; ++i) any = any || (name[i] >= 1 && name[i] <= 254);
  if (!read || !any) {
    memset(name, 0, 12);
    memcpy(name, NET_DEFAULT_MODEL_NAME, strlen(NET_DEFAULT_MODEL_NAME));
  }
}
