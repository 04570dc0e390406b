// What the dialogs share: the back-end, the flasher, the log into the main dialog, and the
// window messages between the dialogs and the worker thread.
#pragma once

#include <windows.h>

#include <string>

#include "../core/flasher.h"
#include "../core/log.h"
#include "../core/stdfiles.h"
#include "win_host.h"

namespace uvcf::win {

// Sent by the tree dialog to the main dialog: WPARAM 0, LPARAM 1 when the chosen camera
// confirmed the update flag, otherwise 0.
constexpr UINT WM_CHILD_MESSAGE = WM_USER + 2;
static_assert(WM_CHILD_MESSAGE == 1026);
constexpr UINT WM_APP_LOG = WM_APP + 1;       // LPARAM: new std::wstring, the text to append
constexpr UINT WM_APP_DONE = WM_APP + 2;      // LPARAM: new UpgradeReport from the worker
constexpr UINT WM_APP_PROGRESS = WM_APP + 3;  // WPARAM: bytes sent, LPARAM: bytes in all

// LogMessage into the main dialog: "\r\n", the local time "%H:%M:%S " and the text. Callable
// from any thread: the text is posted to the dialog, which appends it while its log exists and
// is enabled.
class DialogLog : public LogSink {
 public:
  void Message(const char *text) override;
  HWND dialog = nullptr;
};

class DialogProgress : public ProgressSink {
 public:
  void Transfer(uint32_t sent, uint32_t total) override {
    if (dialog != nullptr) PostMessageW(dialog, WM_APP_PROGRESS, sent, static_cast<LPARAM>(total));
  }
  HWND dialog = nullptr;
};

struct AppState {
  HINSTANCE instance = nullptr;
  WinHost host;
  TickClock clock;
  StdFileSystem files;
  DialogLog log_sink;
  DialogProgress progress;
  Logger log{&log_sink};
  Flasher flasher{host, clock, log, files, &progress};
  HWND main = nullptr;
  HWND tree = nullptr;  // the one open tree dialog
};

AppState &App();

// Main dialog (modal) and tree dialog (modeless, owned by the main dialog).
INT_PTR RunMainDialog(HINSTANCE instance);
HWND CreateTreeDialog(HWND owner);
void DestroyTreeDialog(HWND tree);

}  // namespace uvcf::win
