/*
 * Client half of a one-line Unix-socket control protocol: PeerControl connects, sends one
 * newline-terminated line and collects everything the server writes until it closes.
 * PeerParseRecords splits such an answer into stamped record lines. A failed connect or send, or a
 * deadline reached before close, gives "".
 */
#include "peer_control.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string PeerControl(const std::string &socket_path, const std::string &line, int timeout_ms) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Paths as long as sun_path are refused, so the zeroed struct keeps a terminating NUL after the
  // copy.
  if (socket_path.size() >= sizeof addr.sun_path) return "";
  memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  const std::string request = line + "\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return "";
  }
  std::string answer;
  // One deadline covers the whole read: with timeout 5000 and 1200 ms spent, the next poll waits
  // 3800.
  const int64_t end = NowMs() + timeout_ms;
  char buf[4096];
  for (;;) {
    const int64_t left = end - NowMs();
    if (left <= 0) {
      answer.clear();  // an answer cut short is no answer
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      answer.clear();
      break;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the server closed, so the answer is complete.
    if (n <= 0) break;  // the stand-in closes after its answer
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::vector<PeerRecordLine> PeerParseRecords(const std::string &answer) {
  std::vector<PeerRecordLine> out;
  // Answers not starting with "ok " give no records. The header line is skipped, and each later
  // line splits at its first blank into stamp and text; lines without a blank are dropped.
  if (answer.rfind("ok ", 0) != 0) return out;
  size_t at = answer.find('\n');
  while (at != std::string::npos && at + 1 < answer.size()) {
    const size_t end = answer.find('\n', at + 1);
    const std::string line = answer.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) {
      out.push_back({strtoull(line.c_str(), nullptr, 10), line.substr(blank + 1)});
    }
    at = end;
  }
  return out;
}
