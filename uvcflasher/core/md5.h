// MD5 (RFC 1321) of a byte buffer. Implemented per platform by a kept library: nettle on Linux,
// BCrypt on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uvcf {

inline constexpr size_t kMd5Size = 16;

// Returns 0 on success, -1 when the library failed.
int Md5Digest(const uint8_t *data, size_t length, uint8_t out[kMd5Size]);

}  // namespace uvcf
