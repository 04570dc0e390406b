// The status inquiry service: answers records of kind 9 on the main thread.
#pragma once

#include "runtime/cmd_record.h"

void InquiryStatus(FuncCmdMsg *record);

// The dispatcher hands inquiries to the service installed here (start-up installs
// InquiryStatus); without one they are dropped with a log line.
using InquiryService = void (*)(FuncCmdMsg *record);
void Dispatch_SetInquiryService(InquiryService service);
