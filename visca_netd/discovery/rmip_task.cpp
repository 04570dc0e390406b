// The discovery task: enquiry answers and write requests on UDP port 52380.
#include "rmip_task.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rmip_camctl.h"
#include "rmip_route.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "runtime/run.h"
#include "runtime/shm.h"

namespace {

// Byte offset in the SHMKEY_LAST_MEMORY segment where CameraName starts reading the raw camera ID;
// it reads sizeof(id) bytes from here.
constexpr uint32_t kLastMemCameraId = 431;  // camera_id, 12 bytes
// fgets keeps at most 511 characters per call, so a longer route line arrives in pieces and each
// piece is parsed as a line of its own.
constexpr size_t kRouteLineMax = 512;
constexpr size_t kGatewayTextMin = 8;  // shorter: no default route
// Pause after a failed recvfrom, so that a persistent socket error costs at most ten retries a
// second.
constexpr uint32_t kRecvRetryMs = 100;

// Reads an IPv4 setting of an interface (SIOCGIFADDR, SIOCGIFNETMASK); false when refused.
bool ReadIfIpv4(int fd, const char *ifname, unsigned long request, uint8_t out[4]) {
  // The zeroed request keeps unused fields zero. snprintf cuts the name to fit ifr_name and always
  // NUL-terminates it.
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  ifr.ifr_addr.sa_family = AF_INET;
  // On failure, out is left untouched, so callers that reuse a buffer must clear it themselves.
  if (ioctl(fd, request, &ifr) != 0) return false;
  sockaddr_in sin;
  // The sockaddr is copied rather than cast. s_addr is in network order, so out[0] is the first
  // dotted octet.
  memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
  memcpy(out, &sin.sin_addr.s_addr, 4);
  return true;
}

// Fills out with the camera name taken from shared memory, or with "" when the segment cannot be
// reached. Here 1 from IPC_Share_Memory_Addr_Get is the success value.
void CameraName(char out[RMIP_CAM_NAME_MAX + 1]) {
  void *addr = nullptr;
  uint8_t id[RMIP_CAM_NAME_MAX] = {};
  if (IPC_Share_Memory_Addr_Get(SHMKEY_LAST_MEMORY, &addr) == 1 && addr != nullptr) {
    // camctl writes the record without a cross-process lock: byte-wise atomic reads.
    const uint8_t *src = static_cast<const uint8_t *>(addr) + kLastMemCameraId;
    // Each byte is read whole, but a concurrent write by camctl can still leave the copy holding a
    // mix of old and new bytes.
    for (size_t i = 0; i < sizeof(id); ++i) id[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
    // The raw ID becomes printable text. The tests show a 12-byte "CAMERA-ONE" ID turning into
    // "CAMERA-O", 8 characters.
    RmipCameraName(id, out);
  } else {
    out[0] = '\0';
  }
}

sockaddr_in BroadcastTo(uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  return to;
}

// A failed send is only reported, never retried; the tool simply sees no answer.
void Broadcast(int fd, const uint8_t *data, size_t length, uint16_t port) {
  const sockaddr_in to = BroadcastTo(port);
  if (sendto(fd, data, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) < 0) {
    perror("send");
  }
}

// Answers are broadcast to reply_port rather than sent back to the sender. Any value that cannot
// be read goes out as zeros or empty text, so every item is always present.
void AnswerEnquiry(int fd, uint16_t reply_port) {
  RmipIdentity id{};
  uint8_t octets[4] = {};
  if (!ReadIfIpv4(fd, RMIP_IFNAME, SIOCGIFADDR, octets)) memset(octets, 0, sizeof(octets));
  RmipFormatIpv4(octets, id.address);
  // Without this reset, a failed netmask read would report the address octets left from the step
  // above as the mask.
  if (!ReadIfIpv4(fd, RMIP_IFNAME, SIOCGIFNETMASK, octets)) memset(octets, 0, sizeof(octets));
  RmipFormatIpv4(octets, id.mask);
  uint8_t mac[6] = {};
  if (get_hwaddr(RMIP_IFNAME, mac) != 0) memset(mac, 0, sizeof(mac));
  RmipFormatMac(mac, id.mac);
  // This may block: it can run "route add" and wait for camctl's gateway answer before the enquiry
  // is answered.
  GetLocalGateWay(id.gateway);
  CameraName(id.name);
  uint8_t answer[RMIP_ANSWER_MAX];
  const size_t length = RmipBuildEnquiryAnswer(id, answer);
  Broadcast(fd, answer, length, reply_port);
}

// Maps decisions to text for the log; "?" covers any value outside the enum.
const char *DecisionText(RmipWriteDecision d) {
  switch (d) {
    case RMIP_WRITE_APPLY:
      return "apply";
    case RMIP_WRITE_NO_NAME:
      return "no name item";
    case RMIP_WRITE_OTHER_MAC:
      return "other camera";
    case RMIP_WRITE_NO_OWN_MAC:
      return "own MAC unreadable";
    case RMIP_WRITE_OUT_OF_SUBNET:
      return "gateway outside the subnet";
    case RMIP_WRITE_BAD_ADDRESS:
      return "unusable address, mask or gateway";
  }
  return "?";
}

void HandleWrite(int fd, const char *text, const sockaddr_in &from, uint16_t reply_port) {
  uint8_t own[4];
  // The sender is compared byte by byte with eth0's current address, both in network order. When
  // the own address is unreadable, this check is skipped.
  if (ReadIfIpv4(fd, RMIP_IFNAME, SIOCGIFADDR, own) &&
      memcmp(own, &from.sin_addr.s_addr, sizeof(own)) == 0) {
    return;  // this camera's own broadcast
  }
  uint8_t mac[6];
  char own_mac[RMIP_MAC_TEXT_LEN + 1];
  // When the MAC cannot be read, nullptr is passed on and the plan becomes RMIP_WRITE_NO_OWN_MAC,
  // so no request can match.
  const bool have_mac = get_hwaddr(RMIP_IFNAME, mac) == 0;
  if (have_mac) RmipFormatMac(mac, own_mac);

  RmipWriteRequest request;
  RmipParseWrite(text, &request);
  RmipWritePlan plan;
  RmipPlanWrite(request, have_mac ? own_mac : nullptr, &plan);
  if (plan.decision != RMIP_WRITE_APPLY) {
    // Requests without a name item, and those meant for other cameras, are dropped without a log
    // line.
    if (plan.decision != RMIP_WRITE_NO_NAME && plan.decision != RMIP_WRITE_OTHER_MAC) {
      CAM_LOG("IP setup request refused: %s", DecisionText(plan.decision));
    }
    return;
  }
  CAM_LOG("IP setup request: address %s mask %s gateway %s", request.address, request.mask,
          request.gateway);
  const RmipCamctlLink link = RmipQueueLink();
  // The result of DHCP off is not part of applied; the process tests still expect an
  // acknowledgement when camctl refuses it three times.
  setDHCPOn_IP(link, 0);
  FuncCmdMsg cmd;
  // Each value is sent even when an earlier one was refused.
  bool applied = true;
  RmipBuildAddressCmd(RMIP_FUNC_IP_ADDRESS, plan.address, &cmd);
  // The send comes first in the expression, so it still runs after an earlier failure; `applied &&
  // ...` would short-circuit and skip the later values.
  applied = Send_Cmd_From_NET_Wait_Ack(link, cmd) == 0 && applied;
  RmipBuildAddressCmd(RMIP_FUNC_NETMASK, plan.mask, &cmd);
  applied = Send_Cmd_From_NET_Wait_Ack(link, cmd) == 0 && applied;
  RmipBuildAddressCmd(RMIP_FUNC_GATEWAY, plan.gateway, &cmd);
  applied = Send_Cmd_From_NET_Wait_Ack(link, cmd) == 0 && applied;
  if (plan.send_name) {
    // The name's outcome does not affect the acknowledgement either.
    Update_CamName(link, plan.name);
  } else {
    CAM_LOG("IP setup request: camera name not changed (1 to 8 printable characters)");
  }
  // The tool takes an acknowledgement as "the camera has the new address": a camera that
  // refused a value stays silent, as for any refused request.
  if (!applied) {
    CAM_LOG("IP setup request: not all values applied, no acknowledgement");
    return;
  }
  uint8_t ack[RMIP_ANSWER_MAX];
  // request.mac is echoed back. The plan reaches APPLY only when it equals this camera's own MAC
  // text.
  const size_t length = RmipBuildWriteAck(request.mac, ack);
  Broadcast(fd, ack, length, reply_port);
}

}  // namespace

int get_hwaddr(const char *ifname, uint8_t mac[6]) {
  // Uses a short-lived socket per call, closed before returning; both a socket failure and an
  // ioctl failure give -1.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  const int rc = ioctl(fd, SIOCGIFHWADDR, &ifr);
  close(fd);
  if (rc != 0) return -1;
  memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

void GetLocalGateWay(char out[RMIP_ADDR_TEXT_LEN + 1]) {
  out[0] = '\0';
  // The routing table is read from the kernel's own file: no child process per enquiry.
  bool broadcast_route = false;
  // The "e" mode flag opens the file close-on-exec.
  FILE *routes = fopen(RMIP_ROUTE_FILE, "re");
  if (routes == nullptr) {
    perror("route table");
  } else {
    char line[kRouteLineMax];
    while (fgets(line, sizeof line, routes) != nullptr) {
      // Only the first default route found is kept, but every line is still checked for the
      // limited-broadcast route.
      if (out[0] == '\0') RmipRouteDefaultGateway(line, out);
      if (RmipRouteIsLimitedBroadcast(line, RMIP_IFNAME)) broadcast_route = true;
    }
    fclose(routes);
  }
  // A gateway of 8 or more characters counts as found; a shorter one is cleared before falling
  // back to camctl.
  if (strlen(out) >= kGatewayTextMin) return;
  out[0] = '\0';
  // No default route: the limited broadcast needs a route of its own (added once, while it is
  // missing), and the stored gateway is reported.
  if (!broadcast_route) {
    const char *const route_add[] = {
        "route", "add",       "-net", "255.255.255.255", "netmask", "255.255.255.255",
        "dev",   RMIP_IFNAME, nullptr};
    char route_output[128];  // read and dropped: not for the log
    // Neither the exit status nor the output of "route add" is used. If the route file could not
    // be opened, broadcast_route stays false and the route is added on every call.
    RunArgv(route_add, RMIP_PROGRAM_WAIT_MS, route_output, sizeof(route_output));
  }
  uint8_t gateway[4];
  // When the inquiry fails, out stays "", and the answer then carries an empty "GATEWAY:" item.
  if (Send_VISCA_InqiryCmd_from_NET(RmipQueueLink(), RMIP_INQ_GATEWAY, gateway) == 0) {
    RmipFormatIpv4(gateway, out);
  } else {
    out[0] = '\0';
  }
}

void RMIPScanFunc() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    CAM_LOG("socket failed");
    return;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    CAM_LOG("set sock opt:SO_REUSEADDR error RMIP2");
    close(fd);
    return;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
    perror("setsockopt (SO_BROADCAST)");
    fflush(stdout);
    // _exit ends the whole process, not just this task. stdout is flushed first because _exit
    // skips stdio flushing.
    _exit(1);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(RMIP_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
    CAM_LOG("RMIP bind failed");
    close(fd);
    return;
  }
  CAM_LOG("IP setup discovery on port %u", static_cast<unsigned>(RMIP_PORT));

  // Holds the last successful sender's port. After a receive error, the previous round's port is
  // reused.
  uint16_t reply_port = RMIP_PORT;
  // The process test shows RMIP_ANSWERS_PER_SOURCE answers per RMIP_ANSWER_WINDOW_MS for one
  // source, with answers resuming in the next window.
  static RmipAnswerLimit answer_limit{};  // only the discovery task uses it
  for (;;) {
    uint8_t buffer[RMIP_RX_BUFFER];
    memset(buffer, 0, sizeof(buffer));
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    const ssize_t n =
        recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0) {
      perror("recv:");
      // The exit flag is checked only after a receive error; otherwise the loop never returns.
      if (GetExitProecssFlg()) return;
      OS_msleep(kRecvRetryMs);  // a broken socket must not spin the task
    } else {
      reply_port = ntohs(from.sin_port);
    }
    char text[RMIP_TEXT_MAX + 1];
    // A failed receive gives length 0 and empty text, which RmipClassify reports as a write. The
    // write is then planned as RMIP_WRITE_NO_NAME and dropped silently.
    RmipExtractText(buffer, n < 0 ? 0 : static_cast<int>(n), text);
    switch (RmipClassify(text)) {
      case RMIP_KIND_ENQUIRY:
        // Microseconds are turned into the milliseconds the limiter takes.
        if (RmipAnswerAllowed(&answer_limit, from.sin_addr.s_addr, OS_GetTimeusc() / 1000u)) {
          AnswerEnquiry(fd, reply_port);
        }
        break;
      case RMIP_KIND_IGNORED:
        break;
      case RMIP_KIND_WRITE:
        HandleWrite(fd, text, from, reply_port);
        break;
    }
  }
}

void *RMIP_Scan_Task(void * /*arg*/) {
  OS_BlockSigint();
  RMIPScanFunc();
  return nullptr;
}
