// Small program that system tests run inside a sandbox to act as a camera process.
//   sandbox_probe udp-echo PORT TAG   bind UDP PORT on every address, answer each datagram with
//                                     "TAG:" + datagram; prints "listening PORT" once bound
//   sandbox_probe udp-ask ADDR PORT TEXT  send TEXT, print the answer (waits up to 2 s per try)
//   sandbox_probe queue-echo KEY      create queue KEY; answer each type-1 message of 52 bytes
//                                     with a type-6 message of its first 48 bytes; prints "ready"
//   sandbox_probe shm-create KEY SIZE create a zero-filled segment and exit
//   sandbox_probe sem-create NAME     create a POSIX named semaphore and exit
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static int UdpEcho(int port, const std::string &tag) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    perror("bind");
    return 1;
  }
  printf("listening %d\n", port);
  fflush(stdout);
  for (;;) {
    char buf[1500];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) continue;
    std::string reply = tag + ":" + std::string(buf, static_cast<size_t>(n));
    sendto(s, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
  }
}

static int UdpAsk(const char *addr, int port, const std::string &text) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &to.sin_addr);
  for (int attempt = 0; attempt < 3; ++attempt) {
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 2000) == 1) {
      char buf[1500];
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n > 0) {
        fwrite(buf, 1, static_cast<size_t>(n), stdout);
        return 0;
      }
    }
  }
  return 1;
}

static int QueueEcho(key_t key) {
  int id = msgget(key, IPC_CREAT | 0666);
  if (id < 0) {
    perror("msgget");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  struct {
    long type;
    unsigned char data[52];
  } in;
  for (;;) {
    if (msgrcv(id, &in, sizeof in.data, 1, 0) != static_cast<ssize_t>(sizeof in.data)) continue;
    in.type = 6;
    msgsnd(id, &in, 48, 0);
  }
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "udp-echo" && argc >= 4) return UdpEcho(atoi(argv[2]), argv[3]);
  if (mode == "udp-ask" && argc >= 5) return UdpAsk(argv[2], atoi(argv[3]), argv[4]);
  if (mode == "queue-echo") return QueueEcho(static_cast<key_t>(strtoul(argv[2], nullptr, 0)));
  if (mode == "shm-create" && argc >= 4) {
    int id = shmget(static_cast<key_t>(strtoul(argv[2], nullptr, 0)), strtoul(argv[3], nullptr, 0),
                    IPC_CREAT | 0666);
    return id < 0 ? 1 : 0;
  }
  if (mode == "sem-create") {
    sem_t *s = sem_open(argv[2], O_CREAT, 0666, 1);
    return s == SEM_FAILED ? 1 : 0;
  }
  return 2;
}
