// venc_sim: stand-in for the SoC's video encoder service. It owns the frame memory and the
// channel queues, answers start and stop requests, writes a JPEG frame into the next slot at
// a fixed interval (or on request) and announces it, and takes test commands on a control
// socket (see venc_command.h). The picture is a small test pattern (exact bytes known to tests)
// or, with --picture scene, the simulated camera's rendered view at the channel's resolution.
//
//   venc_sim [--channels 2,3] [--interval-ms 200] [--control /tmp/venc_sim.sock]
//            [--picture pattern|scene]
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "venc_command.h"
#include "venc_state.h"

namespace {

constexpr const char *kDefaultControl = "/tmp/venc_sim.sock";
constexpr int kTickMs = 2;
constexpr int kClientTimeoutMs = 2000;
// After a stop signal the readers are usually being stopped too: answer their stop requests
// for this long before leaving.
constexpr int kLingerMs = 2000;

volatile sig_atomic_t g_exit = 0;
void OnSignal(int) {
  g_exit = 1;
}

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool ParseChannels(const char *list, VencState *st) {
  st->count = 0;
  const char *p = list;
  while (*p != '\0') {
    char *end = nullptr;
    long ch = strtol(p, &end, 10);
    if (end == p || ch < 0 || ch >= kVideoChannelCount || st->count >= VENC_MAX_CHANNELS ||
        VencFind(st, static_cast<int>(ch)) != nullptr) {
      return false;
    }
    st->ch[st->count++].channel = static_cast<uint8_t>(ch);
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return false;
  }
  return st->count > 0;
}

int OpenControl(const char *path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return -1;
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one command line from a client (bounded), runs it and writes the reply line.
void ServeClient(VencState *st, int lfd) {
  int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  char line[256];
  size_t used = 0;
  const uint64_t deadline = NowMs() + kClientTimeoutMs;
  while (used + 1 < sizeof line && memchr(line, '\n', used) == nullptr) {
    const uint64_t now = NowMs();
    if (now >= deadline) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(deadline - now)) <= 0) break;
    ssize_t n = read(fd, line + used, sizeof line - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  line[used] = '\0';
  char *nl = strchr(line, '\n');
  if (nl != nullptr) *nl = '\0';
  char reply[256];
  VencCommand(st, line, reply, sizeof reply);
  size_t len = strlen(reply);
  reply[len++] = '\n';
  if (write(fd, reply, len) < 0) printf("venc_sim: control reply: %s\n", strerror(errno));
  close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  VencState st;
  ParseChannels("2,3", &st);
  const char *control = kDefaultControl;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--channels") == 0 && i + 1 < argc) {
      if (!ParseChannels(argv[++i], &st)) {
        fprintf(stderr, "venc_sim: bad channel list %s\n", argv[i]);
        return 2;
      }
    } else if (strcmp(argv[i], "--interval-ms") == 0 && i + 1 < argc) {
      st.interval_ms = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
    } else if (strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
      control = argv[++i];
    } else if (strcmp(argv[i], "--picture") == 0 && i + 1 < argc) {
      st.scene = strcmp(argv[++i], "scene") == 0;
    } else {
      fprintf(stderr,
              "usage: venc_sim [--channels 2,3] [--interval-ms N] [--control PATH] "
              "[--picture pattern|scene]\n");
      return 2;
    }
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!VencOpen(&st)) return 1;
  int lfd = OpenControl(control);
  if (lfd < 0) {
    printf("venc_sim: control socket %s: %s\n", control, strerror(errno));
    VencClose(&st);
    return 1;
  }
  printf("venc_sim: ready, %d channel(s), control %s\n", st.count, control);

  uint64_t next_frame = NowMs() + st.interval_ms;
  while (!g_exit) {
    struct pollfd pfd = {lfd, POLLIN, 0};
    if (poll(&pfd, 1, kTickMs) > 0) ServeClient(&st, lfd);
    VencServeRequests(&st);
    const uint64_t now = NowMs();
    if (st.interval_ms == 0) {
      next_frame = now;
    } else if (now >= next_frame) {
      for (int i = 0; i < st.count; ++i) {
        if (st.ch[i].started) VencProduce(&st, &st.ch[i], true);
      }
      next_frame = now + st.interval_ms;
    }
  }
  const uint64_t linger_end = NowMs() + kLingerMs;
  auto any_started = [&] {
    for (int i = 0; i < st.count; ++i) {
      if (st.ch[i].started) return true;
    }
    return false;
  };
  while (any_started() && NowMs() < linger_end) {
    VencServeRequests(&st);
    usleep(kTickMs * 1000);
  }
  close(lfd);
  unlink(control);
  VencClose(&st);
  return 0;
}
