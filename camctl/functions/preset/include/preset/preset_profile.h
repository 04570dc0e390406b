// The preset profile of the web pages: one file with a 76-byte header and six sections (the
// settings document, gzip'd tar archives of the preset and image-mode directories, the last
// memory, the image-quality last memory and the AI last memory). Building, checking and reading
// it: no file system access, so the parser can be fuzzed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

constexpr size_t PROFILE_HEADER_SIZE = 76;
constexpr size_t PROFILE_MAX = 51200;  // the whole file
constexpr size_t PROFILE_JSON_MAX = 5120;
constexpr size_t PROFILE_SECTIONS = 6;
constexpr uint32_t PROFILE_LM_SIZE = 768, PROFILE_IQ_SIZE = 128, PROFILE_AI_SIZE = 768;
constexpr char PROFILE_MODEL[] = "ZV-K700";
constexpr size_t PROFILE_OFF_VERSION = 16, PROFILE_OFF_LENGTHS = 24, PROFILE_OFF_MODEL = 48,
                 PROFILE_OFF_CHECKSUM = 72;

enum ProfileSection : size_t {
  PROFILE_JSON = 0,
  PROFILE_PRESET_TAR = 1,
  PROFILE_IMAGE_TAR = 2,
  PROFILE_LASTMEM = 3,
  PROFILE_IQ = 4,
  PROFILE_AI = 5,
};

struct ProfileView {
  const uint8_t *section[PROFILE_SECTIONS];
  uint32_t length[PROFILE_SECTIONS];
};

// Header and sections into out; false when the whole would exceed PROFILE_MAX or the JSON part
// PROFILE_JSON_MAX.
bool Profile_Build(const ProfileView &sections, std::vector<uint8_t> *out);
// Checks a profile: signature, model name, lengths (64-bit sums against the size and
// PROFILE_MAX), checksum, JSON size and syntax, fixed section sizes. On success view points
// into data. Otherwise *why names the first fault.
bool Profile_Parse(const uint8_t *data, size_t size, ProfileView *view, const char **why);

// One file taken from a profile archive.
struct ProfileFile {
  std::string name;  // "Preset_3.bin", "ImageMode_3.bin", "ImageMode2.bin"
  std::vector<uint8_t> bytes;
};
enum class ProfileArchive { kPresets, kImageModes };
// Reads a gzip'd tar archive entry by entry. Takes the directory entries of the archive's
// directory and the regular files of known name, size and checksum in it; skips (and logs)
// other regular files there; rejects links, devices and other entry types, absolute or ".."
// paths, paths elsewhere and known names with a wrong size or checksum.
bool Profile_ReadArchive(const uint8_t *data, size_t size, ProfileArchive kind,
                         std::vector<ProfileFile> *files, const char **why);
// A gzip'd tar archive of files (a directory entry, then each file) under dir ("setting_A/Preset").
bool Profile_WriteArchive(const char *dir, const std::vector<ProfileFile> &files,
                          std::vector<uint8_t> *out);
