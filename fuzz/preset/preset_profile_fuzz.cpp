// Fuzzes the preset profile parser and the archive reader: the input is taken both as a whole
// profile (whose archive sections are then read) and as an archive on its own. Every section
// the parser hands out lies inside the input; every file taken has its exact record size.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "preset/preset_profile.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void ReadArchive(const uint8_t *data, size_t size, ProfileArchive kind) {
  std::vector<ProfileFile> files;
  if (!Profile_ReadArchive(data, size, kind, &files, nullptr)) return;
  for (const ProfileFile &f : files) Check(f.bytes.size() == 256 || f.bytes.size() == 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ProfileView v{};
  if (Profile_Parse(data, size, &v, nullptr)) {
    for (size_t i = 0; i < PROFILE_SECTIONS; ++i) {
      Check(v.section[i] >= data && v.section[i] + v.length[i] <= data + size);
    }
    ReadArchive(v.section[PROFILE_PRESET_TAR], v.length[PROFILE_PRESET_TAR],
                ProfileArchive::kPresets);
    ReadArchive(v.section[PROFILE_IMAGE_TAR], v.length[PROFILE_IMAGE_TAR],
                ProfileArchive::kImageModes);
  }
  ReadArchive(data, size, ProfileArchive::kPresets);
  return 0;
}
