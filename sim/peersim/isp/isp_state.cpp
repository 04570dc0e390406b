/*
 * Holds the image processor's simulated settings in one table per channel, guarded by one mutex.
 * Each table keeps the last four 32-bit fields of every command code below 256, and channel 1 is
 * seeded once with factory values. IspState_Command stores a request's fields and, for channel 1,
 * passes them to the scene feed when one exists. IspState_Publish copies the channel-1 fields of
 * the feed's codes into the feed. IspState_Plan and IspState_Inquiry re-read the control file on
 * every call, so an edit takes effect on the next request.
 */
#include "isp_state.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "runtime/cm_link.h"
#include "runtime/cmd_record.h"
#include "scene/scene_feed.h"

namespace {

// IspState_Command and IspState_Get neither store nor read codes at or above this value.
constexpr int kCodes = 256;

// Settings from one read of the control file. A measured value of -1 means none was given, so the
// commanded value is reported instead.
struct Control {
  std::map<std::pair<bool, uint16_t>, IspAnswerPlan> plans;
  int measured_shutter = -1, measured_iris = -1, measured_gain = -1;
  uint8_t stats[4] = {};
};

std::mutex g_mutex;
std::string g_control_path;
// Index 0 is channel 1 and index 1 is channel 2. The word at request byte 8 is in f[1].
IspFields g_state[2][kCodes];
bool g_initialised = false;

// Factory values of the settings the inquiries report (field at byte 8).
constexpr struct {
  // Each entry seeds field 1 (byte 8) of channel 1 only, so channel 2 starts all zero.
  uint16_t code;
  uint32_t value;
} kFactory[] = {
    {4, 0},   {5, 6},   {6, 0},   {7, 14},  {8, 7},   {9, 14},  {10, 15},
    {11, 5},  {12, 0},  {13, 3},  {17, 4},  {19, 64}, {20, 64}, {31, 99},
    {32, 99}, {33, 99}, {34, 99}, {35, 99}, {36, 99}, {30, 1},
};

// Codes answered with a type-4 (channel 1) or type-6 (channel 2) record.
bool Acknowledged(int channel, uint16_t code) {
  // 47 stream re-configure, 52 settings save, 128..255 maintenance pass-through.
  if (channel == 1)
    return code == 39 || code == 40 || (code >= 41 && code <= 43) || code == 47 || code == 49 ||
           code == 52 || code == 54 || (code >= 128 && code <= 255);
  // On channel 2 only codes 51 to 53 are answered; any channel number other than 1 also ends up
  // here.
  return code >= 51 && code <= 53;
}

// Callers must hold g_mutex. The first call zeroes both tables and applies the factory values, and
// later calls return at once.
void InitLocked() {
  if (g_initialised) return;
  memset(g_state, 0, sizeof g_state);
  for (const auto &f : kFactory) g_state[0][f.code].f[1] = f.value;
  g_initialised = true;
}

uint32_t Get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Called with g_mutex held. A missing or unreadable file gives default controls, so every answer
// is normal. When a code appears again, the last line wins.
Control ReadControl() {
  Control c;
  if (g_control_path.empty()) return c;
  std::ifstream in(g_control_path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb, what;
    words >> verb >> what;
    if (verb == "measure") {
      int v = -1;
      words >> v;
      if (what == "shutter") c.measured_shutter = v;
      if (what == "iris") c.measured_iris = v;
      if (what == "gain") c.measured_gain = v;
    } else if (verb == "stats") {
      // The first byte comes from the word already read into what. For example, "stats 1 2 3 4"
      // gives {1,2,3,4}, and a value of 300 is stored as 44.
      int b[4] = {std::stoi(what.empty() ? "0" : what), 0, 0, 0};
      words >> b[1] >> b[2] >> b[3];
      for (int i = 0; i < 4; ++i) c.stats[i] = uint8_t(b[i]);
    } else if (verb == "withhold" || verb == "garble" || verb == "late") {
      int code = -1, ms = 0;
      words >> code;
      if (verb == "late") words >> ms;
      // A line with no non-negative code, or with a target other than cmd or inq, is skipped.
      if (code < 0 || (what != "cmd" && what != "inq")) continue;
      IspAnswerPlan p;
      p.kind = verb == "withhold" ? IspAnswerKind::kWithhold
               : verb == "garble" ? IspAnswerKind::kGarble
                                  : IspAnswerKind::kLate;
      p.late_ms = ms;
      c.plans[{what == "inq", uint16_t(code)}] = p;
    }
  }
  return c;
}

// Writes the low byte as two nibbles, high first: 0x5A gives {5, 10}. Bits above 7 are dropped.
void Nibbles(uint8_t *out, uint32_t v) {
  out[0] = uint8_t((v >> 4) & 15);
  out[1] = uint8_t(v & 15);
}

}  // namespace

