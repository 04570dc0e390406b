// The live records a handler works on, as its unit tests start them: the system-information and
// last-memory segments of the test's own IPC namespace attached and zeroed, camctl's locks made.
// LiveCamera also makes the dispatch's flag groups, takes this thread as the main thread and
// has the camera powered, ready and operating.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "camctl_locks.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"

inline testing::AssertionResult ZeroedRecords(SystemInfoRecord **si, LastMemRecord **lm) {
  if (SysInfo_Attach() != 1) return testing::AssertionFailure() << "system information";
  *si = SysInfo();
  memset(*si, 0, sizeof **si);
  if (LastMem_AttachSegments() != 1) return testing::AssertionFailure() << "last memory";
  *lm = pOrvane_LastMemroy;
  memset(*lm, 0, sizeof **lm);
  if (CamctlCreateLocks() != 1) return testing::AssertionFailure() << "camctl's locks";
  return testing::AssertionSuccess();
}

inline testing::AssertionResult LiveCamera(SystemInfoRecord **si, LastMemRecord **lm) {
  testing::AssertionResult r = ZeroedRecords(si, lm);
  if (!r) return r;
  if (Dispatch_CreateFlagGroups() != 1) return testing::AssertionFailure() << "flag groups";
  Orvane_SetMainThread();
  (*si)->power = 1;
  (*si)->system_ready = 1;
  (*si)->operating = 1;
  return testing::AssertionSuccess();
}
