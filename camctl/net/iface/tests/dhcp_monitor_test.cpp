// The DHCP monitor on an injected clock with a scripted client: fallback at the fourth failed
// attempt, the failure count carried across cycles, no second fallback at the default address,
// the last offer reused when the log is missing, DHCP switched off mid-cycle, and the link watch.
#include "net/dhcp_monitor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "net/net_record.h"
#include "runtime/run.h"

namespace {

in_addr_t A(const char *dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// One client run: its result and the log it leaves (nullptr: no log).
struct ClientRun {
  int rc;
  const char *log;
  std::function<void()> during;  // what else happens while it runs
};

struct Camera {
  uint8_t mode = NET_DHCP_ON;
  in_addr_t eth0 = 0;
  std::deque<ClientRun> client;
  std::deque<int> links;  // link readings; empty: up
  const char *log = nullptr;
  uint64_t now_ms = 0;
  std::vector<std::string> events;
  int locked = 0;

  void Event(const std::string &e) { events.push_back("t" + std::to_string(now_ms) + " " + e); }
  int Count(const std::string &what) const {
    int n = 0;
    for (const auto &e : events) n += e.find(what) != std::string::npos;
    return n;
  }
};

Camera *C(void *ctx) {
  return static_cast<Camera *>(ctx);
}

const DhcpMonitorOps kOps = {
    nullptr,
    [](void *c) { return C(c)->mode; },
    [](void *c) {
      Camera *cam = C(c);
      EXPECT_EQ(cam->locked, 1);
      cam->Event("client");
      if (cam->client.empty()) {
        ADD_FAILURE() << "unexpected client run";
        cam->log = nullptr;
        return 1;
      }
      ClientRun r = cam->client.front();
      cam->client.pop_front();
      cam->log = r.log;
      if (r.during) r.during();
      return r.rc;
    },
    [](void *c, char *text, size_t cap) {
      if (C(c)->log == nullptr) return 0;
      snprintf(text, cap, "%s", C(c)->log);
      return 1;
    },
    [](void *c, in_addr_t *a) {
      *a = C(c)->eth0;
      return C(c)->eth0 != 0 ? 0 : -1;
    },
    [](void *c) {
      C(c)->Event("fallback");
      C(c)->eth0 = A("192.168.100.100");
    },
    [](void *c) {
      C(c)->Event("lease");
      C(c)->eth0 = A("198.18.5.11");
    },
    [](void *c, uint32_t ms) { C(c)->now_ms += ms; },
    [](void *c) {
      Camera *cam = C(c);
      if (cam->links.empty()) return 1;
      const int l = cam->links.front();
      cam->links.pop_front();
      return l;
    },
    [](void *c) { return C(c)->mode == NET_DHCP_ON && C(c)->eth0 == A("198.18.5.11") ? 0 : 2; },
    [](void *c) { C(c)->Event("refresh"); },
    [](void *c) { ++C(c)->locked; },
    [](void *c) { --C(c)->locked; },
};

constexpr const char *kNoServer = "udhcpc: broadcasting discover\nudhcpc: no lease, failing\n";
constexpr const char *kOffer = "udhcpc: started\nDHCP_NEW_IP = 198.18.5.11\n";

DhcpMonitorOps OpsFor(Camera *cam) {
  DhcpMonitorOps ops = kOps;
  ops.ctx = cam;
  return ops;
}

TEST(DhcpMonitor, FallbackAtTheFourthFailureAndNotAgainAtTheDefaultAddress) {
  Camera cam;
  for (int i = 0; i < 4; ++i) cam.client.push_back({1, kNoServer, {}});
  DhcpMonitorState s;
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("client"), 4);
  EXPECT_EQ(cam.Count("fallback"), 1);
  EXPECT_EQ(cam.events.back(), "t3000 fallback");  // three 1 s pauses, then the fourth attempt
  EXPECT_EQ(s.failures, 0);
  EXPECT_EQ(s.cycle_state, 0);
  EXPECT_EQ(cam.locked, 0);
  // Next minute: one attempt, the camera already holds the default address.
  cam.events.clear();
  cam.client.push_back({1, kNoServer, {}});
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("client"), 1);
  EXPECT_EQ(cam.Count("fallback"), 0);
}

