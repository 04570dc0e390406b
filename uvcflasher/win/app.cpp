// UvcFlasher for Windows: initialises the common controls and runs the main dialog modally.
#include <windows.h>
// windows.h first
#include <commctrl.h>

#include "app_state.h"

namespace uvcf::win {

AppState &App() {
  static AppState state;
  return state;
}

}  // namespace uvcf::win

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&icc);
  return static_cast<int>(uvcf::win::RunMainDialog(instance));
}
