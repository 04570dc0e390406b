// Model of the camera module (lens, focus and image controller) on SPI bus 0.
//
// SPI: every 516-byte transfer carries camctl's frame in and the module's frame out. The module's
// frame is built the way the module sends it: the fields at their offsets, the sum of words
// 8..127 in word 128, and then the two 16-bit halves of every word exchanged. A 3A frame
// (type 0) carries the lens mailbox (zoom speed and target, focus request and target, status
// request); the lens model moves zoom (0..0x7AC0) and focus (0..the focus maximum) toward their
// targets at the requested speed (0..7; full zoom at speed 7 takes 3 s) and lands exactly on them.
// Calibration frames (types 1..4) are kept, the last one of each type.
//
// Serial line: the VISCA messages of the camera-module bridge, through the control command
// "serial HEX" (answers: the module's replies, each as hex). Lens commands (by their row of the
// VISCA command table) are acknowledged in one of two module buffers and completed; cancel
// 8x 2p FF ends the command of buffer p; clear 8x 01 00 01 FF ends both. Inquiries (rows of the
// inquiry table) answer from the model's state (table in README.md).
//
// In its boot loader (GPIO "m343_boot" reads 0) the module is silent on both paths.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "board/gpio.h"
#include "devsim.h"
#include "runtime/cm_link.h"
#include "scene/scene_feed.h"
#include "scene/scene_focus.h"
#include "visca_tables.h"

