// The "tmc5041" SPI model: the controller model behind the board's SPI bus 2, on the devsim
// clock (with a speed-up for tests), the driver-enable line read from the board's GPIO files,
// and the shaft positions kept in the run's flash so that the head stays where it was across
// a reboot or a power cut.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "devsim.h"
#include "scene/scene_feed.h"
#include "tmc5041_model.h"

namespace {

// GPIO number whose value file Advance reads; because the line is active low, a '0' there enables
// the driver.
constexpr int kDriverEnableLine = 27;  // active low

// State of one model instance: Create allocates it and hands it out as the opaque pointer that
// Destroy, Transfer and Control get back. last_s is the monotonic time of the last Advance.
// saved_pan and saved_tilt are the rounded positions last written to pos_file, so SavePositions
// can skip writes that would change nothing.
struct TmcDevsim {
  TmcSim sim;
  // Factor applied to wall-clock time: at 20, 0.05 s between transfers becomes 1 s of mechanics.
  // Control keeps it within 0.1..1000.
  double speedup;
  double last_s;
  std::string pos_file;
  std::string enable_file;
  long saved_pan;
  long saved_tilt;
};

double NowS() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Anything other than a leading '0' counts as high, including an empty file (fgetc gives EOF).
bool ReadEnableHigh(const std::string &path) {
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) return true;  // pulled up: driver disabled
  int c = fgetc(f);
  fclose(f);
  return c != '0';
}

// Writes to a temporary file and renames it over pos_file, so a reader sees either the old line or
// the new one. The saved values change only when both fclose and rename succeed, so a failed write
// is tried again on the next call.
void SavePositions(TmcDevsim *t) {
  long pan = lround(t->sim.m[0].phys);
  long tilt = lround(t->sim.m[1].phys);
  if (pan == t->saved_pan && tilt == t->saved_tilt) return;
  std::string tmp = t->pos_file + ".tmp";
  FILE *f = fopen(tmp.c_str(), "we");
  if (f == nullptr) return;
  fprintf(f, "%ld %ld\n", pan, tilt);
  if (fclose(f) == 0 && rename(tmp.c_str(), t->pos_file.c_str()) == 0) {
    t->saved_pan = pan;
    t->saved_tilt = tilt;
  }
}

// Brings the model up to the present. The enable line is read before integrating, so this step
// already uses its current level. Positions are saved only while both axes are at rest, so the
// file is not rewritten on every transfer during a move.
void Advance(TmcDevsim *t) {
  double now = NowS();
  double dt = (now - t->last_s) * t->speedup;
  t->last_s = now;
  t->sim.driver_disabled = ReadEnableHigh(t->enable_file);
  if (dt > 0) TmcSim_Advance(&t->sim, dt);
  if (t->sim.m[0].v == 0 && t->sim.m[1].v == 0) SavePositions(t);
  // The shaft positions, for the simulated picture.
  if (SceneFeedRecord *feed = SceneFeedShared()) {
    SceneFeedStoreSigned(&feed->pan_pos, static_cast<int32_t>(lround(t->sim.m[0].phys)));
    SceneFeedStoreSigned(&feed->tilt_pos, static_cast<int32_t>(lround(t->sim.m[1].phys)));
    SceneFeedSetFlag(feed, SCENE_FEED_HEAD);
  }
}

// Starts the shafts at the saved positions, or at 0 0 when the file is missing or does not hold
// two numbers. TmcSim_Reset zeroes the counters, so after a restart the counter no longer matches
// the shaft position.
void *Create() {
  auto *t = new TmcDevsim();
  const DevsimConfig &cfg = SpiModels_Config();
  t->pos_file = cfg.flash_dir + "/tmc5041.pos";
  t->enable_file = cfg.gpio_root + "/gpio" + std::to_string(kDriverEnableLine) + "/value";
  t->speedup = 1.0;
  long pan = 0;
  long tilt = 0;
  FILE *f = fopen(t->pos_file.c_str(), "re");
  if (f != nullptr) {
    if (fscanf(f, "%ld %ld", &pan, &tilt) != 2) pan = tilt = 0;
    fclose(f);
  }
  TmcSim_Reset(&t->sim, static_cast<double>(pan), static_cast<double>(tilt));
  t->saved_pan = pan;
  t->saved_tilt = tilt;
  // Taken last, so the first Advance integrates only the time since creation.
  t->last_s = NowS();
  return t;
}

void Destroy(void *s) {
  auto *t = static_cast<TmcDevsim *>(s);
  // Saves even when an axis is still moving, a case Advance skips.
  SavePositions(t);
  delete t;
}

