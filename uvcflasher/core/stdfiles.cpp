/*
 * Reads a whole file with stdio, taking its size by seeking to the end. A size over 32 bits gives
 * kTooLarge, a failed allocation kNoMemory, and fewer bytes read than the size kShortRead.
 */
#include "stdfiles.h"

#include <cstdio>
#include <new>

namespace uvcf {

ReadStatus StdFileSystem::ReadWhole(const std::string &path, std::vector<uint8_t> &out,
                                    uint64_t *expected, uint64_t *actual) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return ReadStatus::kOpenFailed;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return ReadStatus::kOpenFailed;
  }
  if (static_cast<unsigned long long>(size) > 0xFFFFFFFFull) {
    fclose(f);
    return ReadStatus::kTooLarge;
  }
  try {
    out.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc &) {
    fclose(f);
    return ReadStatus::kNoMemory;
  }
  // An empty file skips fread and gives kOk; expected and actual are written only once the file
  // was read.
  size_t got = out.empty() ? 0 : fread(out.data(), 1, out.size(), f);
  fclose(f);
  *expected = static_cast<uint64_t>(size);
  *actual = got;
  return got == out.size() ? ReadStatus::kOk : ReadStatus::kShortRead;
}

}  // namespace uvcf
