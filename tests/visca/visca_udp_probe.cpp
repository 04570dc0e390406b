// Sends one datagram to a VISCA-over-IP server and prints every reply that arrives within the
// wait, one hex line each. Run inside a camera sandbox to talk to the server as a local client.
//   visca_udp_probe <ip> <port> "<hex datagram>" [wait_ms] [replies]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: visca_udp_probe ip port hex [wait_ms] [replies]\n");
    return 2;
  }
  const int wait_ms = argc > 4 ? atoi(argv[4]) : 5000;
  const int replies = argc > 5 ? atoi(argv[5]) : 1;
  unsigned char out[64];
  size_t n = 0;
  for (const char *s = argv[3]; *s != '\0' && n < sizeof(out);) {
    if (*s == ' ') {
      ++s;
      continue;
    }
    const char digits[3] = {s[0], s[1], '\0'};
    out[n++] = static_cast<unsigned char>(strtoul(digits, nullptr, 16));
    s += s[1] == '\0' ? 1 : 2;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
  if (fd < 0 || inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
  if (sendto(fd, out, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) < 0) return 1;
  for (int got = 0; got < replies; ++got) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) break;
    unsigned char in[2048];
    const ssize_t m = recv(fd, in, sizeof(in), 0);
    for (ssize_t i = 0; i < m; ++i) printf(i ? " %02X" : "%02X", in[i]);
    printf("\n");
  }
  close(fd);
  return 0;
}
