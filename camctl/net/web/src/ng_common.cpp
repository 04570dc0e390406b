/*
 * Shared helpers for the web utility writers. The settings document is read into a heap buffer and
 * parsed into a cJSON object owned by NgJson, which frees it on scope exit. String values are
 * looked up with an empty result as the default, camera paths are resolved to host paths, and
 * files are replaced through NetFile_Replace, with any failure logged to stderr.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "net/json_settings.h"
#include "net/net_file.h"
#include "net/net_paths.h"
#include "ng_internal.h"

NgJson Ng_ParseText(const char *document) {
  if (document == nullptr) return NgJson();
  NgJson root(cJSON_Parse(document));
  // A document that parses to an array or a number is freed and reported as unparsed, so callers
  // only ever look up keys in an object.
  if (root && !cJSON_IsObject(root.get())) root.reset();
  return root;
}

NgJson Ng_ParseSettings() {
  std::unique_ptr<char[]> doc(new char[JSON_DOC_BUF_SIZE]);
  int length = Json_ReadIniDocument(doc.get());
  // A read of zero or fewer bytes, or one longer than JSON_DOC_MAX, is treated as a cut document
  // and never parsed.
  if (length <= 0 || static_cast<size_t>(length) > JSON_DOC_MAX) return NgJson();
  return Ng_ParseText(doc.get());
}

std::string Ng_String(const cJSON *object, const char *key) {
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

std::string Ng_Host(const char *camera_path) {
  char path[NET_PATH_MAX];
  return NetPath_Resolve(camera_path, path, sizeof path) != nullptr ? path : "";
}

int Ng_WriteFile(const char *camera_path, const std::string &content) {
  std::string path = Ng_Host(camera_path);
  if (path.empty() || NetFile_Replace(path.c_str(), content.data(), content.size()) != 0) {
    fprintf(stderr, "\033[1;31m[%s:%d] %s: %s\033[m\n", __FILE__, __LINE__, camera_path,
            strerror(errno));
    return -1;
  }
  return 0;
}
