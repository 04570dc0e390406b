#include "venc_client.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int VencControl(const char *sock_path, const char *command, char *reply, size_t cap,
                int timeout_ms) {
  // With cap zero there is no room even for the terminator, so nothing is written to reply.
  if (cap == 0) return -1;
  reply[0] = '\0';
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(sock_path) >= sizeof addr.sun_path) return -1;
  strcpy(addr.sun_path, sock_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  size_t len = strlen(command);
  if (write(fd, command, len) != static_cast<ssize_t>(len) || write(fd, "\n", 1) != 1) {
    close(fd);
    return -1;
  }
  size_t used = 0;
  int rc = -1;
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) break;
    // Reads only the space left before the terminator, and the timeout applies to each poll rather
    // than to the whole exchange. A reply longer than cap-1 bytes without a newline ends the loop
    // with -1.
    ssize_t n = read(fd, reply + used, cap - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    reply[used] = '\0';
    char *nl = strchr(reply, '\n');
    if (nl != nullptr) {
      *nl = '\0';
      rc = 0;
      break;
    }
    if (used + 1 >= cap) break;
  }
  close(fd);
  return rc;
}
