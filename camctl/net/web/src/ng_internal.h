// Shared pieces of the web utility library.
#pragma once

#include <cjson/cJSON.h>
#include <stddef.h>

#include <memory>
#include <string>

struct NgJsonFree {
  void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using NgJson = std::unique_ptr<cJSON, NgJsonFree>;

// The settings document parsed, or empty when it is missing, cut or does not parse.
NgJson Ng_ParseSettings();
NgJson Ng_ParseText(const char *document);

// String value of key in object (empty when missing or not a string).
std::string Ng_String(const cJSON *object, const char *key);

// Host path of a camera path ("" when it does not fit).
std::string Ng_Host(const char *camera_path);

// Replaces the file at a camera path; logs a failure.
int Ng_WriteFile(const char *camera_path, const std::string &content);
