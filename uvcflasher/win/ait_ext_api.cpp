/*
 * Binds the camera maker's extension-unit library at run time and exposes an opened camera as an
 * XuDevice. Load resolves both entry points once per AitExtApi. Open loads on demand and opens the
 * device by its UTF-16 path. It then gives the SET function and the handle to an AitXuDevice,
 * whose Set rebuilds the Windows GUID and copies the payload before calling the library.
 */
#include "ait_ext_api.h"

#include "utf.h"

namespace uvcf::win {

namespace {

class AitXuDevice : public XuDevice {
 public:
  AitXuDevice(AitUvcExtSetFn set, void *handle) : set_(set), handle_(handle) {}
  int Set(const Guid &g, uint8_t selector, const uint8_t *data, uint32_t length) override {
    GUID guid;
    guid.Data1 = g.data1;
    guid.Data2 = g.data2;
    guid.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = g.data4[i];
    unsigned char buf[64] = {};
    // A payload longer than 64 bytes returns -1 and the library is never called.
    if (length > sizeof buf) return -1;
    for (uint32_t i = 0; i < length; ++i) buf[i] = data[i];
    unsigned char out[64] = {};
    return set_(handle_, &guid, selector, buf, static_cast<int>(length), out);
  }

 private:
  AitUvcExtSetFn set_;
  void *handle_;
};

}  // namespace

bool AitExtApi::Load() {
  if (loaded()) return true;
  if (module_ == nullptr)
    module_ =
        LoadLibraryExW(L"AitUVCExtApi.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module_ == nullptr) return false;
  open_ = reinterpret_cast<AitOpenDeviceByPathFn>(
      reinterpret_cast<void *>(GetProcAddress(module_, "AITAPI_OpenDeviceByPath")));
  set_ = reinterpret_cast<AitUvcExtSetFn>(
      reinterpret_cast<void *>(GetProcAddress(module_, "AITAPI_UvcExtSet")));
  return loaded();
}

std::unique_ptr<XuDevice> AitExtApi::Open(const std::string &display_name) {
  if (!Load()) return nullptr;
  void *handle = nullptr;
  std::wstring path = Wide(display_name);
  // Success is judged by the handle alone, so the return value of the open call is ignored.
  open_(path.c_str(), &handle);
  if (handle == nullptr) return nullptr;
  return std::make_unique<AitXuDevice>(set_, handle);
}

}  // namespace uvcf::win
