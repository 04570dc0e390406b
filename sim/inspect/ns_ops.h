// Operations inside a running camera sandbox, used by caminspect and by the test client
// (sandbox_client.h): entering the sandbox's namespaces, System V queue messages and
// shared-memory bytes by key. Functions return true on success and put a message in *err.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

enum NsMask : unsigned {
  kNsIpc = 1,
  kNsNet = 2,
  kNsMnt = 4,
  kNsUts = 8,
  kNsPid = 16,  // takes effect for children created afterwards
  kNsAll = 31,
};

// Enters the namespaces of process init_pid (the sandbox's first process, host pid). Entering the
// mount namespace needs a single-threaded caller: use it in caminspect or in a forked child.
bool EnterSandbox(pid_t init_pid, unsigned mask, std::string *err);

// Sends one message: a native long type followed by payload. With create the queue is created
// when missing (mode 0666), as the camera's processes do; without it a missing queue fails.
bool QueueSend(uint32_t key, long type, const std::vector<uint8_t> &payload, bool create,
               std::string *err);
// Receives one message of exactly `type` whose payload fits in size bytes, waiting at most
// timeout_ms (0 = do not wait). The payload received is stored in *out.
bool QueueReceive(uint32_t key, long type, size_t size, int timeout_ms, std::vector<uint8_t> *out,
                  std::string *err);
// Number of messages waiting on a queue, or -1 when it does not exist.
long QueueDepth(uint32_t key);

// Reads or writes bytes of an existing segment; offset + length must lie within it.
bool ShmRead(uint32_t key, size_t offset, size_t length, std::vector<uint8_t> *out,
             std::string *err);
bool ShmWrite(uint32_t key, size_t offset, const std::vector<uint8_t> &data, std::string *err);

std::string ToHex(const std::vector<uint8_t> &bytes);
// Accepts "0a1B", "0a 1b", "0x0a,0x1b"; false on odd digit counts or other characters.
bool FromHex(const std::string &text, std::vector<uint8_t> *out);

}  // namespace camsim
