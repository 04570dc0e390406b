/*
 * Defines the process-wide mutexes declared in the header and creates them in a fixed order: ten
 * mutexes first, then the dispatcher's event-flag groups, then gIPCU_mutex_lock. The first failure
 * is logged and returns 0 at once, leaving every later object uncreated. The function returns 1
 * only when all were created.
 */
#include "camctl_locks.h"

#include "dispatch.h"
#include "runtime/log.h"

OSMutex function_table_send_mutex;
OSMutex function_table_run_mutex;
OSMutex function_table_ipcu_mutex;
OSMutex CM_inquiry_mutex;
OSMutex Last_mem_mutex;
OSMutex ipc_isp_send_mutex;
OSMutex ipc_isp_send_mutex2;
OSMutex g_OsdMenuOpertingLockKey;
OSMutex gSTREAM_mutex_lock;
OSMutex ipc_ai_cmd_send_mutex;
OSMutex gIPCU_mutex_lock;

int CamctlCreateLocks() {
  OSMutex *const before_flags[] = {
      &function_table_send_mutex, &function_table_run_mutex, &function_table_ipcu_mutex,
      &CM_inquiry_mutex,          &Last_mem_mutex,           &ipc_isp_send_mutex,
      &ipc_isp_send_mutex2,       &g_OsdMenuOpertingLockKey, &gSTREAM_mutex_lock,
      &ipc_ai_cmd_send_mutex,
  };
  for (OSMutex *m : before_flags) {
    if (OSMutexCreate(m) != 1) {
      CAM_ERROR("mutex creation failed");
      return 0;
    }
  }
  if (Dispatch_CreateFlagGroups() != 1) {
    CAM_ERROR("event-flag group creation failed");
    return 0;
  }
  if (OSMutexCreate(&gIPCU_mutex_lock) != 1) {
    CAM_ERROR("mutex creation failed");
    return 0;
  }
  return 1;
}