TEST(DhcpMonitor, FailureCountCarriedAcrossCyclesUntilAFallback) {
  Camera cam;
  cam.eth0 = A("198.18.5.11");
  cam.client = {{1, kNoServer, {}}, {1, kNoServer, {}}, {0, kOffer, {}}};
  DhcpMonitorState s;
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(s.failures, 2);
  EXPECT_EQ(s.cycle_state, 1);
  EXPECT_EQ(cam.Count("lease"), 0);  // the interface already holds the offer
  EXPECT_EQ(cam.Count("refresh"), 1);
  // The server goes away: two more failures reach the fourth, which falls back.
  cam.events.clear();
  cam.client = {{1, kNoServer, {}}, {1, kNoServer, {}}};
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("client"), 2);
  EXPECT_EQ(cam.Count("fallback"), 1);
  EXPECT_EQ(s.failures, 0);
}

TEST(DhcpMonitor, OfferTakenOnlyWhenItDiffersAndMissingLogReusesTheLastOffer) {
  Camera cam;
  DhcpMonitorState s;
  // Never ran and no log: the cycle ends quietly.
  cam.client = {{0, nullptr, {}}};
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("lease"), 0);
  EXPECT_EQ(s.cycle_state, -1);
  EXPECT_EQ(cam.now_ms, 0u);
  cam.client = {{0, kOffer, {}}};
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("lease"), 1);
  EXPECT_EQ(s.last_offer, A("198.18.5.11"));
  // The interface lost its address; the next run leaves no log: the last offer is taken again.
  cam.eth0 = 0;
  cam.client = {{0, nullptr, {}}};
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("lease"), 2);
  EXPECT_EQ(s.cycle_state, 1);
}

TEST(DhcpMonitor, SwitchedOffMidCycleKeepsTheUsersAddress) {
  struct Case {
    const char *what;
    std::deque<ClientRun> runs;
  };
  Camera *current = nullptr;
  auto off = [&current] { current->mode = NET_DHCP_OFF; };
  Case cases[] = {
      {"during a failed attempt", {{1, kNoServer, {}}, {1, kNoServer, {}}, {1, kNoServer, off}}},
      {"while the fourth attempt fails",
       {{1, kNoServer, {}}, {1, kNoServer, {}}, {1, kNoServer, {}}, {1, kNoServer, off}}},
      {"during an offer", {{0, kOffer, off}}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Camera cam;
    current = &cam;
    cam.eth0 = A("10.1.1.50");
    cam.client = c.runs;
    DhcpMonitorState s;
    DhcpMonitor_Cycle(&s, OpsFor(&cam));
    EXPECT_EQ(cam.Count("fallback"), 0);
    EXPECT_EQ(cam.Count("lease"), 0);
    EXPECT_EQ(cam.eth0, A("10.1.1.50"));
    EXPECT_TRUE(cam.client.empty());
    EXPECT_EQ(cam.locked, 0);
  }
  // Off before the cycle: no client run at all.
  Camera cam;
  cam.mode = NET_DHCP_OFF;
  DhcpMonitorState s;
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("client"), 0);
}

TEST(DhcpMonitor, ClientThatCannotStartIsRetriedOnceASecond) {
  Camera cam;
  cam.client = {{RUN_NOT_STARTED, nullptr, {}}, {RUN_NOT_STARTED, nullptr, {}}, {0, kOffer, {}}};
  DhcpMonitorState s;
  DhcpMonitor_Cycle(&s, OpsFor(&cam));
  EXPECT_EQ(cam.Count("client"), 3);
  EXPECT_EQ(cam.Count("t2000 lease"), 1);
}

TEST(DhcpMonitor, LinkWatch) {
  struct Case {
    const char *what;
    std::deque<int> links;
    uint64_t ends_at_ms;
  } cases[] = {
      {"link up: twenty ticks", {}, 60000},
      {"carrier unreadable counts as up", std::deque<int>(20, -1), 60000},
      // Down at the 5th tick for three ticks: the watch ends at the first tick that sees it back.
      {"link lost and back", {1, 1, 1, 1, 0, 0, 0, 1}, 24000},
      {"down at the last tick",
       std::deque<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 63000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Camera cam;
    cam.links = c.links;
    DhcpMonitor_LinkWatch(OpsFor(&cam));
    EXPECT_EQ(cam.now_ms, c.ends_at_ms);
    EXPECT_EQ(cam.Count("client"), 0);
  }
}

}  // namespace
