// AI commands to the AI process on its queue (0x20240710, type 1). Never waits: a full queue
// (an AI process that stopped reading) drops the command with a red log line.
#include <errno.h>
#include <string.h>
#include <sys/msg.h>

#include "ai/ai_memory.h"
#include "runtime/log.h"
#include "runtime/msgq.h"

namespace {

struct AiCmdWire {
  long type;
  AiCmdMsg body;
};

}  // namespace

int vFuncTable_Set_to_AI(uint16_t command, const uint32_t *values, uint16_t count) {
  if (count > AI_CMD_MAX_VALUES) count = AI_CMD_MAX_VALUES;
  AiCmdWire wire{};
  wire.type = MSGTYPE_AI_CMD;
  wire.body.command = command;
  wire.body.one = 1;
  wire.body.two = 2;
  wire.body.count = count;
  for (uint16_t i = 0; i < count && values != nullptr; ++i) wire.body.values[i] = values[i];
  int id = OrvaneMsgId(MSGKEY_AI);
  if (id < 0) id = OrvaneMsgEnable(MSGKEY_AI) == 1 ? OrvaneMsgId(MSGKEY_AI) : -1;
  if (id < 0) {
    CAM_ERROR("AI command %u dropped: no AI queue", command);
    return 0;
  }
  int rc;
  do {
    rc = msgsnd(id, &wire, sizeof wire.body, IPC_NOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    CAM_ERROR("AI command %u dropped: %s", command,
              errno == EAGAIN ? "AI queue full" : strerror(errno));
    return 0;
  }
  return 1;
}

int AiCfg_SendCommand1(uint16_t command, uint32_t value) {
  return vFuncTable_Set_to_AI(command, &value, 1);
}
