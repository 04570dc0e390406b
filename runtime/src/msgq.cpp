// System V message queues by fixed key. A message on the wire is a native long type followed by
// the payload; sizes given to these functions are payload sizes.
#include "runtime/msgq.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "runtime/log.h"
#include "runtime/os.h"

MsgTableEntry MsgTable[MSG_TABLE_SIZE] = {
    {MSGKEY_VISCA_REPLY, 0}, {MSGKEY_CONTROL, 0}, {MSGKEY_CM_REPORT, 0}, {MSGKEY_UNUSED, 0},
    {MSGKEY_WEB, 0},         {MSGKEY_IR, 0},      {MSGKEY_PT, 0},        {MSGKEY_ISP, 0},
    {MSGKEY_FREED, 0},       {MSGKEY_AI, 0},
};
const int Msg_table_size = MSG_TABLE_SIZE;

namespace {

// The envelope of one message: the type, then the payload at the next long boundary.
struct OrvaneMsgBuf {
  long type;
  uint8_t payload[ORVANE_MSG_MAX_SIZE];
};
static_assert(offsetof(OrvaneMsgBuf, payload) == sizeof(long));

// A serving receive takes messages of any length (the kernel's default limit is 8192 bytes);
// longer ones are cut to this size, which still tells them apart from every expected size.
constexpr size_t kServeBufferSize = 8192;
struct OrvaneServeBuf {
  long type;
  uint8_t payload[kServeBufferSize];
};

// Queue id 0 is a valid id, so whether the key has been opened is kept apart from the id. The
// id is written before the flag is raised, so a task that sees the flag sees the id.
std::atomic<bool> g_opened[MSG_TABLE_SIZE];

int table_index(uint32_t key) {
  for (int i = 0; i < Msg_table_size; ++i) {
    if (MsgTable[i].key == key) return i;
  }
  return -1;
}

int open_queue(uint32_t key, int flags) {
  int index = table_index(key);
  if (index < 0) return 0;
  int id = msgget(static_cast<key_t>(key), flags);
  if (id < 0) return 0;
  MsgTable[index].id = id;
  g_opened[index].store(true, std::memory_order_release);
  return 1;
}

// A timed receive arms a per-thread timer whose signal interrupts the blocking msgrcv. The
// timer repeats, so a signal that arrives just before the call blocks is followed by another.
constexpr uint32_t kWakeRepeatMs = 20;
pthread_once_t g_wake_once = PTHREAD_ONCE_INIT;

int wake_signal() {
  return SIGRTMIN + 3;
}

void on_wake(int) {}

void install_wake_handler() {
  struct sigaction action {};
  action.sa_handler = on_wake;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the receive must return
  sigaction(wake_signal(), &action, nullptr);
}

timespec ms_to_timespec(uint32_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

int receive(uint32_t key, long type, void *buffer, uint32_t size, int flags) {
  int id = OrvaneMsgId(key);
  if (id < 0 || size > ORVANE_MSG_MAX_SIZE) return 0;
  OrvaneMsgBuf msg;
  ssize_t n = msgrcv(id, &msg, size, type, flags);
  if (n < 0 || static_cast<uint32_t>(n) != size) return 0;  // EINTR, E2BIG (left queued), short
  memcpy(buffer, msg.payload, size);
  return 1;
}

}  // namespace

int OrvaneMsgId(uint32_t key) {
  int index = table_index(key);
  if (index < 0 || !g_opened[index].load(std::memory_order_acquire)) return -1;
  return MsgTable[index].id;
}

int OrvaneMsgCreate(uint32_t key) {
  if (open_queue(key, IPC_CREAT | 0644) == 1) return 1;
  printf("Orvane Msg creae fail:%x\n", key);
  fflush(stdout);
  return 0;
}

int OrvaneMsgEnable(uint32_t key) {
  return open_queue(key, 0);
}

int OrvaneMsgSnd(uint32_t key, long type, const void *data, uint32_t size) {
  return OrvaneMsgSnd_Wait(key, type, data, size, ORVANE_MSG_SEND_WAIT_MS);
}

int OrvaneMsgSnd_Wait(uint32_t key, long type, const void *data, uint32_t size, uint32_t wait_ms) {
  if (type < 1) return 0;
  if (size > ORVANE_MSG_MAX_SIZE) {
    printf("Error:Msg Debug input Msssage size if grater than define(%u>%u)\n", size,
           ORVANE_MSG_MAX_SIZE);
    fflush(stdout);
    return 0;
  }
  int id = OrvaneMsgId(key);
  if (id < 0) return 0;
  OrvaneMsgBuf msg;
  msg.type = type;
  if (size > 0) memcpy(msg.payload, data, size);
  // A full queue is waited on with short pauses, up to the bound.
  const uint64_t end_us = OS_GetTimeusc() + static_cast<uint64_t>(wait_ms) * 1000u;
  uint32_t pause_ms = 1;
  for (;;) {
    if (msgsnd(id, &msg, size, IPC_NOWAIT) == 0) return 1;
    if (errno != EAGAIN && errno != EINTR) return 0;
    if (wait_ms == 0) {
      errno = EAGAIN;
      return 0;  // the caller handles the full queue itself
    }
    if (OS_GetTimeusc() >= end_us) {
      CAM_ERROR("queue 0x%x full for %u ms, message of type %ld not sent", key, wait_ms, type);
      return 0;
    }
    OS_msleep(pause_ms);
    if (pause_ms < 10) pause_ms++;
  }
}

int OrvaneMsgGet(uint32_t key, long type, void *buffer, uint32_t size) {
  return receive(key, type, buffer, size, 0);
}

int OrvaneMsgGet_NonBlocking(uint32_t key, long type, void *buffer, uint32_t size) {
  return receive(key, type, buffer, size, IPC_NOWAIT);
}

int OrvaneMsgGet_Timed(uint32_t key, long type, void *buffer, uint32_t size, uint32_t ms) {
  int id = OrvaneMsgId(key);
  if (id < 0 || size > ORVANE_MSG_MAX_SIZE) return 0;
  if (receive(key, type, buffer, size, IPC_NOWAIT) == 1) return 1;
  if (ms == 0) return 0;
  pthread_once(&g_wake_once, install_wake_handler);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = wake_signal();
  event._sigev_un._tid = gettid();
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return 0;
  itimerspec when{ms_to_timespec(kWakeRepeatMs), ms_to_timespec(ms)};
  timer_settime(timer, 0, &when, nullptr);
  const uint64_t end_us = OS_GetTimeusc() + static_cast<uint64_t>(ms) * 1000u;
  OrvaneMsgBuf msg;
  ssize_t n;
  for (;;) {
    n = msgrcv(id, &msg, size, type, 0);
    if (n >= 0 || errno != EINTR) break;
    if (OS_GetTimeusc() >= end_us || GetExitProecssFlg() == 1) break;
  }
  timer_delete(timer);
  if (n < 0 || static_cast<uint32_t>(n) != size) return 0;
  memcpy(buffer, msg.payload, size);
  return 1;
}

int OrvaneMsgGet_Serve(uint32_t key, long type, void *buffer, uint32_t size) {
  int id = OrvaneMsgId(key);
  if (id < 0 || size > ORVANE_MSG_MAX_SIZE) return 0;
  OrvaneServeBuf msg;
  ssize_t n = msgrcv(id, &msg, sizeof msg.payload, type, MSG_NOERROR);
  if (n < 0) return 0;
  if (static_cast<uint32_t>(n) != size) {
    CAM_LOG("queue 0x%x: dropped a message of type %ld with %zd bytes, expected %u", key, msg.type,
            n, size);
    return 0;
  }
  memcpy(buffer, msg.payload, size);
  return 1;
}

int OrvaneMsgClear(uint32_t key) {
  int id = OrvaneMsgId(key);
  if (id < 0) return 0;
  OrvaneMsgBuf msg;
  int dropped = 0;
  while (msgrcv(id, &msg, sizeof msg.payload, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    printf("msg key:0x%x, drop:%d\n", key, ++dropped);
  }
  fflush(stdout);
  return 0;
}
