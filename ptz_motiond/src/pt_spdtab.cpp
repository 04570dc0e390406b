// Speed tables: the defaults and the files in "/setting_A/PT/" (word 0 the step count N, words
// 1..N the velocities, word N+1 the complement of their sum, little-endian).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "board/errcode.h"
#include "pt_motion.h"
#include "runtime/shm.h"

// Default pan velocities for the 24-step table. PT_LoadDefSpdTable and PT_SpdTab_Init copy them
// into words 1..N and fill word 0 and word N+1 themselves.
const uint32_t u32PAN_VISCA_SpdTab_24Sgmt_Bkup[PT_SPD_STEPS_24] = {
    1386,  2080,  2773,  3467,  4854,  6934,  9015,  11789,  15256,  19417,  23578,  30513,
    36061, 40915, 49931, 61027, 72122, 81831, 93621, 107490, 122054, 138004, 155341, 174065};
const uint32_t u32TLT_VISCA_SpdTab_24Sgmt_Bkup[PT_SPD_STEPS_24] = {
    1358,  2038,  2717,  3397,  4756,  6794,  8833,  11550,  14948,  19024,  23101,  29896,
    35332, 40088, 48921, 59792, 70664, 80176, 91727, 105316, 119585, 135212, 152199, 170544};
// Default pan velocities for the 100-step table, used in the same way as the 24-step defaults.
const uint32_t u32PAN_VISCA_SpdTab_100Sgmt_Bkup[PT_SPD_STEPS_100] = {
    1386,   1525,   1803,   2219,   2635,   3328,   4022,   4854,   5825,   6934,   8044,   9292,
    10679,  12066,  13592,  15256,  16921,  18724,  20666,  22607,  24688,  26768,  28987,  31345,
    33703,  36200,  38696,  41332,  44105,  46879,  49792,  52705,  55756,  58807,  61998,  65188,
    68516,  71845,  75451,  78919,  82525,  86270,  90015,  93759,  97782,  101665, 105687, 109848,
    114009, 118309, 122609, 127047, 131485, 136062, 140639, 145355, 150071, 154925, 159780, 164773,
    169766, 174898, 180030, 185161, 190432, 195841, 201250, 206798, 212346, 217894, 223581, 229406,
    235093, 241057, 247021, 252985, 259087, 265190, 271431, 277673, 283914, 290433, 296813, 303332,
    309851, 316508, 323305, 330101, 336897, 343693, 350767, 357702, 364775, 371988, 379200, 386412,
    393763, 401114, 408604, 416094};
// The 100-step tables are the same for both axes.
const uint32_t u32TLT_VISCA_SpdTab_100Sgmt_Bkup[PT_SPD_STEPS_100] = {
    1386,   1525,   1803,   2219,   2635,   3328,   4022,   4854,   5825,   6934,   8044,   9292,
    10679,  12066,  13592,  15256,  16921,  18724,  20666,  22607,  24688,  26768,  28987,  31345,
    33703,  36200,  38696,  41332,  44105,  46879,  49792,  52705,  55756,  58807,  61998,  65188,
    68516,  71845,  75451,  78919,  82525,  86270,  90015,  93759,  97782,  101665, 105687, 109848,
    114009, 118309, 122609, 127047, 131485, 136062, 140639, 145355, 150071, 154925, 159780, 164773,
    169766, 174898, 180030, 185161, 190432, 195841, 201250, 206798, 212346, 217894, 223581, 229406,
    235093, 241057, 247021, 252985, 259087, 265190, 271431, 277673, 283914, 290433, 296813, 303332,
    309851, 316508, 323305, 330101, 336897, 343693, 350767, 357702, 364775, 371988, 379200, 386412,
    393763, 401114, 408604, 416094};

