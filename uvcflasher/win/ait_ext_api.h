// The camera maker's UVC extension-unit library, AitUVCExtApi.dll, loaded at run time. Only two
// of its functions are used; their types are declared here from how the tool calls them.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "../core/types.h"

namespace uvcf::win {

// Opens the video device at a UTF-16 device path; a non-zero handle means opened (the return
// value is not relied on).
using AitOpenDeviceByPathFn = int(__cdecl *)(const wchar_t *device_path, void **device_handle);
// SET on the extension unit `guid`, control `selector`, `length` bytes of `data`; `out` is not
// read. Negative: the camera refused; zero or more: accepted.
using AitUvcExtSetFn = int(__cdecl *)(void *device_handle, const GUID *guid, int selector,
                                      unsigned char *data, int length, void *out);

class AitExtApi {
 public:
  // Loads the library from the application's directory or the system directories (never from
  // the current directory, which holds the user's image files).
  bool Load();
  bool loaded() const { return open_ != nullptr && set_ != nullptr; }
  // Null when the library is missing or the device can't be opened. The library offers no
  // close call, so the device handle is not released.
  std::unique_ptr<XuDevice> Open(const std::string &display_name);

 private:
  HMODULE module_ = nullptr;
  AitOpenDeviceByPathFn open_ = nullptr;
  AitUvcExtSetFn set_ = nullptr;
};

}  // namespace uvcf::win
