// The web settings document "/var/www/ini.json": a JSON object whose values are all strings,
// written by the web pages and read key by key by camctl and the web configuration library.
//
// Reads load the document into a JSON_DOC_BUF_SIZE buffer (a longer one is cut, so the text is
// always terminated); a looked-up value is at most JSON_VALUE_MAX characters. A missing or
// unparsable document reads as empty values.
#pragma once

#include <stddef.h>

constexpr size_t JSON_DOC_BUF_SIZE = 51200;
constexpr size_t JSON_DOC_MAX = JSON_DOC_BUF_SIZE - 1;  // longest document written or read whole
constexpr size_t JSON_VALUE_BUF_SIZE = 256;
constexpr size_t JSON_VALUE_MAX = JSON_VALUE_BUF_SIZE - 1;

constexpr const char *INI_JSON_PATH = "/var/www/ini.json";
constexpr const char *INI_JSN_PATH_A = "/setting_A/INI.JSN";
constexpr const char *INI_JSN_PATH_B = "/setting_B/INI.JSN";

// Reads the file at path (a host path) into buffer, at most size - 1 bytes, terminated.
// Returns the file's length (which may exceed what was read), or 0 when path is missing, size is
// below 1 or the file cannot be read.
int cjsonread(const char *path, char *buffer, int size);
int orvs_cjsonread(const char *path, char *buffer, int size);

// Replaces the file at path with text (up to its terminating NUL, at most length bytes) by the
// safe replacement of net_file.h, keeping the replaced file's mode and owner. Text longer than
// JSON_DOC_MAX is refused. Returns 0, or -1 when nothing was written (the old file stays).
int cjsonwrite(const char *path, const char *text, int length);
int orvs_cjsonwrite(const char *path, const char *text, int length);

// Looks key up in the document text. nullptr when an argument is missing or the text does not
// parse; otherwise out (JSON_VALUE_BUF_SIZE bytes, zeroed first) holds the value when it is a
// string (cut to JSON_VALUE_MAX characters), else the empty text, and out is returned.
char *orvs_cjsoninqitem(const char *document, const char *key, char *out);

// Replaces (or adds) key with value as a string (value cut to JSON_VALUE_MAX characters) in the
// JSON_DOC_BUF_SIZE document buffer, which then holds cJSON's formatted print. Returns 0; -1 and
// the buffer unchanged when an argument is missing, the text does not parse or the print would
// not fit.
int orvs_cjsonreplaceitem(char *document, const char *key, const char *value);

// Reads ini.json and copies key's value (empty when missing) into destination
// (JSON_VALUE_BUF_SIZE bytes). Returns 0 when a value was found, -1 otherwise.
int GetDataFromJsonFile(const char *key, char *destination);

// Reads ini.json, sets "enabletrackingdata" to value and writes the document back. A document
// that is missing, does not parse or was cut by the read buffer is left as it is. 0 or -1.
int SetDataFromJsonFile(const char *value);

// Whole document of ini.json into buffer (JSON_DOC_BUF_SIZE bytes). Returns what cjsonread does.
int Json_ReadIniDocument(char *buffer);