// Advances first, so a read reflects the time elapsed between transfers. Any length other than one
// datagram gets zeros back and leaves the registers untouched.
int Transfer(void *s, const SpiLinkConfig &, const uint8_t *tx, uint8_t *rx, uint32_t len) {
  auto *t = static_cast<TmcDevsim *>(s);
  Advance(t);
  if (len != TMC_DATAGRAM_LEN) {
    memset(rx, 0, len);
    return 0;
  }
  TmcSim_Datagram(&t->sim, tx, rx);
  return 0;
}

int AxisOf(const char *name) {
  if (strcmp(name, "pan") == 0) return 0;
  if (strcmp(name, "tilt") == 0) return 1;
  return -1;
}

// Matching ignores case, so "xtarget" finds XTARGET.
int RegByName(const char *name) {
  for (const Tmc5041Reg &r : TMC5041_RegAddr) {
    if (strcasecmp(r.name, name) == 0) return r.index;
  }
  return -1;
}

// pos and xtarget are negated so they read in the same logical direction as phys.
std::string AxisLine(TmcDevsim *t, int axis) {
  const TmcSimMotor &m = t->sim.m[axis];
  char buf[256];
  snprintf(buf, sizeof buf, "ok pos=%d phys=%ld xtarget=%d vmax=%u moving=%d flag=%d",
           -TmcSim_Counter(&t->sim, axis), lround(m.phys),
           -static_cast<int32_t>(m.regs[TMC_XTARGET]), m.regs[TMC_VMAX], m.v != 0 ? 1 : 0,
           TmcSim_FlagActive(&t->sim, axis) ? 1 : 0);
  return buf;
}

// Control: axis A | place A POS | lose A N | switch A normal|stuck|missing | speedup F | reg A NAME
void Control(void *s, int argc, char **argv, std::string *answer) {
  auto *t = static_cast<TmcDevsim *>(s);
  // Advancing first makes place and lose act on current positions and makes axis report the
  // current state.
  Advance(t);
  std::string verb = argc >= 1 ? argv[0] : "";
  int axis = argc >= 2 ? AxisOf(argv[1]) : -1;
  if (verb == "speedup" && argc == 2) {
    // Non-numeric text gives 0, which the range check below rejects.
    double f = atof(argv[1]);
    if (f < 0.1 || f > 1000) {
      *answer = "err speed-up 0.1..1000";
      return;
    }
    t->speedup = f;
    *answer = "ok";
    return;
  }
  if (axis < 0) {
    *answer = "err usage: axis|place|lose|switch|reg pan|tilt ... or speedup F";
    return;
  }
  TmcSimMotor &m = t->sim.m[axis];
  if (verb == "axis" && argc == 2) {
    *answer = AxisLine(t, axis);
  } else if (verb == "place" && argc == 3) {
    // Moves the shaft while the counter stays where it is; the velocity is zeroed and the position
    // saved at once.
    m.phys = atof(argv[2]);
    m.v = 0;
    SavePositions(t);
    *answer = "ok";
  } else if (verb == "lose" && argc == 3) {
    // Shifts the shaft by N logical microsteps while the counter stays, which models lost steps.
    m.phys += atof(argv[2]);
    SavePositions(t);
    *answer = "ok";
  } else if (verb == "switch" && argc == 3) {
    std::string mode = argv[2];
    if (mode == "normal") {
      m.sw_fault = TmcSwitchFault::kNormal;
    } else if (mode == "stuck") {
      m.sw_fault = TmcSwitchFault::kStuck;
    } else if (mode == "missing") {
      m.sw_fault = TmcSwitchFault::kMissing;
    } else {
      *answer = "err normal|stuck|missing";
      return;
    }
    *answer = "ok";
  } else if (verb == "reg" && argc == 3) {
    int reg = RegByName(argv[2]);
    if (reg < 0) {
      *answer = "err unknown register";
      return;
    }
    // Registers the controller cannot read back answer with the value last written.
    uint32_t v = (TMC5041_RegAddr[reg].access & TMC_R) != 0
                     ? TmcSim_ReadReg(&t->sim, axis, reg, false)
                     : m.regs[reg];
    *answer = "ok " + std::to_string(v);
  } else {
    *answer = "err usage";
  }
}

}  // namespace

// Exported under the name "tmc5041" with its four callbacks.
extern const SpiModelOps kTmc5041Model = {"tmc5041", Create, Destroy, Transfer, Control};