namespace {

constexpr uint16_t kFocusMaxDefault = 0x3000;
constexpr uint16_t kFocusWideDefault = 0x1200;
constexpr double kZoomFullRangeSpeed7Ms = 2800.0;  // inside the 3 s the camera promises
constexpr double kFocusFullRangeMs = 1500.0;
constexpr double kFocusDirectMs = 500.0;
constexpr int kLogMax = 256;
constexpr int kFrameTimesMax = 256;
constexpr uint8_t kFocusDirect = 128;

struct CamModState {
  double zoom = 0;
  double focus = kFocusWideDefault;
  uint16_t focus_max = kFocusMaxDefault;
  uint16_t focus_wide = kFocusWideDefault;
  // Mailbox of the last 3A frame.
  uint8_t zoom_speed = 255;
  uint8_t focus_req = 255;
  uint8_t lens_flags = 0;
  uint16_t zoom_target = 0;
  uint16_t focus_target = 0;
  uint64_t last_us = 0;
  // Controls.
  bool stall = false;
  bool withhold_valid = false;
  bool busy = false;
  bool bad_sum = false;
  bool corrupt_head = false;
  bool hold_completion = false;
  bool serial_silent = false;
  std::deque<std::vector<uint8_t>> requests;  // injected module requests (17 bytes)
  // Module settings the serial commands change.
  uint8_t focus_mode = 2;
  uint8_t curve = 2;
  uint8_t af_sensitivity = 1;
  uint8_t icr = 3;            // infrared-cut filter (lens command row 7)
  uint8_t auto_icr = 3;       // row 8
  uint8_t icr_threshold = 0;  // row 9
  uint8_t af_frame = 1;
  uint32_t one_push_count = 0;
  // Module buffers: busy flag per buffer.
  bool buffer_busy[2] = {false, false};
  std::vector<std::string> pending;  // replies for serial-poll
  std::deque<std::string> serial_log;
  std::string last_tx;
  std::string last_cal[5];
  std::deque<uint64_t> frame_times;
  uint64_t frames = 0;
  uint64_t zoom_stop_us = 0;  // transfer that turned the zoom speed byte to 255
};

uint64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

bool InBootLoader() {
  const std::string path =
      Control_GpioRoot() + "/gpio" + std::to_string(gpio_line_of("m343_boot")) + "/value";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char c = '1';
  const ssize_t n = read(fd, &c, 1);
  close(fd);
  return n == 1 && c == '0';
}

void Put16(uint8_t *f, uint32_t off, uint16_t v) {
  f[off] = uint8_t(v);
  f[off + 1] = uint8_t(v >> 8);
}
uint32_t Word(const uint8_t *f, uint32_t w) {
  return uint32_t(f[4 * w]) | uint32_t(f[4 * w + 1]) << 8 | uint32_t(f[4 * w + 2]) << 16 |
         uint32_t(f[4 * w + 3]) << 24;
}
void PutWord(uint8_t *f, uint32_t w, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[4 * w + i] = uint8_t(v >> (8 * i));
}

double Approach(double pos, double target, double step) {
  if (pos < target) return pos + step >= target ? target : pos + step;
  if (pos > target) return pos - step <= target ? target : pos - step;
  return pos;
}

bool ZoomActive(const CamModState &s) {
  return s.zoom_speed != 255;
}
bool FocusActive(const CamModState &s) {
  return s.focus_req != 255 && (s.focus_req <= 7 || s.focus_req == kFocusDirect);
}

void Advance(CamModState &s, uint64_t now) {
  const double dt_ms = s.last_us == 0 ? 0.0 : double(now - s.last_us) / 1000.0;
  s.last_us = now;
  if (s.stall) return;
  if (ZoomActive(s)) {
    const int speed = s.zoom_speed > 7 ? 7 : s.zoom_speed;
    const double per_ms = double(CM_ZOOM_TELE_END) / kZoomFullRangeSpeed7Ms * (speed + 1) / 8.0;
    s.zoom = Approach(s.zoom, s.zoom_target, per_ms * dt_ms);
  }
  if (FocusActive(s)) {
    const double range = s.focus_max;
    const double per_ms = s.focus_req == kFocusDirect
                              ? range / kFocusDirectMs
                              : range / kFocusFullRangeMs * (s.focus_req + 1) / 8.0;
    const double target = s.focus_target > s.focus_max ? s.focus_max : s.focus_target;
    s.focus = Approach(s.focus, target, per_ms * dt_ms);
  }
}

uint8_t Status(const CamModState &s) {
  uint8_t st = 0;
  if (ZoomActive(s) && uint16_t(s.zoom) != s.zoom_target) st |= CM_STATUS_ZOOM_MOVING;
  const uint16_t ft = s.focus_target > s.focus_max ? s.focus_max : s.focus_target;
  if (FocusActive(s) && uint16_t(s.focus) != ft) st |= CM_STATUS_FOCUS_MOVING;
  if (s.busy) st |= CM_STATUS_BUSY;
  if ((s.lens_flags & CM_LENS_STATUS_REQUEST) != 0 && !s.withhold_valid) st |= CM_STATUS_VALID;
  return st;
}

void BuildRx(CamModState &s, uint8_t *rx) {
  uint8_t f[CM_FRAME_SIZE] = {};
  Put16(f, CM_RX_ZOOM, uint16_t(s.zoom));
  Put16(f, CM_RX_FOCUS, uint16_t(s.focus));
  // Autofocus data: a sharpness figure that peaks where the picture is sharp for this zoom.
  const double off = fabs(s.focus - double(SceneInFocus(uint32_t(s.zoom))));
  PutWord(f, CM_RX_AF_DATA / 4, 0x10000u - uint32_t(off));
  f[CM_RX_AF_WINDOW] = s.af_frame;
  if (!s.requests.empty()) {
    memcpy(f + CM_RX_REQUEST, s.requests.front().data(), CM_REQUEST_SIZE);
    s.requests.pop_front();
  }
  f[CM_RX_STATUS] = Status(s);
  for (uint32_t w = 0; w < 8; ++w) PutWord(f, w, s.corrupt_head ? 0xDEADBEEF ^ w : 0);
  uint32_t sum = 0;
  for (uint32_t w = CM_RX_SUM_FIRST_WORD; w < CM_FRAME_SUM_WORD; ++w) sum += Word(f, w);
  if (s.bad_sum) sum ^= 0x1;
  PutWord(f, CM_FRAME_SUM_WORD, sum);
  for (uint32_t w = 0; w < CM_FRAME_WORDS; ++w) {
    const uint32_t v = Word(f, w);
    PutWord(rx, w, v >> 16 | v << 16);
  }
}

CamModState *g_active = nullptr;  // the attached model, for the serial socket

void *Create() {
  g_active = new CamModState();
  return g_active;
}
void Destroy(void *p) {
  if (p == g_active) g_active = nullptr;
  delete static_cast<CamModState *>(p);
}

int Transfer(void *p, const SpiLinkConfig &, const uint8_t *tx, uint8_t *rx, uint32_t len) {
  auto &s = *static_cast<CamModState *>(p);
  memset(rx, 0, len);
  if (InBootLoader()) return 0;
  const uint64_t now = NowUs();
  ++s.frames;
  s.frame_times.push_back(now);
  if (s.frame_times.size() > kFrameTimesMax) s.frame_times.pop_front();
  Advance(s, now);
  // The lens positions and focus mode, for the simulated picture.
  if (SceneFeedRecord *feed = SceneFeedShared()) {
    SceneFeedStore(&feed->zoom, uint32_t(s.zoom));
    SceneFeedStore(&feed->focus, uint32_t(s.focus));
    SceneFeedStore(&feed->focus_mode, s.focus_mode);
    SceneFeedSetFlag(feed, SCENE_FEED_LENS);
  }
  if (len != CM_FRAME_SIZE) return 0;
  s.last_tx.assign(reinterpret_cast<const char *>(tx), len);
  const uint8_t type = tx[0];
  if (type == CM_FRAME_3A) {
    // The mailbox: the speed or request byte makes the target valid.
    s.zoom_target = uint16_t(tx[CM_TX_ZOOM_TARGET] | tx[CM_TX_ZOOM_TARGET + 1] << 8);
    if (s.zoom_target > CM_ZOOM_TELE_END) s.zoom_target = CM_ZOOM_TELE_END;
    s.focus_target = uint16_t(tx[CM_TX_FOCUS_TARGET] | tx[CM_TX_FOCUS_TARGET + 1] << 8);
    if (s.zoom_speed != 255 && tx[CM_TX_ZOOM_SPEED] == 255) s.zoom_stop_us = now;
    s.zoom_speed = tx[CM_TX_ZOOM_SPEED];
    s.focus_req = tx[CM_TX_FOCUS_REQ];
    s.lens_flags = tx[CM_TX_LENS_FLAGS];
  } else if (type <= CM_FRAME_CAL_BACKLASH) {
    s.last_cal[type].assign(reinterpret_cast<const char *>(tx), len);
  }
  BuildRx(s, rx);
  return 0;
}

// ---- Serial line ------------------------------------------------------------------------------

std::string Hex(const std::vector<uint8_t> &b) {
  return HexOf(b.data(), b.size());
}

std::vector<uint8_t> Nibbles16(uint16_t v) {
  return {uint8_t(v >> 12 & 15), uint8_t(v >> 8 & 15), uint8_t(v >> 4 & 15), uint8_t(v & 15)};
}

std::vector<uint8_t> Answer(std::vector<uint8_t> data) {
  std::vector<uint8_t> a = {0x90, 0x50};
  a.insert(a.end(), data.begin(), data.end());
  a.push_back(0xFF);
  return a;
}

// The model's answer to inquiry row n; empty for a row it does not know.
std::vector<uint8_t> InquiryAnswer(const CamModState &s, int row) {
  switch (row) {
    case 2:
      return Answer({s.icr});
    case 3:
      return Answer({s.auto_icr});
    case 4:
      return Answer({0, 0, uint8_t(s.icr_threshold >> 4), uint8_t(s.icr_threshold & 15)});
    case 7:
      return Answer({0x02});
    case 12:
      return Answer({s.focus_mode});
    case 13:
    case 14:
      return Answer({s.curve});
    case 15:
      return Answer(Nibbles16(uint16_t(s.focus)));
    case 16:
      return Answer(Nibbles16(0x1000));
    case 75:
      return Answer({s.af_sensitivity});
    case 77:
      return Answer({s.af_frame});
    case 78:
      return Answer({0x03});
    case 124:
      return Answer({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    case 169: {
      std::vector<uint8_t> d = Nibbles16(s.focus_max);
      std::vector<uint8_t> w = Nibbles16(s.focus_wide);
      d.insert(d.end(), w.begin(), w.end());
      return Answer(d);
    }
    case 225:
    case 226:
      return Answer({0, 0});
    case 254:
    case 255:
    case 256:
      return Answer({0, 0, 0, 0});
    default:
      return {};
  }
}

// Settings the module keeps from its lens commands.
void ApplyCommand(CamModState &s, int row, const std::vector<uint8_t> &m) {
  const uint8_t p = m.size() > 4 ? m[4] : 0;
  switch (row) {
    case 23:  // focus auto/manual/toggle
      if (p == 2 || p == 3) s.focus_mode = p;
      if (p == 0x10) s.focus_mode = s.focus_mode == 2 ? 3 : 2;
      break;
    case 29:
      ++s.one_push_count;
      break;
    case 7:
      if (p == 2 || p == 3) s.icr = p;
      break;
    case 8:
      if (p == 2 || p == 3) s.auto_icr = p;
      break;
    case 9:  // 8x 01 04 21 00 00 p q FF
      if (m.size() > 7) s.icr_threshold = uint8_t((m[6] & 15) << 4 | (m[7] & 15));
      break;
    case 26:
      s.curve = m.size() > 5 ? m[5] : s.curve;
      break;
    default:
      break;
  }
}

std::vector<std::string> Serial(CamModState &s, const std::vector<uint8_t> &m) {
  std::vector<std::string> replies;
  if (InBootLoader() || s.serial_silent || m.size() < 3) return replies;
  s.serial_log.push_back(Hex(m));
  if (s.serial_log.size() > kLogMax) s.serial_log.pop_front();
  if (m.size() == 3 && (m[1] & 0xF0) == 0x20) {  // cancel of buffer p
    const int b = (m[1] & 0x0F) - 1;
    if (b >= 0 && b < 2 && s.buffer_busy[b]) {
      s.buffer_busy[b] = false;
      replies.push_back(Hex({0x90, uint8_t(0x60 | (b + 1)), 0x04, 0xFF}));
    } else {
      replies.push_back(Hex({0x90, uint8_t(0x60 | (m[1] & 0x0F)), 0x05, 0xFF}));
    }
    return replies;
  }
  if (m.size() == 5 && m[1] == 0x01 && m[2] == 0x00 && m[3] == 0x01) {  // interface clear
    s.buffer_busy[0] = s.buffer_busy[1] = false;
    replies.push_back(Hex({0x90, 0x50, 0xFF}));
    return replies;
  }
  if (m[1] == 0x09) {
    for (int row = 0; row < CAM_INQ_TABLE_ROWS; ++row) {
      if (ViscaPatternFits(CAM_INQ_TABLE[row].pattern, m.data(), int(m.size()))) {
        std::vector<uint8_t> a = InquiryAnswer(s, row);
        if (!a.empty()) {
          replies.push_back(Hex(a));
          return replies;
        }
      }
    }
    replies.push_back(Hex({0x90, 0x60, 0x02, 0xFF}));
    return replies;
  }
  int row = -1;
  for (int r = 0; r < CAM_TABLE_ROWS && row < 0; ++r) {
    if (ViscaPatternFits(CAM_TABLE[r].pattern, m.data(), int(m.size()))) row = r;
  }
  if (row < 0) {
    replies.push_back(Hex({0x90, 0x60, 0x02, 0xFF}));
    return replies;
  }
  const int b = !s.buffer_busy[0] ? 0 : !s.buffer_busy[1] ? 1 : -1;
  if (b < 0) {
    replies.push_back(Hex({0x90, 0x60, 0x03, 0xFF}));
    return replies;
  }
  replies.push_back(Hex({0x90, uint8_t(0x41 + b), 0xFF}));
  ApplyCommand(s, row, m);
  if (s.hold_completion) {
    s.buffer_busy[b] = true;
  } else {
    replies.push_back(Hex({0x90, uint8_t(0x51 + b), 0xFF}));
  }
  return replies;
}

void Release(CamModState &s) {
  for (int b = 0; b < 2; ++b) {
    if (s.buffer_busy[b]) {
      s.buffer_busy[b] = false;
      s.pending.push_back(Hex({0x90, uint8_t(0x51 + b), 0xFF}));
    }
  }
}

bool Flag(const char *text, bool *out) {
  if (strcmp(text, "0") != 0 && strcmp(text, "1") != 0) return false;
  *out = text[0] == '1';
  return true;
}

std::string Join(const std::vector<std::string> &parts) {
  std::string s = "ok";
  for (const auto &p : parts) s += " " + p;
  return s;
}

void Control(void *p, int argc, char **argv, std::string *answer) {
  auto &s = *static_cast<CamModState *>(p);
  const std::string verb = argc > 0 ? argv[0] : "";
  bool *flag = nullptr;
  if (verb == "stall") flag = &s.stall;
  if (verb == "withhold-valid") flag = &s.withhold_valid;
  if (verb == "busy") flag = &s.busy;
  if (verb == "bad-sum") flag = &s.bad_sum;
  if (verb == "corrupt-head") flag = &s.corrupt_head;
  if (verb == "serial-silent") flag = &s.serial_silent;
  if (verb == "hold") flag = &s.hold_completion;
  if (flag != nullptr) {
    const bool was_holding = s.hold_completion;
    *answer = argc == 2 && Flag(argv[1], flag) ? "ok" : "err usage: " + verb + " 0|1";
    if (flag == &s.hold_completion && was_holding && !s.hold_completion) Release(s);
    return;
  }
  if (verb == "set" && argc == 3) {
    s.zoom = strtol(argv[1], nullptr, 0);
    s.focus = strtol(argv[2], nullptr, 0);
    *answer = "ok";
  } else if (verb == "state") {
    char buf[320];
    snprintf(buf, sizeof buf,
             "ok zoom=%u focus=%u zoom_speed=%u zoom_target=%u focus_req=%u focus_target=%u "
             "status=%u focus_mode=%u one_push=%u frames=%llu zoom_stop_us=%llu",
             unsigned(s.zoom), unsigned(s.focus), s.zoom_speed, s.zoom_target, s.focus_req,
             s.focus_target, Status(s), s.focus_mode, s.one_push_count,
             static_cast<unsigned long long>(s.frames),
             static_cast<unsigned long long>(s.zoom_stop_us));
    *answer = buf;
  } else if (verb == "inject" && argc == 2) {
    std::string bytes;
    if (!ParseHex(argv[1], &bytes) || bytes.size() != CM_REQUEST_SIZE) {
      *answer = "err usage: inject HEX(17 bytes)";
      return;
    }
    s.requests.emplace_back(bytes.begin(), bytes.end());
    *answer = "ok";
  } else if (verb == "last-tx") {
    *answer = "ok " + HexOf(reinterpret_cast<const uint8_t *>(s.last_tx.data()), s.last_tx.size());
  } else if (verb == "last-cal" && argc == 2) {
    const int t = atoi(argv[1]);
    if (t < 1 || t > 4) {
      *answer = "err type 1..4";
      return;
    }
    *answer = "ok " +
              HexOf(reinterpret_cast<const uint8_t *>(s.last_cal[t].data()), s.last_cal[t].size());
  } else if (verb == "serial" && argc == 2) {
    std::string bytes;
    if (!ParseHex(argv[1], &bytes)) {
      *answer = "err usage: serial HEX";
      return;
    }
    *answer = Join(Serial(s, std::vector<uint8_t>(bytes.begin(), bytes.end())));
  } else if (verb == "serial-poll") {
    *answer = Join(s.pending);
    s.pending.clear();
  } else if (verb == "serial-log") {
    *answer = Join(std::vector<std::string>(s.serial_log.begin(), s.serial_log.end()));
  } else if (verb == "frame-times") {
    std::string out = "ok";
    for (uint64_t t : s.frame_times) out += " " + std::to_string(t);
    *answer = out;
  } else {
    *answer =
        "err usage: state | set ZOOM FOCUS | stall|withhold-valid|busy|bad-sum|corrupt-head|"
        "serial-silent|hold 0|1 | inject HEX | last-tx | last-cal T | serial HEX | serial-poll | "
        "serial-log | frame-times";
  }
}

}  // namespace

const SpiModelOps kCamModModel = {"cammod", Create, Destroy, Transfer, Control};

std::vector<std::string> CamMod_Serial(const uint8_t *message, size_t length) {
  if (g_active == nullptr) return {};
  return Serial(*g_active, std::vector<uint8_t>(message, message + length));
}

std::vector<std::string> CamMod_TakeSerialPending() {
  if (g_active == nullptr) return {};
  std::vector<std::string> out;
  out.swap(g_active->pending);
  return out;
}
