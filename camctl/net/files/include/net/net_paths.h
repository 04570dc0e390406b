// Camera paths of the network and web files ("/var/www/ini.json", "/etc/nginx/nginx.conf", ...)
// and the directory tests put in front of them. Production code resolves every fixed path
// through NetPath_Resolve, so a test can run the same code against a folder of its own.
#pragma once

#include <stddef.h>

constexpr size_t NET_PATH_MAX = 512;

// Writes root + camera_path into out. Returns out, or nullptr when it would not fit.
const char *NetPath_Resolve(const char *camera_path, char *out, size_t out_size);

// root: prefix put before every camera path ("" or nullptr = the real paths). Tests only.
void NetPaths_SetRootForTest(const char *root);
