// OS layer shared by the camera processes: real-time threads with names, mutexes, counting
// semaphores, event-flag groups, selective mailboxes, sleeps and clocks, the task table, the
// exit flag and signal handling, and the shell runner with a deadline.
//
// Return convention: functions named OS* return 1 for success and 0 for failure; thread
// functions return the POSIX error code (0 = success).
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>

// ---- Threads ---------------------------------------------------------------------------

constexpr int THREAD_NAME_LEN = 20;  // NUL-terminated, at most 19 characters

struct ThreadRecord {
  pthread_t handle;
  char name[THREAD_NAME_LEN];
};

using OrvaneThreadEntry = void *(*)(void *);

int ORVANE_thrCreate(ThreadRecord *rec, OrvaneThreadEntry entry, int priority, uint32_t stack_size,
                     void *arg);
int ORVANE_thrJoin(ThreadRecord *rec);
int ORVANE_thrDelete(ThreadRecord *rec);
int ORVANE_thrChangePri(ThreadRecord *rec, int priority);
pthread_t Orvane_Get_thr_Id();

// Clamps a requested priority into the FIFO range the system reports (1..99 on Linux).
int OS_ClampFifoPriority(int priority);

// ---- Mutexes and semaphores ---------------------------------------------------------------

using OSMutex = pthread_mutex_t;
int OSMutexCreate(OSMutex *m);
int OSMutexLock(OSMutex *m);
int OSMutexUnlock(OSMutex *m);
int OSMutexDestroy(OSMutex *m);

using OSSem = sem_t;
int OSSemCreate(OSSem *sem, unsigned initial);
// Bounded pause that ends early when posted; ms = 0 waits without limit. Always returns 0.
int OSSemTimeoutWait(OSSem *sem, uint32_t ms);
int OSSemPost(OSSem *sem);
int OSSemDestroy(OSSem *sem);

// ---- Event-flag groups ----------------------------------------------------------------------

constexpr int OS_FLAG_WAIT_ALL = 1;
constexpr int OS_FLAG_WAIT_ANY = 2;

constexpr int OS_FLAG_WAITER_SLOTS = 32;

// One pending call's condition and its own wake-up. Slots belong to the group and live as long
// as it does, so a post may signal a slot after releasing the lock: at worst the slot has been
// taken by another call since, which then wakes once for nothing and waits again.
struct OSFlagWaiter {
  uint32_t mask;
  int mode;
  bool in_use;
  OSFlagWaiter *next;   // pending calls, in the group's list
  pthread_cond_t cond;  // monotonic clock
};

// A post wakes only the waiters whose mask and mode the new word satisfies: each pending call
// registers its condition with a wake-up of its own, so a post for one task does not wake
// every other task sleeping on the same group (the dispatch has one bit per command socket).
// Calls beyond the slots share one condition that every post broadcasts.
struct OSFlagGroup {
  uint32_t flags;
  pthread_mutex_t mutex;
  OSFlagWaiter *waiters;  // pending calls in slots, guarded by mutex
  OSFlagWaiter slots[OS_FLAG_WAITER_SLOTS];
  pthread_cond_t overflow;  // monotonic clock
  uint32_t overflow_waiters;
};

int OSFlagCreate(OSFlagGroup *grp);
int OSFlagDestroy(OSFlagGroup *grp);
// Waits until the mask is satisfied (mode 1: all bits, otherwise any bit), then clears the
// mask's bits. ms = 0: no deadline. Returns 1 when satisfied, 0 on timeout (word unchanged).
int OSFlagPend(OSFlagGroup *grp, uint32_t mask, int mode, uint32_t ms);
// Wakes the waiters the new word satisfies. locked = 1: the caller already holds grp->mutex.
int OSFlagPost(OSFlagGroup *grp, uint32_t mask, int locked);
int OSFlagClear(OSFlagGroup *grp, uint32_t mask);
int OSFlagCheck(OSFlagGroup *grp, uint32_t mask);

// ---- Mailboxes ------------------------------------------------------------------------------

constexpr uint32_t OS_MSGBOX_CAPACITY = 256;

struct OSMsgNode {
  uint32_t key;
  uint32_t size;
  uint8_t *data;
  OSMsgNode *next;
  OSMsgNode *prev;
};

struct OSMsgBox {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // uses the monotonic clock
  OSMsgNode *head;
  uint32_t count;
};

int OSMsgCreate(OSMsgBox *box);
int OSMsgDestroy(OSMsgBox *box);  // also frees nodes still queued
int OSMsgSend(OSMsgBox *box, uint32_t key, const void *data, uint32_t size, int locked);
int OSMsgWait(OSMsgBox *box, uint32_t key, void *buffer, uint32_t size, uint32_t ms);

// ---- Time -----------------------------------------------------------------------------------

void OS_msleep(uint32_t ms);
// A tally of the waits the system's own timing asks for (the pause after a shell command, the
// length of a reset pulse): callers note them, so that a measured start-up can be set against
// the part of it that is prescribed. Process-wide, milliseconds since the process started.
void OS_NotePrescribedWait(uint32_t ms);
uint64_t OS_PrescribedWaitMs();
uint32_t OS_GetTimeMsc();  // wall clock, ms, wraps; use unsigned differences
uint64_t OS_GetTimeusc();  // monotonic clock, us

// ---- Task table -----------------------------------------------------------------------------

struct TaskEntry {
  uint32_t id;
  ThreadRecord thread;  // handle written at start, name from the table
  uint32_t spare;
  uint32_t priority;
  uint32_t stack_size;
};

constexpr int THREAD_TABLE_SIZE = 47;
extern TaskEntry Thread_Table[THREAD_TABLE_SIZE];
extern const int Thread_table_size;

// Task ids used by the processes of this system.
enum TaskId : uint32_t {
  TASK_IP_FEEDBACK = 3,
  TASK_IP_CORE_RX = 15,
  TASK_SOCKET_FIRST = 16,  // "Ir_socket1"
  TASK_SOCKET_LAST = 30,   // "SYS_socket2"
  TASK_IPC_RECEIVER = 31,
  TASK_CMD_HANDLE = 32,
  TASK_SYNC_CM = 33,
  TASK_IP_SCAN = 35,
  TASK_POLLING = 36,
  TASK_RUN_IN = 37,
  TASK_WEB_OBJ = 38,
  TASK_PT_MONITOR = 39,
  TASK_PT_EXEC = 40,
  TASK_AI_MONITOR = 46,
};

// Starts the task with this id; its argument is the address of its own TaskEntry.
// An id not in the table returns 0 and starts nothing.
int OrvaneTaskCreate(uint32_t id, OrvaneThreadEntry entry);
int OrvaneTaskJoin(uint32_t id);

// ---- Process lifecycle ----------------------------------------------------------------------

// Clears the exit flag and installs the SIGINT handler (async-signal-safe: it writes the
// "Get a signal=%d" line with write(2) and sets the flag).
void InitEnv();
int GetExitProecssFlg();
// Blocks SIGINT in the calling thread; worker threads call it so that the main thread's
// blocking receive is the one interrupted.
void OS_BlockSigint();

// Runs a fixed shell command line, retrying until it succeeds or timeout_ms has passed.
// 0 on success, -1 after the deadline; both after a 100 ms pause.
int SetSysCmd(const char *command, uint32_t timeout_ms);