namespace {

constexpr char kDefaultDir[] = "/setting_A/PT";
// Passed to ErrorCode_Add whenever PT_SpdTab_save ends without the new file renamed into place.
constexpr int kSpdTabErrorCode = 26;
// Every table path is built from this directory, so a PT_SpdTab_SetDir call affects each later
// load, save and mkdir.
std::string gDir = kDefaultDir;

// Axis 0 gives the Pan file and any other axis the Tilt file. For example, 24 steps on axis 1 in
// the default directory gives "/setting_A/PT/Tilt_SpdTab_24.bin".
std::string FileOf(int steps, int axis) {
  char name[64];
  snprintf(name, sizeof name, "/%s_SpdTab_%d.bin", axis == 0 ? "Pan" : "Tilt", steps);
  return gDir + name;
}

// Any step count other than PT_SPD_STEPS_100 selects the 24-step table, so callers check the count
// first.
uint32_t *TableOf(int steps, int axis) {
  return steps == PT_SPD_STEPS_100 ? MotorInfo[axis].spd100 : MotorInfo[axis].spd24;
}

const uint32_t *DefaultOf(int steps, int axis) {
  if (steps == PT_SPD_STEPS_100) {
    return axis == 0 ? u32PAN_VISCA_SpdTab_100Sgmt_Bkup : u32TLT_VISCA_SpdTab_100Sgmt_Bkup;
  }
  return axis == 0 ? u32PAN_VISCA_SpdTab_24Sgmt_Bkup : u32TLT_VISCA_SpdTab_24Sgmt_Bkup;
}

// Sums only words 1..steps, with 32-bit wraparound, and complements the result. Word 0 and the
// checksum slot are left out, so the checksum can be stored in t without changing it. For example,
// velocities 1 and 2 sum to 3 and give 0xFFFFFFFC.
uint32_t Checksum(const uint32_t *t, int steps) {
  uint32_t sum = 0;
  for (int i = 1; i <= steps; ++i) sum += t[i];
  return ~sum;
}

// Writes each word low byte first; 0x01020304 becomes 04 03 02 01.
void ToBytes(const uint32_t *t, int words, uint8_t *out) {
  for (int i = 0; i < words; ++i) {
    out[4 * i] = static_cast<uint8_t>(t[i]);
    out[4 * i + 1] = static_cast<uint8_t>(t[i] >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(t[i] >> 16);
    out[4 * i + 3] = static_cast<uint8_t>(t[i] >> 24);
  }
}

// Retries after EINTR and carries on after short writes. Any other error, or a write of zero
// bytes, returns false.
bool WriteAll(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads the whole file; -1 when it cannot be opened.
ssize_t ReadFile(const std::string &path, uint8_t *buf, size_t cap) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  // Stops at cap or end of file. Callers pass one byte more than they expect, so a file that is
  // too long returns a count above the expected size.
  while (got < cap) {
    ssize_t r = read(fd, buf + got, cap - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return static_cast<ssize_t>(got);
}

}  // namespace

// A null dir restores the default directory.
void PT_SpdTab_SetDir(const char *dir) {
  gDir = dir != nullptr ? dir : kDefaultDir;
}

// Without shared memory, or with any step setting other than 100, the 24-step tables are active.
int PT_ActiveSteps() {
  return PT_LastMem != nullptr && PT_LastMem->pt_speed_steps == PT_SPD_STEPS_100 ? PT_SPD_STEPS_100
                                                                                 : PT_SPD_STEPS_24;
}

uint32_t *PT_ActiveTable(int axis) {
  return TableOf(PT_ActiveSteps(), axis);
}

// Rebuilds the in-memory tables of that size for both axes from the defaults; the files are not
// touched. Other step counts are ignored.
void PT_LoadDefSpdTable(int steps) {
  if (steps != PT_SPD_STEPS_24 && steps != PT_SPD_STEPS_100) return;
  for (int axis = 0; axis < 2; ++axis) {
    uint32_t *t = TableOf(steps, axis);
    t[0] = static_cast<uint32_t>(steps);
    memcpy(t + 1, DefaultOf(steps, axis), sizeof(uint32_t) * steps);
    t[steps + 1] = Checksum(t, steps);
  }
}

// Returns 1 and fills dest only when the file has exactly 4*(steps+2) bytes (104 for 24 steps),
// word 0 equals steps and the last word matches Checksum. In every other case dest is left
// unchanged and 0 is returned.
int PT_SpdTab_Load(int steps, int axis, uint32_t *dest) {
  if (steps != PT_SPD_STEPS_24 && steps != PT_SPD_STEPS_100) return 0;
  std::string path = FileOf(steps, axis);
  const size_t want = 4u * (steps + 2);
  uint8_t buf[4 * (PT_SPD_STEPS_100 + 2) + 1];
  // Asking for one byte more than want makes a file with trailing bytes fail the size check below.
  ssize_t n = ReadFile(path, buf, want + 1);
  if (n < 0) {
    printf("%s:%d file open failure(%s)\n\r\n", __FILE__, __LINE__, path.c_str());
    return 0;
  }
  if (static_cast<size_t>(n) != want) return 0;
  uint32_t t[PT_SPD_STEPS_100 + 2];
  for (int i = 0; i < steps + 2; ++i) {
    t[i] = static_cast<uint32_t>(buf[4 * i]) | (static_cast<uint32_t>(buf[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(buf[4 * i + 2]) << 16) |
           (static_cast<uint32_t>(buf[4 * i + 3]) << 24);
  }
  if (t[0] != static_cast<uint32_t>(steps) || t[steps + 1] != Checksum(t, steps)) return 0;
  memcpy(dest, t, sizeof(uint32_t) * (steps + 2));
  return 1;
}

// Writes a .tmp file, syncs it, reads it back and compares it, and renames it over the real file
// only after that. A failed save therefore leaves the previous file in place. Returns 1 on
// success; on failure returns 0 and adds the error code.
int PT_SpdTab_save(int steps, int axis, const uint32_t *table) {
  if (steps != PT_SPD_STEPS_24 && steps != PT_SPD_STEPS_100) return 0;
  uint32_t t[PT_SPD_STEPS_100 + 2];
  memcpy(t, table, sizeof(uint32_t) * (steps + 2));
  // Word 0 and the checksum word are recomputed, so whatever the caller holds in those slots is
  // ignored.
  t[0] = static_cast<uint32_t>(steps);
  t[steps + 1] = Checksum(t, steps);
  const size_t n = 4u * (steps + 2);
  uint8_t bytes[4 * (PT_SPD_STEPS_100 + 2)];
  ToBytes(t, steps + 2, bytes);
  std::string path = FileOf(steps, axis);
  std::string tmp = path + ".tmp";
  sem_t *ubifs = nullptr;
  // If the NSEM_UBIFS semaphore cannot be opened or locked, the save still goes ahead without the
  // lock, and only a lock that was taken is released.
  bool locked = Posix_mutex_init(&ubifs, NSEM_UBIFS) == 0 && Posix_mutex_lock(ubifs) == 0;
  bool ok = false;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    printf("%s:%d file open failure (%s)\n\r\n", __FILE__, __LINE__, tmp.c_str());
  } else {
    bool written = WriteAll(fd, bytes, n) && fsync(fd) == 0;
    close(fd);
    uint8_t back[4 * (PT_SPD_STEPS_100 + 2) + 1];
    if (written && ReadFile(tmp, back, n + 1) == static_cast<ssize_t>(n) &&
        memcmp(back, bytes, n) == 0) {
      ok = rename(tmp.c_str(), path.c_str()) == 0;
    } else {
      printf("%s:%d compare failure\n\r\n", __FILE__, __LINE__);
    }
    // The temporary file is removed on any failure, including a failed rename.
    if (!ok) unlink(tmp.c_str());
  }
  if (locked) Posix_mutex_unlock(ubifs);
  if (ubifs != nullptr) Posix_mutex_close(ubifs);
  if (!ok) ErrorCode_Add(kSpdTabErrorCode);
  return ok ? 1 : 0;
}

// For each size and axis, a valid file is loaded straight into MotorInfo. Otherwise the defaults
// are built in place and saved, which replaces a missing or bad file. A failed mkdir is only
// logged, and the saves then fail through ErrorCode_Add.
void PT_SpdTab_Init() {
  if (mkdir(gDir.c_str(), 0755) != 0 && errno != EEXIST) {
    printf("%s:%d mkdir %s: %s\n", __FILE__, __LINE__, gDir.c_str(), strerror(errno));
  }
  const int sizes[2] = {PT_SPD_STEPS_24, PT_SPD_STEPS_100};
  for (int steps : sizes) {
    for (int axis = 0; axis < 2; ++axis) {
      uint32_t *t = TableOf(steps, axis);
      if (PT_SpdTab_Load(steps, axis, t) == 1) continue;
      t[0] = static_cast<uint32_t>(steps);
      memcpy(t + 1, DefaultOf(steps, axis), sizeof(uint32_t) * steps);
      t[steps + 1] = Checksum(t, steps);
      PT_SpdTab_save(steps, axis, t);
    }
  }
}
