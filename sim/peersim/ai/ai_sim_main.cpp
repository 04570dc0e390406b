// ai_sim: stand-in for the camera's AI tracking program.
//
// Reads the AI command queue (0x20240710, type 1) and appends every command as a line of 72
// hexadecimal bytes to <run>/ai_sim/commands.log; each start adds "start <pid>" to
// <run>/ai_sim/starts.log (<run> is $CAMSIM_RUN, else /tmp). While the track setting says tracking
// runs, it publishes its subjects as targets in the AI information (count at 1, selected index at
// 2, target i as x, y, width, height at 5 + 20 i) under "/AI_Info". AI command 0 selects the
// target whose box the track setting holds at bytes 4..11. While tracking runs it also steers the
// camera onto the selected subject whenever that subject's box changes: the box becomes a
// position with the camera's tracking geometry (track view, lens vertical position, mirror, flip,
// calibration), sent as VISCA over IP to 127.0.0.1:52381 (pan/tilt absolute "81 01 06 02 01 18
// 18 p p p p t t t t FF", then zoom absolute "81 01 04 47 01 z z z z 07 FF") and noted in
// <run>/ai_sim/steer.log as "pan P tilt T zoom Z".
//
// Test commands, one per datagram on the UNIX socket <run>/ai_sim.sock (each is noted in
// <run>/ai_sim/control.log once carried out):
//   subjects X1 Y1 X2 Y2 [X1 Y1 X2 Y2 ...]   the people it sees (picture boxes), none without
//   zone <offset> X1 Y1 X2 Y2                 a zone drawn by the user, written into the AI
//                                             information at that offset
//   crash                                     ends at once (abort)
//   hang                                      stops reading the queue and the segments
//   hold <semaphore>                          takes "/AI_Info", "/AI_LastMem", ... and keeps it
//   ignore-sigint                             a stop by SIGINT no longer ends it
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "ai/ai_geometry.h"
#include "runtime/ai_records.h"
#include "runtime/last_mem.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"

