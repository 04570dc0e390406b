/*
 * Talks to devsim's control socket as a client. Devsim_Control opens a fresh SOCK_SEQPACKET
 * connection for each command, sends one packet (a DEVSIM_OP_CTL header, then the command text)
 * and reads one reply packet whose text follows the response header. Devsim_ReadLog builds on it:
 * it sends "log FROM" again and again, appending each page's lines, until the server says no lines
 * are left.
 */
#include "devsim_client.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "board/devsim_proto.h"

int Devsim_Control(const std::string &socket_path, const std::string &command,
                   std::string *answer) {
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, which the memset already provides, so a path of
  // exactly sizeof(sun_path) bytes is refused.
  if (socket_path.size() >= sizeof(sa.sun_path)) return -ENAMETOOLONG;
  memcpy(sa.sun_path, socket_path.c_str(), socket_path.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  // Both send and receive give up after DEVSIM_REPLY_BUDGET_MS, so a stalled devsim shows up as
  // -errno from send or recv instead of a hang.
  timeval tv = {DEVSIM_REPLY_BUDGET_MS / 1000, (DEVSIM_REPLY_BUDGET_MS % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    int e = errno;
    close(fd);
    return -e;
  }
  std::vector<uint8_t> req(sizeof(DevsimReqHdr) + command.size());
  DevsimReqHdr hdr = {DEVSIM_OP_CTL, 0, 0, 0};
  memcpy(req.data(), &hdr, sizeof(hdr));
  memcpy(req.data() + sizeof(hdr), command.data(), command.size());
  int status = 0;
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    status = -errno;
  } else {
    std::vector<uint8_t> rsp(DEVSIM_MAX_MESSAGE);
    ssize_t got = recv(fd, rsp.data(), rsp.size(), 0);
    // A closed connection (recv 0) or a packet shorter than the response header gives -EIO. The
    // header's status field is never read here; only the text after it is returned.
    if (got < static_cast<ssize_t>(sizeof(DevsimRspHdr))) {
      status = got < 0 ? -errno : -EIO;
    } else {
      answer->assign(reinterpret_cast<const char *>(rsp.data()) + sizeof(DevsimRspHdr),
                     static_cast<size_t>(got) - sizeof(DevsimRspHdr));
    }
  }
  close(fd);
  return status;
}

int Devsim_ReadLog(const std::string &socket_path, std::string *lines) {
  lines->clear();
  size_t from = 0;
  // The page count bounds the loop even if the server kept returning new indexes.
  for (int page = 0; page < 10000; ++page) {
    std::string answer;
    int rc = Devsim_Control(socket_path, "log " + std::to_string(from), &answer);
    if (rc != 0) return rc;
    // "ok next=N total=T\n" then lines
    size_t nl = answer.find('\n');
    if (answer.rfind("ok next=", 0) != 0 || nl == std::string::npos) return -EPROTO;
    size_t next = strtoul(answer.c_str() + 8, nullptr, 10);
    size_t total = strtoul(answer.c_str() + answer.find("total=") + 6, nullptr, 10);
    lines->append(answer, nl + 1, std::string::npos);
    // Stops when next reaches total, or when a page made no progress (next == from), which would
    // otherwise request the same page forever.
    if (next >= total || next == from) return 0;
    from = next;
  }
  return 0;
}
