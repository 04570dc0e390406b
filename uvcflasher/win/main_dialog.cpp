// The main dialog: "Upgrade Firmware", the log, the about box, and the hand-over to the tree
// dialog. Every wait for the camera runs on a worker thread; the dialog stays responsive.
#include <windows.h>
// windows.h first
#include <objbase.h>

#include <ctime>

#include "app_state.h"
#include "resource.h"
#include "utf.h"

namespace uvcf::win {

namespace {

enum class JobKind { kUpgrade, kChildMessage };
// Allocated on the heap for each worker thread, which deletes it. confirmed carries the tree
// dialog's LPARAM (1 when the camera confirmed the update flag); a kUpgrade job ignores it.
struct Job {
  JobKind kind;
  int confirmed;
};

// Runs one flasher call on its own thread with COM initialised multithreaded. It then posts the
// report to the main dialog, which owns and deletes it on WM_APP_DONE. If the post fails, the
// report is deleted here instead.
DWORD WINAPI Worker(LPVOID param) {
  Job *job = static_cast<Job *>(param);
  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  AppState &app = App();
  auto *report = new UpgradeReport(job->kind == JobKind::kUpgrade
                                       ? app.flasher.Upgrade()
                                       : app.flasher.OnChildMessage(job->confirmed));
  // SUCCEEDED also covers S_FALSE, so each successful CoInitializeEx on this thread is balanced.
  if (SUCCEEDED(com)) CoUninitialize();
  delete job;
  if (!PostMessageW(app.main, WM_APP_DONE, 0, reinterpret_cast<LPARAM>(report))) delete report;
  return 0;
}

void StartWorker(JobKind kind, int confirmed) {
  Job *job = new Job{kind, confirmed};
  HANDLE t = CreateThread(nullptr, 0, Worker, job, 0, nullptr);
  if (t == nullptr) {
    delete job;
    App().log.LogMessage("Starting the upgrade thread failed\n");
    return;
  }
  // The thread runs detached; closing its handle does not stop it.
  CloseHandle(t);
}

void AppendLog(HWND dlg, const std::wstring &text) {
  HWND edit = GetDlgItem(dlg, IDC_LOG);
  // Text arriving while the control is missing or disabled is dropped, not queued.
  if (edit == nullptr || !IsWindowEnabled(edit)) return;
  int end = GetWindowTextLengthW(edit);
  // An empty selection at the end makes EM_REPLACESEL append rather than overwrite what the user
  // selected.
  SendMessageW(edit, EM_SETSEL, end, end);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // Scrolling by the whole line count brings the last line into view.
  SendMessageW(edit, EM_LINESCROLL, 0, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
}

void OnDone(HWND dlg, UpgradeReport *report) {
  switch (report->result) {
    case UpgradeResult::kDone:
      MessageBoxW(dlg, Wide(kUpgradeDoneText).c_str(), L"UvcFlasher", MB_OK);
      break;
    case UpgradeResult::kFailed:
      MessageBoxW(dlg, Wide(report->text).c_str(), L"UvcFlasher", MB_OK | MB_ICONERROR);
      break;
    case UpgradeResult::kNeedTree:
      // Only one tree dialog exists at a time; a kNeedTree report while one is open does nothing.
      if (App().tree == nullptr) App().tree = CreateTreeDialog(dlg);
      break;
    case UpgradeResult::kNotStarted:
    case UpgradeResult::kBusy:
      break;
  }
  // The progress line is cleared whatever the result, kBusy and kNotStarted included.
  SetDlgItemTextW(dlg, IDC_PROGRESS_TEXT, L"");
}

INT_PTR CALLBACK AboutProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(dlg, IDC_ABOUT_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_APPLICATION)), 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK MainProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  AppState &app = App();
  switch (msg) {
    case WM_INITDIALOG: {
      app.main = dlg;
      app.log_sink.dialog = dlg;
      app.progress.dialog = dlg;
      if (HMENU sys = GetSystemMenu(dlg, FALSE)) {
        wchar_t about[64];
        if (LoadStringW(app.instance, IDS_ABOUTBOX, about, 64) > 0) {
          AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
          AppendMenuW(sys, MF_STRING, IDM_ABOUTBOX, about);
        }
      }
      HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
      SendMessageW(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageW(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      return TRUE;
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command code, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == IDM_ABOUTBOX) {
        DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), dlg, AboutProc, 0);
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_UPGRADE_FIRMWARE) {
        // Only one worker runs an upgrade at a time; a second click only logs.
        if (app.flasher.busy()) {
          app.log.LogMessage("An upgrade is already running.\n");
        } else {
          StartWorker(JobKind::kUpgrade, 0);
        }
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        // The dialog cannot close while the flasher is busy, because the worker posts its report
        // to this window.
        if (app.flasher.busy()) {
          app.log.LogMessage("An upgrade is running; close when it has ended.\n");
          return TRUE;
        }
        if (app.tree != nullptr) DestroyTreeDialog(app.tree);
        app.tree = nullptr;
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      break;
    case WM_CHILD_MESSAGE:
      // The waits for the drive and the update run on the worker; the tree dialog goes now.
      StartWorker(JobKind::kChildMessage, static_cast<int>(lp));
      if (app.tree != nullptr) DestroyTreeDialog(app.tree);
      app.tree = nullptr;
      return TRUE;
    case WM_APP_LOG: {
      // The string was allocated by DialogLog::Message; once the message is handled it is owned
      // and freed here.
      auto *text = reinterpret_cast<std::wstring *>(lp);
      AppendLog(dlg, *text);
      delete text;
      return TRUE;
    }
    case WM_APP_PROGRESS: {
      wchar_t line[96];
      const unsigned total = static_cast<unsigned>(lp);
      const unsigned sent = static_cast<unsigned>(wp);
      // Example: 3000 of 12000 bytes gives 25. The 64-bit product keeps sent*100 from wrapping
      // past 42,949,672 bytes, and a zero total shows 100%.
      const unsigned percent =
          total == 0 ? 100u
                     : static_cast<unsigned>(static_cast<unsigned long long>(sent) * 100 / total);
      swprintf(line, 96, L"Downloading: %u%% (%u/%u bytes)", percent, sent, total);
      SetDlgItemTextW(dlg, IDC_PROGRESS_TEXT, line);
      return TRUE;
    }
    case WM_APP_DONE: {
      auto *report = reinterpret_cast<UpgradeReport *>(lp);
      OnDone(dlg, report);
      delete report;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void DialogLog::Message(const char *text) {
  if (dialog == nullptr) return;
  std::string t(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  char stamp[16] = "";
  time_t now = time(nullptr);
  struct tm tmv;
  // If local time fails, the stamp stays empty and the line carries no time.
  if (localtime_s(&tmv, &now) == 0) strftime(stamp, sizeof stamp, "%H:%M:%S ", &tmv);
  auto *line = new std::wstring(L"\r\n" + Wide(stamp) + Wide(t));
  // Posting instead of touching the control makes this callable from the worker; on a failed post
  // the string is freed here.
  if (!PostMessageW(dialog, WM_APP_LOG, 0, reinterpret_cast<LPARAM>(line))) delete line;
}

INT_PTR RunMainDialog(HINSTANCE instance) {
  App().instance = instance;
  // instance is stored before the dialog starts, because WM_INITDIALOG loads the about string from
  // it.
  return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_UVCFLASHER_DIALOG), nullptr, MainProc, 0);
}

}  // namespace uvcf::win
