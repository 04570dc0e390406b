// Sim board backend: forwards each I2C and SPI transfer to devsim over its Unix socket.
// Transfers on one descriptor are serialised, as the kernel serialises them on one adapter.
#include "board_sim.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "board/board_backend.h"
#include "board/devsim_proto.h"

namespace {

// The buffer is sized to sun_path so that Connect can copy the whole array. BoardSim_SetSocketPath
// truncates a longer path through snprintf and keeps the terminating NUL.
char gSocketPath[sizeof(sockaddr_un::sun_path)] = "/tmp/devsim.sock";
// This is one mutex for every descriptor and bus, so all exchanges in the process run one at a
// time. They must, because Exchange's rsp and the static buffers of the transfer functions are
// shared.
pthread_mutex_t gXferMutex = PTHREAD_MUTEX_INITIALIZER;

// Held around every request, its answer and the shared buffers below.
struct XferLock {
  XferLock() { pthread_mutex_lock(&gXferMutex); }
  ~XferLock() { pthread_mutex_unlock(&gXferMutex); }
  XferLock(const XferLock &) = delete;
  XferLock &operator=(const XferLock &) = delete;
};

// One request and its answer (caller holds XferLock). Returns the answer's status (0 or -errno) and
// copies at most cap payload bytes into out (length in *out_len); -EIO on a broken link.
int Exchange(int fd, const uint8_t *req, size_t req_len, uint8_t *out, size_t cap,
             size_t *out_len) {
  // The buffer is static, so 65600 bytes are not put on the stack; every caller shares it, which
  // is why XferLock must be held.
  static uint8_t rsp[DEVSIM_MAX_MESSAGE];
  int status = -EIO;
  // With MSG_NOSIGNAL, a devsim that has gone away yields a failed send and -EIO instead of
  // SIGPIPE ending the process. A short send is -EIO as well.
  if (send(fd, req, req_len, MSG_NOSIGNAL) == static_cast<ssize_t>(req_len)) {
    ssize_t got = recv(fd, rsp, sizeof(rsp), 0);
    // An answer shorter than the 8-byte header leaves status at -EIO. This includes recv returning
    // 0 when devsim closed the socket.
    if (got >= static_cast<ssize_t>(sizeof(DevsimRspHdr))) {
      DevsimRspHdr hdr;
      memcpy(&hdr, rsp, sizeof(hdr));
      size_t payload = static_cast<size_t>(got) - sizeof(hdr);
      // The payload is clipped to the least of what arrived, what the header claims and cap.
      // Example: 20 bytes received gives 12 after the header; with hdr.len 16 it stays 12; with
      // cap 8 only 8 are copied and *out_len is 8. Callers compare *out_len with what they
      // expected.
      if (payload > hdr.len) payload = hdr.len;
      if (payload > cap) payload = cap;
      if (out != nullptr && payload > 0) memcpy(out, rsp + sizeof(hdr), payload);
      if (out_len != nullptr) *out_len = payload;
      status = hdr.status;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A late answer would pair with the next request: the link is dead from here on.
      shutdown(fd, SHUT_RDWR);
      // EAGAIN or EWOULDBLOCK here means the 5 s receive timeout set in Connect ran out.
      status = -ETIMEDOUT;
    }
  }
  return status;
}

// Turns a -errno status into the system-call convention: errno is set and -1 is returned.
int Fail(int status) {
  errno = -status;
  return -1;
}

// Each open makes its own socket and sends the open request for the bus. The socket itself is the
// descriptor handed back, which is why the close functions only call close.
int Connect(uint8_t op, int bus) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv;
  // 5000 ms becomes tv_sec 5 and tv_usec 0. The same value bounds both sending and receiving one
  // request.
  tv.tv_sec = DEVSIM_REPLY_BUDGET_MS / 1000;
  tv.tv_usec = (DEVSIM_REPLY_BUDGET_MS % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, gSocketPath, sizeof(sa.sun_path));
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    int e = errno;
    close(fd);
    errno = (e == ECONNREFUSED) ? ENOENT : e;  // no devsim: the device file is missing
    return -1;
  }
  // The bus travels in the single bus byte of the header; count stays 0 for an open.
  DevsimReqHdr hdr = {op, static_cast<uint8_t>(bus), 0, 0};
  // The open exchange takes the lock too, because Exchange uses the shared rsp buffer.
  XferLock lock;
  int status = Exchange(fd, reinterpret_cast<uint8_t *>(&hdr), sizeof(hdr), nullptr, 0, nullptr);
  if (status != 0) {
    close(fd);
    return Fail(status);
  }
  return fd;
}

