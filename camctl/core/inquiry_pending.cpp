// The inquiry service is not built yet: inquiries are logged and get no answer.
#include "inquiry.h"
#include "runtime/log.h"

void InquiryStatus(FuncCmdMsg *record) {
  CAM_LOG("inquiry service not built yet: inquiry %u from source %u not answered",
          static_cast<unsigned>(record->func_id), static_cast<unsigned>(record->source));
}
