// The simulated camera's live state for the picture, shared by the device models and the
// image-processor stand-in (writers) with the encoder stand-in (reader): one POSIX shared-memory
// object inside the sandbox. Each field is a 32-bit word read and written atomically; a writer
// owns its fields only. Little-endian byte layout, offsets pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr const char *SCENE_FEED_NAME = "/camsim_scene";
constexpr int SCENE_FEED_ISP_CODES = 64;

constexpr uint32_t SCENE_FEED_HEAD = 1u << 0;  // pan/tilt written by the motion controller model
constexpr uint32_t SCENE_FEED_LENS = 1u << 1;  // zoom/focus written by the camera module model
constexpr uint32_t SCENE_FEED_ISP = 1u << 2;   // image settings written by the image processor

struct SceneFeedRecord {
  uint32_t flags;        // 0: SCENE_FEED_* of the writers that have written
  int32_t pan_pos;       // 4: pan shaft position, logical microsteps (positive right)
  int32_t tilt_pos;      // 8: tilt shaft position, logical microsteps (positive up)
  uint32_t zoom;         // 12: lens zoom position 0..31424
  uint32_t focus;        // 16: lens focus position 0..0x3000
  uint32_t focus_mode;   // 20: 2 auto, 3 manual
  uint32_t isp_seen[2];  // 24: bit c%32 of word c/32: code c was commanded since start
  // 32: fields at bytes 4, 8, 12, 16 of the last image-processor command of each code
  // (channel 1).
  uint32_t isp[SCENE_FEED_ISP_CODES][4];
  // 1056: I-frame requests the encoder stand-in received, counted per encoder channel.
  uint32_t iframe_seq[8];
};
static_assert(sizeof(SceneFeedRecord) == 32 + SCENE_FEED_ISP_CODES * 16 + 32);
static_assert(offsetof(SceneFeedRecord, flags) == 0);
static_assert(offsetof(SceneFeedRecord, pan_pos) == 4);
static_assert(offsetof(SceneFeedRecord, tilt_pos) == 8);
static_assert(offsetof(SceneFeedRecord, zoom) == 12);
static_assert(offsetof(SceneFeedRecord, focus) == 16);
static_assert(offsetof(SceneFeedRecord, focus_mode) == 20);
static_assert(offsetof(SceneFeedRecord, isp_seen) == 24);
static_assert(offsetof(SceneFeedRecord, isp) == 32);
static_assert(offsetof(SceneFeedRecord, iframe_seq) == 1056);

// Opens (creating it, zeroed, when missing) the shared record; nullptr on failure.
SceneFeedRecord *SceneFeedOpen();
// A writer process publishes only after SceneFeedEnable (its --scene-feed option, given inside
// the sandbox): SceneFeedShared is nullptr until then, and opens the record on first use.
void SceneFeedEnable();
SceneFeedRecord *SceneFeedShared();
void SceneFeedStore(uint32_t *field, uint32_t value);
void SceneFeedStoreSigned(int32_t *field, int32_t value);
void SceneFeedSetFlag(SceneFeedRecord *f, uint32_t flag);
// Records the fields of an image-processor command of a code below SCENE_FEED_ISP_CODES.
void SceneFeedIsp(SceneFeedRecord *f, int code, const uint32_t fields[4]);
// A consistent-enough copy of the record (each word read atomically).
SceneFeedRecord SceneFeedRead(const SceneFeedRecord *f);
