// The process-local locks of camctl shared by several areas, created at start-up in this order.
#pragma once

#include "runtime/os.h"

extern OSMutex function_table_send_mutex;  // slot allocation, lock counters, slot release
extern OSMutex function_table_run_mutex;   // same-handler scan and handler start
extern OSMutex function_table_ipcu_mutex;
extern OSMutex CM_inquiry_mutex;          // camera-module inquiry exchange
extern OSMutex Last_mem_mutex;            // last-memory and image-quality records
extern OSMutex ipc_isp_send_mutex;        // image-processor channel 1
extern OSMutex ipc_isp_send_mutex2;       // image-processor channel 2
extern OSMutex g_OsdMenuOpertingLockKey;  // menu requests to the image processor
extern OSMutex gSTREAM_mutex_lock;
extern OSMutex ipc_ai_cmd_send_mutex;
extern OSMutex gIPCU_mutex_lock;

// Creates the mutexes above (gIPCU_mutex_lock last, after the flag groups of the dispatcher).
// 1 on success, 0 when one could not be created.
int CamctlCreateLocks();
