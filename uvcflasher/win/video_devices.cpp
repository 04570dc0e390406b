/*
 * Asks the DirectShow system device enumerator for the video input category and returns each
 * device's moniker display name as UTF-8; a failure at any step just yields a shorter or empty
 * list.
 */
#include "video_devices.h"

#include <windows.h>
// windows.h first
#include <dshow.h>

#include "utf.h"

namespace uvcf::win {

std::vector<std::string> ListVideoInputDevices() {
  std::vector<std::string> names;
  ICreateDevEnum *devenum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, reinterpret_cast<void **>(&devenum))))
    return names;
  IEnumMoniker *monikers = nullptr;
  // S_FALSE means the category is empty and gives no enumerator, so only S_OK is followed.
  if (devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
    IMoniker *m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
      LPOLESTR display = nullptr;
      if (SUCCEEDED(m->GetDisplayName(nullptr, nullptr, &display)) && display != nullptr) {
        names.push_back(Utf8(display));
        CoTaskMemFree(display);
      }
      m->Release();
    }
    monikers->Release();
  }
  devenum->Release();
  return names;
}

}  // namespace uvcf::win
