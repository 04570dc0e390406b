// Digest password files and the FastCGI authorisation parameter.
#include <nettle/md5.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "net/net_file.h"
#include "net/ngutility.h"
#include "ng_internal.h"

// nettle's MD5 runs over the whole NUL-terminated text. Each snprintf of size 3 writes two hex
// digits and a NUL, and the last NUL lands at out[32], so out needs 33 bytes.
void Ng_Md5Hex(const char *text, char *out) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, strlen(text), reinterpret_cast<const uint8_t *>(text));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  for (size_t i = 0; i < sizeof digest; ++i) snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

// All three file texts are built in memory before any file is touched. An account whose authority
// is not "0", "1" or "2" goes into none of them.
int ProduceHtFileFromJSON() {
  NgJson root = Ng_ParseSettings();
  if (!root) return -1;
  const cJSON *users = cJSON_GetObjectItemCaseSensitive(root.get(), "user");
  const cJSON *passwords = cJSON_GetObjectItemCaseSensitive(root.get(), "passwd");
  const cJSON *authorities = cJSON_GetObjectItemCaseSensitive(root.get(), "authority");
  std::string all, admin_full, admin_only;
  for (int i = 1; i <= NG_ACCOUNT_COUNT; ++i) {
    char key[32];
    snprintf(key, sizeof key, "user%d", i);
    std::string user = Ng_String(users, key);
    // A colon or a line break in a name would forge or split a line of the file.
    if (user.empty() || user.find_first_of(":\r\n") != std::string::npos) continue;
    snprintf(key, sizeof key, "passwd%d", i);
    std::string password = Ng_String(passwords, key);
    snprintf(key, sizeof key, "authority%d", i);
    std::string authority = Ng_String(authorities, key);
    // The digest's A1 string is "user:Secure:password". The line stores the user, the realm and
    // the MD5 hex of A1, never the password itself.
    std::string a1 = user + ":" + NG_DIGEST_REALM + ":" + password;
    char hex[33];
    Ng_Md5Hex(a1.c_str(), hex);
    std::string line = user + ":" + NG_DIGEST_REALM + ":" + hex + "\n";
    if (authority == "0") {
      all += line;
      admin_full += line;
      admin_only += line;
    } else if (authority == "1") {
      all += line;
      admin_full += line;
    } else if (authority == "2") {
      all += line;
    }
  }
  // Each of the three writes runs even after an earlier one failed. Since each returns 0 or -1,
  // the OR is nonzero if any failed.
  int rc = 0;
  rc |= Ng_WriteFile(NG_HTDIGEST_ALL, all);
  rc |= Ng_WriteFile(NG_HTDIGEST_ADMIN_FULL, admin_full);
  rc |= Ng_WriteFile(NG_HTDIGEST_ADMIN_ONLY, admin_only);
  return rc == 0 ? 0 : -1;
}

int AddFCGIParamForDigestAuth() {
  static const char kLine[] = "\nfastcgi_param HTTP_AUTHORIZATION $http_authorization;\n";
  std::string path = Ng_Host(NG_FASTCGI_PARAMS);
  char buffer[NG_FASTCGI_BUF_SIZE];
  long length = 0;
  long got = NetFile_Read(path.c_str(), buffer, sizeof buffer, &length);
  if (got < 0) {
    printf("(%s,%s)Failed to open file\n", __func__, NG_FASTCGI_PARAMS);
    return -1;
  }
  // The search skips kLine's leading newline, so the parameter line found anywhere in the file
  // counts as present and nothing is written.
  if (strstr(buffer, kLine + 1) != nullptr) return 0;  // already there
  // A file that did not fit whole (length differs from got) is refused. So is an append that would
  // not leave room for a NUL: the line is 55 bytes, so got may be at most 1992.
  if (length != got || static_cast<size_t>(got) + strlen(kLine) >= sizeof buffer) {
    printf("Buffer overflow would occur. Aborting.\n");
    return -1;
  }
  return Ng_WriteFile(NG_FASTCGI_PARAMS, std::string(buffer, static_cast<size_t>(got)) + kLine);
}
