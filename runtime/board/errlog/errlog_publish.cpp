// Publication of the error counts in this process's SystemInfoRecord, and the clear command.
#include "board/errcode.h"

void vUpdate_SystemInfo_ErrCode() {
  ErrCode_PublishTo(SysInfo());
}

void ErrCode_ClearAndPublish() {
  ErrorCode_Clear();
  vUpdate_SystemInfo_ErrCode();
}
