// devsim: device models of one simulated camera board.
//   devsim --socket PATH --flash DIR [--gpio DIR] [--spi BUS=MODEL]...
// Board transfers and control commands arrive on one SOCK_SEQPACKET socket (board/devsim_proto.h).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "devsim.h"
#include "scene/scene_feed.h"

namespace {

// Connections beyond this limit are accepted and then closed at once.
constexpr size_t kMaxClients = 64;

enum LinkKind { kNone, kI2c, kSpi };

// A connection starts as kNone, and a successful OPEN binds it to one I2C or SPI bus. spi holds
// that connection's own SPI settings, which start at mode 0, 8 bits and 500000 Hz.
struct Client {
  int fd;
  LinkKind kind;
  int bus;
  SpiLinkConfig spi;
};

// SIGTERM and SIGINT set this flag. poll returns EINTR or times out within 500 ms, so the main
// loop sees the flag soon after.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) {
  gStop = 1;
}

// Sends the header and payload as one packet, built in a single static buffer. A payload that does
// not fit becomes -EMSGSIZE with an empty body. MSG_DONTWAIT means a client whose socket buffer is
// full loses the reply instead of blocking the loop.
void Reply(int fd, int32_t status, const void *payload, size_t len) {
  static uint8_t out[DEVSIM_MAX_MESSAGE];
  if (len > sizeof(out) - sizeof(DevsimRspHdr)) {
    status = -EMSGSIZE;
    len = 0;
  }
  DevsimRspHdr hdr = {status, static_cast<uint32_t>(len)};
  memcpy(out, &hdr, sizeof(hdr));
  if (len > 0) memcpy(out + sizeof(hdr), payload, len);
  send(fd, out, sizeof(hdr) + len, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void LogOpen(const char *what, int bus, int status) {
  char line[80];
  snprintf(line, sizeof(line), "open %s bus=%d res=%d", what, bus, status);
  XferLog_Add(line);
}

// The body is a DevsimSpiXfer followed by exactly x.len tx bytes, and any other length gives
// -EINVAL. The model receives the connection's link settings. The transfer's own bits_per_word and
// speed_hz are only logged. rx is logged and returned only when the status is 0.
void HandleSpiXfer(Client &c, const uint8_t *body, size_t len) {
  DevsimSpiXfer x;
  if (len < sizeof(x)) return Reply(c.fd, -EINVAL, nullptr, 0);
  memcpy(&x, body, sizeof(x));
  if (x.len != len - sizeof(x)) return Reply(c.fd, -EINVAL, nullptr, 0);
  const uint8_t *tx = body + sizeof(x);
  static uint8_t rx[DEVSIM_MAX_MESSAGE];
  SpiLinkConfig link = c.spi;
  int status = SpiModels_Transfer(c.bus, link, tx, rx, x.len);
  char head[160];
  snprintf(head, sizeof(head),
           "spi bus=%d len=%u mode=%u bits=%u speed=%u xbits=%u xspeed=%u res=%d", c.bus, x.len,
           link.mode, link.bits, link.speed_hz, x.bits_per_word, x.speed_hz, status);
  XferLog_Add(std::string(head) + " tx=" + LogHex(tx, x.len) +
              (status == 0 ? " rx=" + LogHex(rx, x.len) : std::string()));
  Reply(c.fd, status, rx, status == 0 ? x.len : 0);
}

void HandleI2c(Client &c, const DevsimReqHdr &hdr, const uint8_t *body, size_t len) {
  size_t descs = static_cast<size_t>(hdr.count) * sizeof(DevsimI2cMsg);
  // count must be between 1 and DEVSIM_MAX_I2C_MSGS, and the descriptors must fit in the body.
  // Every byte after the descriptors is passed on as write data.
  if (hdr.count < 1 || hdr.count > DEVSIM_MAX_I2C_MSGS || len < descs) {
    return Reply(c.fd, -EINVAL, nullptr, 0);
  }
  DevsimI2cMsg msgs[DEVSIM_MAX_I2C_MSGS];
  memcpy(msgs, body, descs);
  std::string rx;
  int status = I2cModels_Transfer(c.bus, msgs, hdr.count, body + descs, len - descs, &rx);
  Reply(c.fd, status, rx.data(), status == 0 ? rx.size() : 0);
}

// RDWR, XFER and CFG need an earlier OPEN of the matching kind, or they get -EBADF. An OPEN on a
// missing bus gives -ENOENT and leaves the connection as it was. CTL works on any connection, even
// one never opened.
void HandleRequest(Client &c, const uint8_t *msg, size_t len) {
  DevsimReqHdr hdr;
  if (len < sizeof(hdr)) return Reply(c.fd, -EINVAL, nullptr, 0);
  memcpy(&hdr, msg, sizeof(hdr));
  const uint8_t *body = msg + sizeof(hdr);
  size_t blen = len - sizeof(hdr);
  switch (hdr.op) {
    case DEVSIM_OP_I2C_OPEN:
    case DEVSIM_OP_SPI_OPEN: {
      bool i2c = hdr.op == DEVSIM_OP_I2C_OPEN;
      int status = (i2c ? I2cBus_Missing(hdr.bus) : SpiBus_Missing(hdr.bus)) ? -ENOENT : 0;
      LogOpen(i2c ? "i2c" : "spi", hdr.bus, status);
      if (status == 0) {
        c.kind = i2c ? kI2c : kSpi;
        c.bus = hdr.bus;
      }
      return Reply(c.fd, status, nullptr, 0);
    }
    case DEVSIM_OP_I2C_RDWR:
      if (c.kind != kI2c) return Reply(c.fd, -EBADF, nullptr, 0);
      return HandleI2c(c, hdr, body, blen);
    case DEVSIM_OP_SPI_SET_CFG:
    case DEVSIM_OP_SPI_GET_CFG: {
      DevsimSpiCfg cfg;
      if (c.kind != kSpi) return Reply(c.fd, -EBADF, nullptr, 0);
      if (blen < sizeof(cfg)) return Reply(c.fd, -EINVAL, nullptr, 0);
      if (SpiBus_Missing(c.bus)) return Reply(c.fd, -ENODEV, nullptr, 0);
      memcpy(&cfg, body, sizeof(cfg));
      bool set = hdr.op == DEVSIM_OP_SPI_SET_CFG;
      if (cfg.field == DEVSIM_SPI_MODE) {
        // Only the mode is range-checked (0..3); bits and speed are taken as given. GET echoes the
        // value back, while SET answers with an empty body.
        if (set && cfg.value > 3) return Reply(c.fd, -EINVAL, nullptr, 0);
        if (set) c.spi.mode = static_cast<uint8_t>(cfg.value);
        cfg.value = c.spi.mode;
      } else if (cfg.field == DEVSIM_SPI_BITS) {
        if (set) c.spi.bits = static_cast<uint8_t>(cfg.value);
        cfg.value = c.spi.bits;
      } else if (cfg.field == DEVSIM_SPI_SPEED) {
        if (set) c.spi.speed_hz = cfg.value;
        cfg.value = c.spi.speed_hz;
      } else {
        return Reply(c.fd, -EINVAL, nullptr, 0);
      }
      return Reply(c.fd, 0, &cfg, set ? 0 : sizeof(cfg));
    }
    case DEVSIM_OP_SPI_XFER:
      if (c.kind != kSpi) return Reply(c.fd, -EBADF, nullptr, 0);
      return HandleSpiXfer(c, body, blen);
    case DEVSIM_OP_CTL: {
      std::string answer = Control_Run(std::string(reinterpret_cast<const char *>(body), blen));
      return Reply(c.fd, 0, answer.data(), answer.size());
    }
    default:
      return Reply(c.fd, -ENOSYS, nullptr, 0);
  }
}

int Listen(const std::string &path) {
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa.sun_path)) {
    fprintf(stderr, "devsim: socket path too long\n");
    return -1;
  }
  memcpy(sa.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  // Only an existing socket is unlinked, so a regular file at the path makes bind fail instead of
  // being deleted.
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(fd, 16) != 0) {
    fprintf(stderr, "devsim: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  chmod(path.c_str(), 0660);
  return fd;
}

int Usage() {
  fprintf(stderr,
          "usage: devsim --socket PATH --flash DIR [--gpio DIR] [--spi BUS=MODEL]... "
          "[--serial PATH] [--scene-feed on]\n");
  return 2;
}

// The camera module's serial line: one VISCA message per packet in, one reply per packet out.
void SerialSend(int fd, const std::vector<std::string> &replies) {
  // Each reply goes out as its own packet; a reply that fails ParseHex is skipped.
  for (const std::string &hex : replies) {
    std::string bytes;
    if (ParseHex(hex, &bytes)) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

}  // namespace

int main(int argc, char **argv) {
  DevsimConfig cfg;
  cfg.gpio_root = "/sys/class/gpio";
  std::vector<std::string> attach;
  std::string serial_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Every option takes a value, so a trailing option with no value prints the usage.
    // --scene-feed with any value other than "on" is accepted but does nothing.
    if (i + 1 >= argc) return Usage();
    if (a == "--socket") {
      cfg.socket_path = argv[++i];
    } else if (a == "--flash") {
      cfg.flash_dir = argv[++i];
    } else if (a == "--gpio") {
      cfg.gpio_root = argv[++i];
    } else if (a == "--serial") {
      serial_path = argv[++i];
    } else if (a == "--spi") {
      attach.push_back(argv[++i]);
    } else if (a == "--scene-feed") {
      if (std::string(argv[++i]) == "on") SceneFeedEnable();
    } else {
      return Usage();
    }
  }
  if (cfg.socket_path.empty() || cfg.flash_dir.empty()) return Usage();

  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Control_SetGpioRoot(cfg.gpio_root);
  if (I2cModels_Init(cfg) != 0 || SpiModels_Init(cfg) != 0) return 1;
  for (const std::string &attach_arg : attach) {
    size_t eq = attach_arg.find('=');
    // "--spi 0=cammod" becomes "spi-attach 0 cammod" and so gets the control command's own checks.
    // Without '=', the whole argument is taken as the bus and the model name is left empty.
    std::string cmd = "spi-attach " + attach_arg.substr(0, eq) + " " +
                      (eq == std::string::npos ? std::string() : attach_arg.substr(eq + 1));
    std::string answer = Control_Run(cmd);
    if (answer.rfind("ok", 0) != 0) {
      fprintf(stderr, "devsim: --spi %s: %s\n", attach_arg.c_str(), answer.c_str());
      return 2;
    }
  }
  // The serial socket first: the main socket's appearance tells the sandbox devsim is ready.
  int sfd = -1;
  if (!serial_path.empty()) {
    sfd = Listen(serial_path);
    if (sfd < 0) return 1;
  }
  std::vector<int> serial_clients;
  int lfd = Listen(cfg.socket_path);
  if (lfd < 0) return 1;
  printf("devsim ready on %s\n", cfg.socket_path.c_str());
  fflush(stdout);

  std::vector<Client> clients;
  static uint8_t msg[DEVSIM_MAX_MESSAGE];
  while (gStop == 0) {
    std::vector<pollfd> pfds;
    pfds.push_back({lfd, POLLIN, 0});
    for (const Client &c : clients) pfds.push_back({c.fd, POLLIN, 0});
    // Poll set layout: [0] is the board listener, [1, serial_at) are the board clients,
    // [serial_at] is the serial listener if there is one, and then come the serial clients. The
    // indices map back into clients and serial_clients.
    const size_t serial_at = pfds.size();
    if (sfd >= 0) pfds.push_back({sfd, POLLIN, 0});
    for (int fd : serial_clients) pfds.push_back({fd, POLLIN, 0});
    int n = poll(pfds.data(), pfds.size(), 500);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sfd >= 0) {
      // Walks backwards so that each erase leaves the indexes still to visit unchanged. Accepts
      // happen after the walks, so the vectors still match pfds here.
      for (size_t i = pfds.size(); i-- > serial_at + 1;) {
        if (pfds[i].revents == 0) continue;
        const int fd = serial_clients[i - serial_at - 1];
        // Any event without POLLIN (hangup or error) is treated the same as end of stream.
        ssize_t got = (pfds[i].revents & POLLIN) != 0 ? recv(fd, msg, sizeof(msg), 0) : 0;
        if (got <= 0) {
          close(fd);
          serial_clients.erase(serial_clients.begin() + static_cast<long>(i - serial_at - 1));
          continue;
        }
        SerialSend(fd, CamMod_Serial(msg, static_cast<size_t>(got)));
      }
      if ((pfds[serial_at].revents & POLLIN) != 0) {
        int cfd = accept4(sfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd >= 0) serial_clients.push_back(cfd);
      }
    }
    // Board clients take the same backward walk, over indexes serial_at-1 down to 1.
    for (size_t i = serial_at; i-- > 1;) {
      if (pfds[i].revents == 0) continue;
      Client &c = clients[i - 1];
      ssize_t got = (pfds[i].revents & POLLIN) != 0 ? recv(c.fd, msg, sizeof(msg), 0) : 0;
      if (got <= 0) {
        close(c.fd);
        clients.erase(clients.begin() + static_cast<long>(i - 1));
        continue;
      }
      HandleRequest(c, msg, static_cast<size_t>(got));
    }
    // Replies the module gave later (held completions a control command released).
    const std::vector<std::string> later = CamMod_TakeSerialPending();
    // Every connected serial client gets a copy of the released replies.
    for (int fd : serial_clients) SerialSend(fd, later);
    if ((pfds[0].revents & POLLIN) != 0) {
      int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      // A newly accepted connection is first polled in the next round.
      if (cfd >= 0 && clients.size() < kMaxClients) {
        clients.push_back({cfd, kNone, -1, {0, 8, 500000}});
      } else if (cfd >= 0) {
        close(cfd);
      }
    }
  }
  for (const Client &c : clients) close(c.fd);
  for (int fd : serial_clients) close(fd);
  close(lfd);
  // Both socket files are removed on exit so the next start can bind again.
  unlink(cfg.socket_path.c_str());
  if (sfd >= 0) {
    close(sfd);
    unlink(serial_path.c_str());
  }
  return 0;
}
