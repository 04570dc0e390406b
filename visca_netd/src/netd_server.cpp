// visca_netd start-up and the receive loop on UDP port 52381.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netd.h"
#include "netd_shared.h"
#include "rmip_task.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"

uint8_t g_input_mode = 0;

namespace {

constexpr uint32_t kBindRetryMs = 1000;

void StoreFd(int *slot, int fd) {
  __atomic_store_n(slot, fd, __ATOMIC_RELEASE);
}

int CreateReplySocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    CAM_ERROR("reply socket failed: %s", strerror(errno));
    return -1;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    CAM_LOG("reply set sock opt:SO_REUSEADDR error");
  }
  return fd;
}

// The server socket on 0.0.0.0:52381. A failed set-up is logged and tried again every second
// (the port may still be held by a previous instance) until it succeeds or the process is
// told to exit; the receive loop never runs on a socket that is not bound.
int OpenServerSocket() {
  for (;;) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
      CAM_LOG("visca server socket failed");
    } else {
      const int on = 1;
      if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        CAM_LOG("visca server set sock opt:SO_REUSEADDR error");
      }
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(VISCA_IP_PORT);
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0) return fd;
      const int bind_errno = errno;
      CAM_LOG("visca server bind failed");
      CAM_LOG("bind: %s; next try in %u ms", strerror(bind_errno), kBindRetryMs);
      close(fd);
    }
    if (GetExitProecssFlg()) return -1;
    OS_msleep(kBindRetryMs);
    if (GetExitProecssFlg()) return -1;
  }
}

void ServeDatagram(const uint8_t *buffer, int rx_length, const sockaddr_in &from) {
  const bool from_loopback_host = from.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  switch (ViscaClassifyDatagram(buffer, rx_length, from_loopback_host)) {
    case VISCA_RX_CONTROL: {
      uint8_t reply[VISCA_CONTROL_REPLY_LEN];
      ViscaBuildControlReply(buffer, reply);
      if (sendto(g_visca_server_fd, reply, sizeof(reply), 0,
                 reinterpret_cast<const sockaddr *>(&from), sizeof(from)) < 0 &&
          NetdLogAllowed(NETD_LOG_SEND_ERROR, "Send ACK Error")) {
        CAM_LOG("Send ACK\tError");
      }
      return;
    }
    case VISCA_RX_BAD_TERMINATOR:
      if (NetdLogAllowed(NETD_LOG_BAD_TERMINATOR, "Check cmd error")) {
        CAM_LOG("Check cmd error");
        CAM_LOG("Cmd Length (%d) Error ", rx_length);
      }
      return;
    case VISCA_RX_BAD_LENGTH:
      if (NetdLogAllowed(NETD_LOG_BAD_LENGTH, "Cmd Length Error")) {
        CAM_LOG("Cmd Length (%d) Error ", rx_length);
      }
      return;
    case VISCA_RX_BAD_HEADER:
      return;
    case VISCA_RX_MESSAGE: {
      uint8_t client[VISCA_CLIENT_LEN] = {};
      memcpy(client, &from, sizeof(from));
      ViscaPacket packet;
      ViscaBuildPacket(buffer, rx_length, client, &packet);
      VISCA_Command_Porcess(SRC_VISCA_IP, packet);
      return;
    }
  }
}

}  // namespace

int NetdMain() {
  InitEnv();
  if (OrvaneMsgCreate(MSGKEY_VISCA_REPLY) != 1 || OrvaneMsgCreate(MSGKEY_CONTROL) != 1) {
    CAM_ERROR("message queues not available");
  }
  g_input_mode = NETD_INPUT_MODE_IP;

  const int reply_fd = CreateReplySocket();
  if (reply_fd < 0) return 1;
  StoreFd(&g_visca_reply_fd, reply_fd);

  NetdAttachShared();
  NetdFlowStart();

  // Task 35 "IP_QPAD77_SCAN" is the IP-setup discovery on port 52380. A server without its
  // tasks would answer nothing: it fails, so that whoever started it sees it and may retry.
  const uint32_t tasks[] = {TASK_IP_CORE_RX, TASK_IP_FEEDBACK, TASK_IP_SCAN};
  const OrvaneThreadEntry entries[] = {IP_Core_Rx_Task, IP_Feedback_Task, RMIP_Scan_Task};
  for (size_t i = 0; i < sizeof tasks / sizeof tasks[0]; ++i) {
    const int rc = OrvaneTaskCreate(tasks[i], entries[i]);
    if (rc != 0) {
      CAM_ERROR("cannot start task %u: %s", tasks[i], strerror(rc));
      return 1;
    }
  }

  const int server_fd = OpenServerSocket();
  if (server_fd < 0) return 0;  // told to exit while waiting for the port
  StoreFd(&g_visca_server_fd, server_fd);
  CAM_MILESTONE("visca server listening on port %d", VISCA_IP_PORT);

  while (!GetExitProecssFlg()) {
    uint8_t buffer[VISCA_RX_BUFFER];
    memset(buffer, 0, sizeof(buffer));
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    const ssize_t n = recvfrom(server_fd, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR && GetExitProecssFlg()) break;
      if (errno != EINTR && NetdLogAllowed(NETD_LOG_READ_ERROR, "could not read datagram")) {
        CAM_LOG("visca server could not read datagram !");
      }
      continue;  // nothing was read: nothing to serve
    }
    ServeDatagram(buffer, static_cast<int>(n), from);
  }
  CAM_LOG("visca server exits");
  return 0;
}