void IspState_SetControlFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_control_path = path;
}

bool IspState_Command(int channel, const uint8_t *request) {
  const uint16_t code = uint16_t(request[0] | request[1] << 8);
  std::lock_guard<std::mutex> lock(g_mutex);
  InitLocked();
  // Out-of-range codes or channels change nothing but still get the Acknowledged result.
  if (code < kCodes && (channel == 1 || channel == 2)) {
    for (int i = 0; i < 4; ++i) g_state[channel - 1][code].f[i] = Get32(request + 4 + 4 * i);
    SceneFeedRecord *feed = SceneFeedShared();
    if (feed != nullptr && channel == 1) SceneFeedIsp(feed, code, g_state[0][code].f);
  }
  return Acknowledged(channel, code);
}

void IspState_Publish() {
  SceneFeedRecord *feed = SceneFeedShared();
  if (feed == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  InitLocked();
  for (int code = 0; code < SCENE_FEED_ISP_CODES; ++code) {
    for (int i = 0; i < 4; ++i) SceneFeedStore(&feed->isp[code][i], g_state[0][code].f[i]);
  }
  SceneFeedSetFlag(feed, SCENE_FEED_ISP);
}

IspFields IspState_Get(int channel, uint16_t code) {
  std::lock_guard<std::mutex> lock(g_mutex);
  InitLocked();
  if (code >= kCodes || channel < 1 || channel > 2) return {};
  return g_state[channel - 1][code];
}

IspAnswerPlan IspState_Plan(bool inquiry, uint16_t code) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Control c = ReadControl();
  auto it = c.plans.find({inquiry, code});
  return it == c.plans.end() ? IspAnswerPlan{} : it->second;
}

bool IspState_Inquiry(const uint8_t *request, uint8_t answer[48]) {
  const uint16_t number = uint16_t(request[0] | request[1] << 8);
  // The answer starts with the source, the kind and the two bytes of the inquiry number, and the
  // payload starts at byte 9. An unknown number leaves the payload zero.
  memset(answer, 0, 48);
  answer[0] = request[ISP_INQ_SOURCE];
  answer[1] = request[ISP_INQ_KIND];
  answer[2] = uint8_t(number);
  answer[3] = uint8_t(number >> 8);
  uint8_t *a = answer + 9;
  std::lock_guard<std::mutex> lock(g_mutex);
  InitLocked();
  const Control c = ReadControl();
  auto field = [](uint16_t code) { return g_state[0][code].f[1]; };
  const uint32_t ae = field(4);
  // Where the exposure mode leaves a value automatic, the measured one is reported.
  auto shown = [&](uint16_t code, int measured, bool automatic) {
    // The measured value is used only when a test gave one and the exposure mode (field of code 4)
    // leaves the value automatic. For example, with ae 10 and "measure shutter 20", shutter is
    // manual, so the commanded shutter is reported.
    return measured >= 0 && automatic ? uint32_t(measured) : field(code);
  };
  switch (number) {
    case 19:
      a[0] = uint8_t(ae);
      return true;
    case 24:
    case 26:
      a[0] = uint8_t(field(12));
      return true;
    case 28:
    case 29:
      a[0] = uint8_t(field(8));
      return true;
    case 30:
    case 31:
      a[0] = uint8_t(field(9));
      return true;
    case 21:  // shutter: automatic in full auto and iris priority
      Nibbles(a, shown(5, c.measured_shutter, ae == 0 || ae == 11));
      return true;
    case 27:  // iris: automatic in full auto and shutter priority
      Nibbles(a, shown(7, c.measured_iris, ae == 0 || ae == 10));
      return true;
    case 34:  // gain: automatic outside manual
      Nibbles(a, shown(6, c.measured_gain, ae != 3));
      return true;
    case 95:
      Nibbles(a, field(19));
      return true;
    case 96:
      Nibbles(a, field(20));
      return true;
    case 269:
      // Takes the low byte of each of codes 31 to 36, giving six bytes in order.
      for (int i = 0; i < 6; ++i) a[i] = uint8_t(field(uint16_t(31 + i)));
      return true;
    case 255:
      // Copies the four bytes of the stats directive, or zeros when the file has none.
      memcpy(a, c.stats, 4);
      return true;
    default:
      return false;
  }
}
