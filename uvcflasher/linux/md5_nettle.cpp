#include <nettle/md5.h>

#include "../core/md5.h"

namespace uvcf {

// Computes the MD5 in one pass with nettle and always returns 0; the assertion ties kMd5Size to
// nettle's digest size.
int Md5Digest(const uint8_t *data, size_t length, uint8_t out[kMd5Size]) {
  static_assert(MD5_DIGEST_SIZE == kMd5Size);
  struct md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, length, data);
  md5_digest(&ctx, MD5_DIGEST_SIZE, out);
  return 0;
}

}  // namespace uvcf