// Serves both set and get. *value is sent either way (the get callers pass 0) and is overwritten
// only by a get answer of exactly 8 bytes.
int SpiCfg(int fd, uint8_t op, uint8_t field, uint32_t *value) {
  uint8_t req[sizeof(DevsimReqHdr) + sizeof(DevsimSpiCfg)];
  DevsimReqHdr hdr = {op, 0, 0, 0};
  DevsimSpiCfg cfg = {field, {0, 0, 0}, *value};
  memcpy(req, &hdr, sizeof(hdr));
  memcpy(req + sizeof(hdr), &cfg, sizeof(cfg));
  DevsimSpiCfg answer;
  size_t got = 0;
  XferLock lock;
  int status =
      Exchange(fd, req, sizeof(req), reinterpret_cast<uint8_t *>(&answer), sizeof(answer), &got);
  if (status != 0) return Fail(status);
  if (op == DEVSIM_OP_SPI_GET_CFG) {
    if (got != sizeof(answer)) return Fail(-EIO);
    *value = answer.value;
  }
  return 0;
}

}  // namespace

void BoardSim_SetSocketPath(const char *path) {
  const char *p = path != nullptr ? path : DEVSIM_DEFAULT_SOCKET;
  snprintf(gSocketPath, sizeof(gSocketPath), "%s", p);
}

int BoardI2c_Open(int bus) {
  return Connect(DEVSIM_OP_I2C_OPEN, bus);
}
int BoardI2c_Close(int fd) {
  return close(fd);
}

// The request is laid out as header, then count 8-byte descriptors, then the write payloads in
// message order; read messages add only their length to read_total. Example: a 1-byte register
// write followed by a 2-byte read sends 4 + 16 + 1 = 21 bytes and expects 2 back. The header is
// copied in last, at offset 0, because pos starts after it.
int BoardI2c_Transfer(int fd, BoardI2cMsg *msgs, int count) {
  if (count < 1 || count > DEVSIM_MAX_I2C_MSGS) return Fail(-EINVAL);
  XferLock lock;
  static uint8_t req[DEVSIM_MAX_MESSAGE];
  static uint8_t answer[DEVSIM_MAX_MESSAGE];
  size_t pos = sizeof(DevsimReqHdr);
  size_t read_total = 0;
  DevsimReqHdr hdr = {DEVSIM_OP_I2C_RDWR, 0, static_cast<uint8_t>(count), 0};
  for (int i = 0; i < count; ++i) {
    DevsimI2cMsg m = {msgs[i].addr, msgs[i].flags, msgs[i].len, 0};
    memcpy(req + pos, &m, sizeof(m));
    pos += sizeof(m);
  }
  for (int i = 0; i < count; ++i) {
    if ((msgs[i].flags & BOARD_I2C_M_RD) != 0) {
      read_total += msgs[i].len;
      continue;
    }
    // Write payloads that would pass the 65600-byte request fail with EMSGSIZE before anything is
    // sent.
    if (pos + msgs[i].len > sizeof(req)) return Fail(-EMSGSIZE);
    memcpy(req + pos, msgs[i].buf, msgs[i].len);
    pos += msgs[i].len;
  }
  // All read data must fit in one answer after its 8-byte header, which allows at most 65592
  // bytes.
  if (read_total > sizeof(answer) - sizeof(DevsimRspHdr)) return Fail(-EMSGSIZE);
  memcpy(req, &hdr, sizeof(hdr));
  size_t got = 0;
  int status = Exchange(fd, req, pos, answer, read_total, &got);
  if (status != 0) return Fail(status);
  // A short answer counts as an I/O error before any read buffer is touched, so the buffers are
  // either fully filled or left as they were.
  if (got != read_total) return Fail(-EIO);
  size_t off = 0;
  for (int i = 0; i < count; ++i) {
    if ((msgs[i].flags & BOARD_I2C_M_RD) == 0) continue;
    // Read payloads come back concatenated in message order, and off walks through them.
    memcpy(msgs[i].buf, answer + off, msgs[i].len);
    off += msgs[i].len;
  }
  // On success it returns the number of messages, as the kernel's I2C_RDWR does.
  return count;
}

