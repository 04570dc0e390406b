// A bare UDP echo on port 40000 for the latency floor inside the camera's network namespace.
// Ends on the datagram "quit" or after its lifetime, whichever comes first.
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr int kPort = 40000;
constexpr int kLifetimeS = 600;
}  // namespace

int main() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    perror("echo bind");
    return 1;
  }
  printf("echo ready\n");
  fflush(stdout);
  const time_t end = time(nullptr) + kLifetimeS;
  uint8_t buf[256];
  while (time(nullptr) < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n == 4 && memcmp(buf, "quit", 4) == 0) break;
    if (n > 0) sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), len);
  }
  return 0;
}
