// Fuzzes one IP-setup datagram through everything the discovery task does with it without
// sockets: text extraction, classification, write-request parsing and the apply decision
// against a fixed camera MAC, and the acknowledgement and command records that follow.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "rmip_proto.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr char kOwnMac[] = "00-11-22-33-44-55";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char text[RMIP_TEXT_MAX + 1];
  const size_t n = RmipExtractText(data, static_cast<int>(size > 4096 ? 4096 : size), text);
  Check(n <= RMIP_TEXT_MAX && text[n] == '\0' && strlen(text) == n);
  if (RmipClassify(text) != RMIP_KIND_WRITE) return 0;

  RmipWriteRequest req;
  RmipParseWrite(text, &req);
  Check(strlen(req.mac) <= RMIP_MAC_TEXT_LEN && strlen(req.address) <= RMIP_ADDR_TEXT_LEN);
  Check(strlen(req.mask) <= RMIP_ADDR_TEXT_LEN && strlen(req.gateway) <= RMIP_ADDR_TEXT_LEN);
  Check(strlen(req.name) <= RMIP_NAME_TEXT_LEN);

  for (const char *own : {kOwnMac, static_cast<const char *>(nullptr)}) {
    RmipWritePlan plan;
    RmipPlanWrite(req, own, &plan);
    if (plan.decision != RMIP_WRITE_APPLY) continue;
    Check(own != nullptr && strcmp(req.mac, own) == 0);
    Check(plan.address[0] != 0 && plan.address[0] != 127 && plan.address[0] < 224);
    Check(plan.name_length <= RMIP_CAM_NAME_MAX && strlen(plan.name) == plan.name_length);
    FuncCmdMsg cmd;
    RmipBuildAddressCmd(RMIP_FUNC_IP_ADDRESS, plan.address, &cmd);
    for (int i = 0; i < 8; ++i) Check(cmd.param[i] <= 0x0F);
    uint8_t ack[RMIP_ANSWER_MAX];
    const size_t len = RmipBuildWriteAck(req.mac, ack);
    Check(len <= RMIP_ANSWER_MAX && ack[0] == RMIP_STX && ack[len - 1] == RMIP_ETX);
  }
  return 0;
}