int BoardSpi_Open(int bus) {
  return Connect(DEVSIM_OP_SPI_OPEN, bus);
}
int BoardSpi_Close(int fd) {
  return close(fd);
}

// Mode and word size are widened to the 32-bit value field; the get functions narrow them back.
int BoardSpi_SetMode(int fd, uint8_t mode) {
  uint32_t v = mode;
  return SpiCfg(fd, DEVSIM_OP_SPI_SET_CFG, DEVSIM_SPI_MODE, &v);
}
int BoardSpi_GetMode(int fd, uint8_t *mode) {
  uint32_t v = 0;
  if (SpiCfg(fd, DEVSIM_OP_SPI_GET_CFG, DEVSIM_SPI_MODE, &v) != 0) return -1;
  *mode = static_cast<uint8_t>(v);
  return 0;
}
int BoardSpi_SetBits(int fd, uint8_t bits) {
  uint32_t v = bits;
  return SpiCfg(fd, DEVSIM_OP_SPI_SET_CFG, DEVSIM_SPI_BITS, &v);
}
int BoardSpi_GetBits(int fd, uint8_t *bits) {
  uint32_t v = 0;
  if (SpiCfg(fd, DEVSIM_OP_SPI_GET_CFG, DEVSIM_SPI_BITS, &v) != 0) return -1;
  *bits = static_cast<uint8_t>(v);
  return 0;
}
int BoardSpi_SetSpeed(int fd, uint32_t hz) {
  return SpiCfg(fd, DEVSIM_OP_SPI_SET_CFG, DEVSIM_SPI_SPEED, &hz);
}
int BoardSpi_GetSpeed(int fd, uint32_t *hz) {
  return SpiCfg(fd, DEVSIM_OP_SPI_GET_CFG, DEVSIM_SPI_SPEED, hz);
}

// The request always carries len transmit bytes, as zeros when tx is null, and the answer must
// hold exactly len receive bytes, which are dropped when rx is null. The mode byte of the request
// is sent as 0. On success it returns len.
int BoardSpi_Transfer(int fd, const BoardSpiXfer *xfer) {
  XferLock lock;
  static uint8_t req[DEVSIM_MAX_MESSAGE];
  static uint8_t answer[DEVSIM_MAX_MESSAGE];
  size_t head = sizeof(DevsimReqHdr) + sizeof(DevsimSpiXfer);
  // head is 16 bytes, so len may be at most 65584.
  if (xfer->len > sizeof(req) - head) return Fail(-EMSGSIZE);
  DevsimReqHdr hdr = {DEVSIM_OP_SPI_XFER, 0, 0, 0};
  DevsimSpiXfer x = {xfer->len, xfer->speed_hz, xfer->delay_usecs, xfer->bits_per_word, 0};
  memcpy(req, &hdr, sizeof(hdr));
  memcpy(req + sizeof(hdr), &x, sizeof(x));
  if (xfer->tx != nullptr) {
    memcpy(req + head, xfer->tx, xfer->len);
  } else {
    memset(req + head, 0, xfer->len);
  }
  size_t got = 0;
  int status = Exchange(fd, req, head + xfer->len, answer, xfer->len, &got);
  if (status != 0) return Fail(status);
  if (got != xfer->len) return Fail(-EIO);
  if (xfer->rx != nullptr) memcpy(xfer->rx, answer, xfer->len);
  return static_cast<int>(xfer->len);
}