namespace {

constexpr int kTickMs = 20;
constexpr uint32_t kSemWaitMs = 500;

volatile sig_atomic_t g_exit = 0;
void OnStop(int) {
  g_exit = 1;
}

std::string g_dir;
bool g_hung = false;
std::vector<AiBox> g_subjects;

void Append(const char *file, const std::string &line) {
  std::string path = g_dir + "/" + file;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

void Nap(int ms) {
  timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

template <typename T>
T *Attach(uint32_t key, size_t size) {
  int id = shmget(static_cast<key_t>(key), size, 0);
  if (id < 0) return nullptr;
  void *p = shmat(id, nullptr, 0);
  return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<T *>(p);
}

sem_t *OpenSem(const char *name) {
  sem_t *s = sem_open(name, 0);
  return s == SEM_FAILED ? nullptr : s;
}

// Bounded: a camctl that holds a semaphore too long costs a skipped round, never a hang.
bool Take(sem_t *s) {
  if (s == nullptr) return false;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += static_cast<long>(kSemWaitMs) * 1000000L;
  deadline.tv_sec += deadline.tv_nsec / 1000000000L;
  deadline.tv_nsec %= 1000000000L;
  int rc;
  do {
    rc = sem_timedwait(s, &deadline);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

struct Camera {
  AiInfoRecord *info = nullptr;
  AiTrackSetRecord *ts = nullptr;
  AiLastMemRecord *ai = nullptr;
  AiTrackCaliRecord *cali = nullptr;
  LastMemRecord *lm = nullptr;
  sem_t *info_sem = nullptr;
  sem_t *ts_sem = nullptr;
  int queue = -1;

  void Connect() {
    if (info == nullptr) info = Attach<AiInfoRecord>(SHMKEY_AI_GLOBAL, AI_INFO_SIZE);
    if (ts == nullptr) ts = Attach<AiTrackSetRecord>(SHMKEY_AI_TRACK_SET, AI_TRACK_SET_SIZE);
    if (ai == nullptr) ai = Attach<AiLastMemRecord>(SHMKEY_AI_LAST_MEMORY, AI_LAST_MEM_SIZE);
    if (cali == nullptr) cali = Attach<AiTrackCaliRecord>(SHMKEY_AI_TRACK_CALI, AI_TRACK_CALI_SIZE);
    if (lm == nullptr) lm = Attach<LastMemRecord>(SHMKEY_LAST_MEMORY, LAST_MEM_SIZE);
    if (info_sem == nullptr) info_sem = OpenSem(NSEM_AI_INFO);
    if (ts_sem == nullptr) ts_sem = OpenSem(NSEM_AI_TRACKSET);
    if (queue < 0) queue = msgget(static_cast<key_t>(MSGKEY_AI), 0);
  }
};
Camera g_cam;

std::string Hex(const uint8_t *p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    out += b;
  }
  return out;
}

// AI command 0: the target whose box the track setting names becomes the selected one.
void SelectTarget() {
  if (g_cam.ts == nullptr || g_cam.info == nullptr) return;
  if (!Take(g_cam.ts_sem)) return;
  uint16_t box[4];
  memcpy(box, g_cam.ts->target_box, sizeof box);
  sem_post(g_cam.ts_sem);
  for (size_t i = 0; i < g_subjects.size(); ++i) {
    const AiBox &s = g_subjects[i];
    if (s.x1 == box[0] && s.y1 == box[1] && s.x2 == box[2] && s.y2 == box[3]) {
      if (!Take(g_cam.info_sem)) return;
      g_cam.info->target_index = static_cast<uint8_t>(i);
      sem_post(g_cam.info_sem);
      return;
    }
  }
}

void ReadCommands() {
  if (g_cam.queue < 0) return;
  struct {
    long type;
    AiCmdMsg body;
  } msg;
  for (;;) {
    ssize_t n =
        msgrcv(g_cam.queue, &msg, sizeof msg.body, MSGTYPE_AI_CMD, IPC_NOWAIT | MSG_NOERROR);
    if (n < 0) {
      if (errno == EIDRM || errno == EINVAL) g_cam.queue = -1;
      return;
    }
    Append("commands.log", Hex(reinterpret_cast<const uint8_t *>(&msg.body), sizeof msg.body));
    if (msg.body.command == AI_CMD_TARGET_TOGGLE) SelectTarget();
  }
}

int g_visca = -1;
uint32_t g_visca_seq = 0;
AiBox g_steered{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

void SendVisca(const std::vector<uint8_t> &payload) {
  if (g_visca < 0) {
    g_visca = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (g_visca < 0) return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(52381);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<uint8_t> d = {0x01, 0x00, 0, static_cast<uint8_t>(payload.size())};
  const uint32_t seq = ++g_visca_seq;
  for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(seq >> shift));
  d.insert(d.end(), payload.begin(), payload.end());
  sendto(g_visca, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  char drain[64];
  while (recv(g_visca, drain, sizeof drain, 0) > 0) {
  }
}

void PutNibbles(std::vector<uint8_t> *out, uint16_t v) {
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back((v >> shift) & 15);
}

// Steers the camera onto the selected subject when its box changed.
void Steer(size_t index) {
  if (index >= g_subjects.size() || g_cam.ai == nullptr || g_cam.cali == nullptr) return;
  const AiBox box = g_subjects[index];
  if (memcmp(&box, &g_steered, sizeof box) == 0) return;
  g_steered = box;
  AiGeoSettings g{};
  g.track_view = g_cam.ai->track_view;
  g.lens_vertical_pos = g_cam.ai->lens_vertical_pos;
  g.pict_mirror = g_cam.lm != nullptr ? g_cam.lm->pict_mirror : 3;
  g.pict_flip = g_cam.lm != nullptr ? g_cam.lm->pict_flip : 3;
  memcpy(&g.cali, g_cam.cali, sizeof g.cali);
  const AiPtz p =
      AiGeo_BoxToPtz(AiGeo_Word(box.x1, box.y1), AiGeo_Word(box.x2, box.y2), AiGeo_Fit(box), g);
  std::vector<uint8_t> pt = {0x81, 0x01, 0x06, 0x02, 0x01, 0x18, 0x18};
  PutNibbles(&pt, static_cast<uint16_t>(p.pan));
  PutNibbles(&pt, static_cast<uint16_t>(p.tilt));
  pt.push_back(0xFF);
  SendVisca(pt);
  std::vector<uint8_t> zoom = {0x81, 0x01, 0x04, 0x47, 0x01};
  PutNibbles(&zoom, p.zoom);
  zoom.push_back(0x07);
  zoom.push_back(0xFF);
  SendVisca(zoom);
  Append("steer.log", "pan " + std::to_string(p.pan) + " tilt " + std::to_string(p.tilt) +
                          " zoom " + std::to_string(p.zoom));
}

void Publish() {
  if (g_cam.ts == nullptr || g_cam.info == nullptr) return;
  if (__atomic_load_n(&g_cam.ts->tracking_on, __ATOMIC_ACQUIRE) != AI_ON) {
    g_steered = AiBox{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    return;
  }
  if (!Take(g_cam.info_sem)) return;
  AiInfoRecord *info = g_cam.info;
  const size_t count = g_subjects.size() < AI_INFO_MAX_TARGETS ? g_subjects.size() : 0;
  info->target_count = static_cast<uint8_t>(count);
  if (info->target_index >= count) info->target_index = 0;
  uint8_t *base = reinterpret_cast<uint8_t *>(info);
  for (size_t i = 0; i < count; ++i) {
    const AiBox &s = g_subjects[i];
    const int16_t v[4] = {static_cast<int16_t>(s.x1), static_cast<int16_t>(s.y1),
                          static_cast<int16_t>(s.x2 - s.x1), static_cast<int16_t>(s.y2 - s.y1)};
    memcpy(base + AI_INFO_TARGET_FIRST + AI_INFO_TARGET_STRIDE * i, v, sizeof v);
  }
  const size_t selected = info->target_index;
  sem_post(g_cam.info_sem);
  if (count > 0) Steer(selected);
}

std::vector<long> Numbers(std::istringstream &in) {
  std::vector<long> out;
  long v;
  while (in >> v) out.push_back(v);
  return out;
}

void Control(const std::string &line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "crash") {
    Append("control.log", line);
    abort();
  } else if (word == "hang") {
    g_hung = true;
  } else if (word == "ignore-sigint") {
    signal(SIGINT, SIG_IGN);
  } else if (word == "hold") {
    std::string name;
    in >> name;
    sem_t *s = OpenSem(name.c_str());
    if (!Take(s)) {
      Append("control.log", "failed: " + line);
      return;
    }
  } else if (word == "subjects") {
    std::vector<long> v = Numbers(in);
    g_subjects.clear();
    for (size_t i = 0; i + 3 < v.size(); i += 4)
      g_subjects.push_back(AiBox{static_cast<uint16_t>(v[i]), static_cast<uint16_t>(v[i + 1]),
                                 static_cast<uint16_t>(v[i + 2]), static_cast<uint16_t>(v[i + 3])});
  } else if (word == "zone") {
    std::vector<long> v = Numbers(in);
    if (v.size() != 5 || v[0] < 0 || static_cast<size_t>(v[0]) + sizeof(AiBox) > AI_INFO_SIZE ||
        g_cam.info == nullptr || !Take(g_cam.info_sem)) {
      Append("control.log", "failed: " + line);
      return;
    }
    const AiBox b{static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                  static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4])};
    memcpy(reinterpret_cast<uint8_t *>(g_cam.info) + v[0], &b, sizeof b);
    sem_post(g_cam.info_sem);
  } else {
    Append("control.log", "unknown: " + line);
    return;
  }
  Append("control.log", line);
}

int OpenControl(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    close(fd);
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  chmod(path.c_str(), 0666);
  return fd;
}

}  // namespace

int main() {
  const char *run = getenv("CAMSIM_RUN");
  const std::string run_dir = run != nullptr && run[0] == '/' ? run : "/tmp";
  g_dir = run_dir + "/ai_sim";
  mkdir(g_dir.c_str(), 0755);
  Append("starts.log", "start " + std::to_string(getpid()));
  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  signal(SIGPIPE, SIG_IGN);
  const int control = OpenControl(run_dir + "/ai_sim.sock");
  printf("ai_sim: started, pid %d\n", static_cast<int>(getpid()));
  fflush(stdout);

  while (!g_exit) {
    char buf[512];
    ssize_t n;
    while (control >= 0 && (n = recv(control, buf, sizeof buf - 1, 0)) > 0) {
      buf[n] = '\0';
      std::string line(buf);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      Control(line);
    }
    if (!g_hung) {
      g_cam.Connect();
      ReadCommands();
      Publish();
    }
    Nap(kTickMs);
  }
  printf("ai_sim: stopped\n");
  fflush(stdout);
  return 0;
}
