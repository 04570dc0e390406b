// The system-wide task table: every long-lived thread of the camera processes, by number.
// The same table is linked into camctl, visca_netd and ptz_motiond; a process starts a task by
// its id and the table gives the thread's name, FIFO priority and stack size.
#include "runtime/os.h"

// Every row takes the same three trailing values, so the tasks differ only in id and label.
#define CAM_TASK(id, name) \
  { id, {pthread_t{}, name}, 0, 2, 0 }

// Ids equal the row indices here, but lookups compare the id field, not the position.
TaskEntry Thread_Table[THREAD_TABLE_SIZE] = {
    CAM_TASK(0, "Visca_UART"),     CAM_TASK(1, "UART_MSG"),        CAM_TASK(2, "Feedback_UART"),
    CAM_TASK(3, "IP_Feedback"),    CAM_TASK(4, "Out_UART_Get"),    CAM_TASK(5, "Out_UART_Send"),
    CAM_TASK(6, "DTR_polling"),    CAM_TASK(7, "Visca_Main_pol"),  CAM_TASK(8, "FW Download"),
    CAM_TASK(9, "CM_Send_Task"),   CAM_TASK(10, "CM_Inq_Task"),    CAM_TASK(11, "CM_Send_Task"),
    CAM_TASK(12, "CM_Get_Task"),   CAM_TASK(13, "GM_Send_Task"),   CAM_TASK(14, "Visca_Core_Rx"),
    CAM_TASK(15, "IP_Core_Rx"),    CAM_TASK(16, "Ir_socket1"),     CAM_TASK(17, "Ir_socket2"),
    CAM_TASK(18, "UART_socket1"),  CAM_TASK(19, "UART_socket2"),   CAM_TASK(20, "VISCA_IP_soc1"),
    CAM_TASK(21, "VISCA_IP_soc2"), CAM_TASK(22, "NET_socket1"),    CAM_TASK(23, "NET_socket2"),
    CAM_TASK(24, "OSD_socket1"),   CAM_TASK(25, "ONVIF_socket1"),  CAM_TASK(26, "ONVIF_socket2"),
    CAM_TASK(27, "UVC_socket1"),   CAM_TASK(28, "UVC_socket2"),    CAM_TASK(29, "SYS_socket1"),
    CAM_TASK(30, "SYS_socket2"),   CAM_TASK(31, "Ipc_receiver"),   CAM_TASK(32, "CMD_Handle"),
    CAM_TASK(33, "Sync_CM_Task"),  CAM_TASK(34, "Ctrl_BD_recv"),   CAM_TASK(35, "IP_QPAD77_SCAN"),
    CAM_TASK(36, "Polling_Fun"),   CAM_TASK(37, "Function_RunIn"), CAM_TASK(38, "Web_MOJ_Creat"),
    CAM_TASK(39, "PT_Monitor"),    CAM_TASK(40, "PT_Exec"),        CAM_TASK(41, "IR_LED_ctrl"),
    CAM_TASK(42, "IR_Execution"),  CAM_TASK(43, "IT66121_TASK"),   CAM_TASK(44, "OSD_Cmmd_Recv"),
    CAM_TASK(45, "OSD_Pol_TASK"),  CAM_TASK(46, "AI_Monitor"),
};

#undef CAM_TASK

// Exported so that other sources can walk Thread_Table without knowing THREAD_TABLE_SIZE.
const int Thread_table_size = THREAD_TABLE_SIZE;

// Scans for the first row with this id and returns 0 without creating a thread when none matches.
int OrvaneTaskCreate(uint32_t id, OrvaneThreadEntry entry) {
  for (int i = 0; i < Thread_table_size; ++i) {
    TaskEntry *task = &Thread_Table[i];
    if (task->id == id) {
      // The handle is stored in the row and the row itself is passed as the thread's argument;
      // OrvaneTaskJoin later finds the handle by the same id, and a second create for that id
      // overwrites it.
      return ORVANE_thrCreate(&task->thread, entry, static_cast<int>(task->priority),
                              task->stack_size, task);
    }
  }
  return 0;
}

// Joins through the handle saved by OrvaneTaskCreate, so it needs a create of the same id earlier
// in this process.
int OrvaneTaskJoin(uint32_t id) {
  for (int i = 0; i < Thread_table_size; ++i) {
    if (Thread_Table[i].id == id) return ORVANE_thrJoin(&Thread_Table[i].thread);
  }
  return 0;
}
