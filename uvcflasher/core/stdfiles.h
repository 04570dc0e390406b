// FileSystem on the C standard library: files opened by name, binary mode.
#pragma once

#include "types.h"

namespace uvcf {

class StdFileSystem : public FileSystem {
 public:
  ReadStatus ReadWhole(const std::string &path, std::vector<uint8_t> &out, uint64_t *expected,
                       uint64_t *actual) override;
};

}  // namespace uvcf
