/*
 * Keeps an in-memory list of records stamped with monotonic time, and serves the server half of
 * the control protocol. PeerControlListen binds a fresh listening socket. PeerControlAccept takes
 * one connection and reads its request line byte by byte. PeerControlAnswer writes the reply and
 * closes, so each connection carries one request and one answer.
 */
#include "peer_log.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr int kLineWaitMs = 1000;  // a client that connects and sends nothing is dropped
constexpr size_t kMaxLine = 512;
}  // namespace

uint64_t PeerNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t PeerLog::Add(const std::string &text) {
  const uint64_t now = PeerNowMs();
  records_.push_back({now, text});
  return now;
}

// The header counts all records, not those listed: Dump(2) of five records gives "ok 5" then
// records 2 to 4; a from past the end lists none.
std::string PeerLog::Dump(size_t from) const {
  std::string out = "ok " + std::to_string(records_.size()) + "\n";
  for (size_t i = from; i < records_.size(); ++i) {
    out += std::to_string(records_[i].at_ms) + " " + records_[i].text + "\n";
  }
  return out;
}

std::string PeerHex(const uint8_t *bytes, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += b;
  }
  return out;
}

int PeerControlListen(const char *path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return -1;
  strcpy(addr.sun_path, path);
  // Removing a leftover socket file first lets bind succeed when the path already exists.
  unlink(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PeerControlAccept(int listen_fd, std::string *line) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  line->clear();
  char c;
  // The line ends at newline, at kMaxLine bytes, on read failure or close, or after kLineWaitMs
  // without a byte; what was read is kept.
  while (line->size() < kMaxLine) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kLineWaitMs) <= 0 || read(fd, &c, 1) != 1 || c == '\n') break;
    *line += c;
  }
  return fd;
}

void PeerControlAnswer(int fd, const std::string &reply) {
  size_t done = 0;
  // Send may write part of the reply, so it loops on the rest; EINTR retries, other failures give
  // up.
  while (done < reply.size()) {
    const ssize_t n = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}
