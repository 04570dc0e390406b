/*
 * Lets a host process act inside a running sandbox. EnterSandbox moves the calling process into
 * another process's namespaces, after which the System V queue and shared-memory calls resolve
 * keys among the sandbox's IPC objects. The queue functions share one message layout, a long type
 * followed by up to 64 KiB of payload, kept in static buffers. ShmRead and ShmWrite attach through
 * one helper that checks offset and length against the segment size first. ToHex and FromHex turn
 * payloads into text and back.
 */
#include "ns_ops.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace camsim {

// Every descriptor is opened before any setns, because entering the mount namespace changes what
// /proc refers to. After the first failed setns, the remaining descriptors are only closed, and
// err names the namespace that failed.
bool EnterSandbox(pid_t init_pid, unsigned mask, std::string *err) {
  struct Ns {
    unsigned bit;
    const char *name;
    int type;
  };
  // The mount namespace goes last: /proc/<pid>/ns of the host is needed for the others.
  const Ns order[] = {{kNsIpc, "ipc", CLONE_NEWIPC},
                      {kNsNet, "net", CLONE_NEWNET},
                      {kNsUts, "uts", CLONE_NEWUTS},
                      {kNsPid, "pid", CLONE_NEWPID},
                      {kNsMnt, "mnt", CLONE_NEWNS}};
  // One slot per entry of order; -1 marks a namespace left out of mask.
  int fds[5];
  for (int i = 0; i < 5; ++i) {
    fds[i] = -1;
    if (!(mask & order[i].bit)) continue;
    std::string p = "/proc/" + std::to_string(init_pid) + "/ns/" + order[i].name;
    fds[i] = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fds[i] < 0) {
      *err = "open " + p + ": " + strerror(errno);
      for (int j = 0; j < i; ++j)
        if (fds[j] >= 0) close(fds[j]);
      return false;
    }
  }
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    if (fds[i] < 0) continue;
    if (ok && setns(fds[i], order[i].type) != 0) {
      *err = std::string("setns ") + order[i].name + ": " + strerror(errno);
      ok = false;
    }
    close(fds[i]);
  }
  if (ok && (mask & kNsMnt) && chdir("/") != 0) {
    *err = "chdir /";
    ok = false;
  }
  return ok;
}

namespace {

struct MsgBuf {
  long type;
  uint8_t payload[65536];
};

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

bool QueueSend(uint32_t key, long type, const std::vector<uint8_t> &payload, bool create,
               std::string *err) {
  // A message type must be positive for msgsnd.
  if (type <= 0 || payload.size() > sizeof(MsgBuf::payload)) {
    *err = "bad type or size";
    return false;
  }
  // Without create the flags are 0, which only opens a queue that already exists.
  int id = msgget(static_cast<key_t>(key), create ? (IPC_CREAT | 0666) : 0);
  if (id < 0) {
    *err = std::string("msgget: ") + strerror(errno);
    return false;
  }
  // Static, so the 64 KiB buffer is not on the stack.
  static MsgBuf buf;
  buf.type = type;
  memcpy(buf.payload, payload.data(), payload.size());
  // IPC_NOWAIT makes a full queue fail at once instead of blocking.
  if (msgsnd(id, &buf, payload.size(), IPC_NOWAIT) != 0) {
    *err = std::string("msgsnd: ") + strerror(errno);
    return false;
  }
  return true;
}

bool QueueReceive(uint32_t key, long type, size_t size, int timeout_ms, std::vector<uint8_t> *out,
                  std::string *err) {
  if (size > sizeof(MsgBuf::payload)) {
    *err = "size too large";
    return false;
  }
  int id = msgget(static_cast<key_t>(key), 0);
  if (id < 0) {
    *err = std::string("msgget: ") + strerror(errno);
    return false;
  }
  static MsgBuf buf;
  // With a timeout of 0 the loop makes one attempt, then reports the timeout.
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    // Takes the oldest message of exactly this type. A message larger than size fails with an
    // error, because MSG_NOERROR is not set.
    ssize_t n = msgrcv(id, &buf, size, type, IPC_NOWAIT);
    if (n >= 0) {
      out->assign(buf.payload, buf.payload + n);
      return true;
    }
    // ENOMSG means there is no message of this type yet, and EINTR means the call was interrupted;
    // both lead to another try.
    if (errno != ENOMSG && errno != EINTR) {
      *err = std::string("msgrcv: ") + strerror(errno);
      return false;
    }
    if (NowMs() >= deadline) {
      *err = "no message of type " + std::to_string(type) + " within " +
             std::to_string(timeout_ms) + " ms";
      return false;
    }
    // Polls every 2 ms until the deadline.
    struct timespec nap = {0, 2 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
}

long QueueDepth(uint32_t key) {
  int id = msgget(static_cast<key_t>(key), 0);
  struct msqid_ds ds;
  if (id < 0 || msgctl(id, IPC_STAT, &ds) != 0) return -1;
  return static_cast<long>(ds.msg_qnum);
}

static void *AttachSegment(uint32_t key, size_t offset, size_t length, bool readonly,
                           std::string *err) {
  // Size 0 opens an existing segment whatever its size.
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) {
    *err = std::string("shmget: ") + strerror(errno);
    return nullptr;
  }
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    *err = std::string("shmctl: ") + strerror(errno);
    return nullptr;
  }
  // Compares against the room left after offset, so the sum cannot overflow. With a 100-byte
  // segment, offset 90 and length 20, the check sees 20 > 10 and rejects the request.
  if (offset > ds.shm_segsz || length > ds.shm_segsz - offset) {
    *err = "offset " + std::to_string(offset) + " + " + std::to_string(length) +
           " beyond segment of " + std::to_string(ds.shm_segsz) + " bytes";
    return nullptr;
  }
  // Attaches the whole segment; callers add the offset themselves.
  void *p = shmat(id, nullptr, readonly ? SHM_RDONLY : 0);
  if (p == reinterpret_cast<void *>(-1)) {
    *err = std::string("shmat: ") + strerror(errno);
    return nullptr;
  }
  return p;
}

bool ShmRead(uint32_t key, size_t offset, size_t length, std::vector<uint8_t> *out,
             std::string *err) {
  void *p = AttachSegment(key, offset, length, true, err);
  if (!p) return false;
  const uint8_t *b = static_cast<const uint8_t *>(p) + offset;
  out->assign(b, b + length);
  shmdt(p);
  return true;
}

bool ShmWrite(uint32_t key, size_t offset, const std::vector<uint8_t> &data, std::string *err) {
  void *p = AttachSegment(key, offset, data.size(), false, err);
  if (!p) return false;
  memcpy(static_cast<uint8_t *>(p) + offset, data.data(), data.size());
  shmdt(p);
  return true;
}

std::string ToHex(const std::vector<uint8_t> &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Skips spaces, commas, colons and newlines, and drops a "0x" prefix only between bytes. For
// example, "a0x1b" fails because the '0' there starts an x-prefix in the middle of a byte.
bool FromHex(const std::string &text, std::vector<uint8_t> *out) {
  out->clear();
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == ',' || c == ':' || c == '\n') continue;
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      if (high >= 0) return false;
      ++i;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A leftover high nibble means an odd number of digits.
  return high < 0;
}

}  // namespace camsim
