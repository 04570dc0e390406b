// The service command (FuncId 439) and inquiry (253) that write and read one register of the
// video output chips.
#include "handler_contract.h"
#include "videochip/video_chip.h"

namespace {

constexpr uint8_t kBlockSdi = 0;
constexpr uint8_t kBlockHdmiTx = 1;

// n parameter bytes as nibbles, most significant first; each byte keeps only its low 4 bits.
uint16_t Nibbles(const uint8_t *param, int n) {
  uint16_t v = 0;
  for (int i = 0; i < n; ++i) v = static_cast<uint16_t>((v << 4) | (param[i] & 0x0F));
  return v;
}

}  // namespace

void Func_HW_Monitor_write(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t block = slot->cmd.param[0] & 0x0F;
  const uint16_t address = Nibbles(&slot->cmd.param[1], 3);
  const uint16_t value = Nibbles(&slot->cmd.param[4], 4);
  if (block == kBlockSdi) {
    GV_7600_RegWrite(address, value);
  } else if (block == kBlockHdmiTx) {
    HDMITX_WriteBanked(address, static_cast<uint8_t>(value & 0xFF));
  }
}

uint16_t VideoChip_ServiceRead(const FuncCmdMsg *inquiry) {
  const uint8_t block = inquiry->param[0] & 0x0F;
  const uint16_t address = Nibbles(&inquiry->param[1], 4);
  if (block == kBlockSdi) {
    uint16_t value = 0;
    GV_7600_RegRead(address, &value);
    return value;
  }
  if (block == kBlockHdmiTx) return HDMITX_ReadBanked(address);
  return 0;
}
