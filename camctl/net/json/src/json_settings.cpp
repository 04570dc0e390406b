/*
 * Reads, looks up, edits and writes the JSON settings document that the web pages keep, using
 * cJSON for parsing and printing and net_file for reading and replacing the file. Lookups and
 * edits work on text already in memory, so a caller reads the document with cjsonread, changes it
 * with orvs_cjsonreplaceitem and stores it with cjsonwrite. GetDataFromJsonFile and
 * SetDataFromJsonFile chain those steps for ini.json after mapping its camera path through
 * NetPath_Resolve. Each parsed tree is owned by a unique_ptr and freed on every return path.
 */
#include "net/json_settings.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "net/net_file.h"
#include "net/net_paths.h"

namespace {

// Deleter that lets unique_ptr release a parsed tree with cJSON_Delete, so early returns free it.
struct CJsonFree {
  void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonFree>;

// Zeroes all JSON_VALUE_BUF_SIZE bytes first, so a nullptr value leaves empty text. snprintf then
// cuts a longer value to 255 characters, so a 300-character value arrives as its first 255.
void copy_value(char *out, const char *value) {
  memset(out, 0, JSON_VALUE_BUF_SIZE);
  if (value != nullptr) snprintf(out, JSON_VALUE_BUF_SIZE, "%s", value);
}

}  // namespace

// The returned length is the file's full size from NetFile_Read, not the bytes copied; callers
// compare it with JSON_DOC_MAX to detect a cut document.
int cjsonread(const char *path, char *buffer, int size) {
  if (path == nullptr || buffer == nullptr || size < 1) return 0;
  long length = 0;
  if (NetFile_Read(path, buffer, static_cast<size_t>(size), &length) < 0) return 0;
  return static_cast<int>(length);
}

int orvs_cjsonread(const char *path, char *buffer, int size) {
  return cjsonread(path, buffer, size);
}

int cjsonwrite(const char *path, const char *text, int length) {
  if (path == nullptr || text == nullptr || length <= 0) return -1;
  // strnlen stops at the first NUL or at length, so a caller may pass the buffer size as length
  // when the text is shorter and terminated.
  size_t n = strnlen(text, static_cast<size_t>(length));
  // A longer text could not have been read back whole by a JSON_DOC_BUF_SIZE read, so it is
  // refused before the file is touched.
  if (n > JSON_DOC_MAX) {
    fprintf(stderr, "[%s:%d] %s: document of %zu bytes refused (limit %zu)\n", __FILE__, __LINE__,
            path, n, JSON_DOC_MAX);
    return -1;
  }
  if (NetFile_Replace(path, text, n) != 0) {
    fprintf(stderr, "[%s:%d] %s: write failed: %s\n", __FILE__, __LINE__, path, strerror(errno));
    return -1;
  }
  return 0;
}

int orvs_cjsonwrite(const char *path, const char *text, int length) {
  return cjsonwrite(path, text, length);
}

char *orvs_cjsoninqitem(const char *document, const char *key, char *out) {
  if (document == nullptr || key == nullptr || out == nullptr) return nullptr;
  CJsonPtr root(cJSON_Parse(document));
  if (!root) return nullptr;
  // Lookup is case-sensitive: key "a" does not match "A".
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(root.get(), key);
  // cJSON_IsString is false for a missing item as well as for numbers and objects, so all of these
  // yield empty text rather than nullptr.
  copy_value(out, cJSON_IsString(item) ? item->valuestring : nullptr);
  return out;
}

int orvs_cjsonreplaceitem(char *document, const char *key, const char *value) {
  if (document == nullptr || key == nullptr || value == nullptr) return -1;
  CJsonPtr root(cJSON_Parse(document));
  // Parsed text that is not an object, such as "[1,2]", is refused because keys can only be placed
  // in objects.
  if (!root || !cJSON_IsObject(root.get())) return -1;
  // The value is cut to 255 characters before the string item is created, so the stored value
  // matches what a later lookup can return.
  char cut[JSON_VALUE_BUF_SIZE];
  copy_value(cut, value);
  cJSON *item = cJSON_CreateString(cut);
  if (item == nullptr) return -1;
  // Replace keeps the existing key in its place; Add appends a new key at the end of the object.
  bool placed = cJSON_GetObjectItemCaseSensitive(root.get(), key) != nullptr
                    ? cJSON_ReplaceItemInObjectCaseSensitive(root.get(), key, item) != 0
                    : cJSON_AddItemToObject(root.get(), key, item) != 0;
  // An item that was not placed is still owned here and must be freed, because the tree will not
  // free it.
  if (!placed) {
    cJSON_Delete(item);
    return -1;
  }
  char *printed = cJSON_Print(root.get());
  if (printed == nullptr) return -1;
  size_t n = strlen(printed);
  int rc = -1;
  // Zeroing the whole buffer before copying leaves the text terminated and clears any tail of a
  // longer previous document. A print over JSON_DOC_MAX returns -1 and leaves the buffer as it
  // was.
  if (n <= JSON_DOC_MAX) {
    memset(document, 0, JSON_DOC_BUF_SIZE);
    memcpy(document, printed, n);
    rc = 0;
  }
  cJSON_free(printed);
  return rc;
}

int Json_ReadIniDocument(char *buffer) {
  char path[NET_PATH_MAX];
  // An unresolvable path gives an empty, terminated buffer, so a later parse fails and does not
  // read stale bytes.
  if (NetPath_Resolve(INI_JSON_PATH, path, sizeof path) == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  return cjsonread(path, buffer, static_cast<int>(JSON_DOC_BUF_SIZE));
}

int GetDataFromJsonFile(const char *key, char *destination) {
  if (key == nullptr || destination == nullptr) return -1;
  std::unique_ptr<char[]> doc(new char[JSON_DOC_BUF_SIZE]);
  Json_ReadIniDocument(doc.get());
  // A read failure reaches this point as unparsable text, so a missing file and a broken file both
  // give empty destination text and -1.
  if (orvs_cjsoninqitem(doc.get(), key, destination) == nullptr) {
    copy_value(destination, nullptr);
    return -1;
  }
  // A key whose value is the empty string also returns -1, the same as a missing key.
  return destination[0] != '\0' ? 0 : -1;
}

int SetDataFromJsonFile(const char *value) {
  if (value == nullptr) return -1;
  std::unique_ptr<char[]> doc(new char[JSON_DOC_BUF_SIZE]);
  int length = Json_ReadIniDocument(doc.get());
  // A document longer than the buffer was cut: writing the cut text back would lose settings.
  if (length <= 0 || static_cast<size_t>(length) > JSON_DOC_MAX) {
    fprintf(stderr, "[%s:%d] %s: not rewritten (length %d)\n", __FILE__, __LINE__, INI_JSON_PATH,
            length);
    return -1;
  }
  if (orvs_cjsonreplaceitem(doc.get(), "enabletrackingdata", value) != 0) return -1;
  char path[NET_PATH_MAX];
  if (NetPath_Resolve(INI_JSON_PATH, path, sizeof path) == nullptr) return -1;
  // JSON_DOC_BUF_SIZE is passed as the length; cjsonwrite's strnlen stops at the terminator that
  // orvs_cjsonreplaceitem left after the printed text.
  return cjsonwrite(path, doc.get(), static_cast<int>(JSON_DOC_BUF_SIZE));
}
