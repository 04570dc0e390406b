// MD5 through the system's BCrypt provider.
#include <windows.h>
// windows.h first
#include <bcrypt.h>

#include "../core/md5.h"

namespace uvcf {

int Md5Digest(const uint8_t *data, size_t length, uint8_t out[kMd5Size]) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  int rc = -1;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) return -1;
  if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    bool ok = true;
    // BCryptHashData takes a ULONG length: feed large buffers in pieces.
    while (ok && length > 0) {
      ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
      ok = BCryptHashData(hash, const_cast<PUCHAR>(data), piece, 0) == 0;
      data += piece;
      length -= piece;
    }
    if (ok && BCryptFinishHash(hash, out, static_cast<ULONG>(kMd5Size), 0) == 0) rc = 0;
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return rc;
}

}  // namespace uvcf
