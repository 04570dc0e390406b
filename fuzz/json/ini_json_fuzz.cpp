// Fuzzes a settings document through the key lookups the stream and web code make and the
// tracking-data replacement: lookups stay within their 255 characters, a replacement either
// leaves the buffer as it was or yields a document that parses and holds the new value.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net/json_settings.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const char *const kKeys[] = {"enableSRT",   "SRTDesIPAddr",       "rtmplink", "rtmpstrmkey",
                             "mpeg2tsaddr", "enabletrackingdata", "iplimit1", "user"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> doc(JSON_DOC_BUF_SIZE, 0);
  memcpy(doc.data(), data, size < JSON_DOC_MAX ? size : JSON_DOC_MAX);
  for (const char *key : kKeys) {
    char out[JSON_VALUE_BUF_SIZE];
    memset(out, 0x7f, sizeof out);
    if (orvs_cjsoninqitem(doc.data(), key, out) != nullptr) {
      Check(strnlen(out, sizeof out) <= JSON_VALUE_MAX);
    }
  }
  std::vector<char> before(doc);
  if (orvs_cjsonreplaceitem(doc.data(), "enabletrackingdata", "1") != 0) {
    Check(doc == before);
  } else {
    Check(doc[JSON_DOC_MAX] == '\0');
    char out[JSON_VALUE_BUF_SIZE];
    Check(orvs_cjsoninqitem(doc.data(), "enabletrackingdata", out) != nullptr);
    Check(strcmp(out, "1") == 0);
  }
  return 0;
}
