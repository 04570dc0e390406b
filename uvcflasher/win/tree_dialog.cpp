// The USB tree dialog: the user picks the camera; OK sends it the update-flag request and tells
// the main dialog the result; device arrival and removal redraw the tree (and send nothing).
#include <windows.h>
// windows.h first
#include <commctrl.h>
#include <dbt.h>
#include <initguid.h>
// initguid.h before usbiodef.h
#include <usbiodef.h>

#include <memory>
#include <optional>

#include "app_state.h"
#include "resource.h"
#include "utf.h"

namespace uvcf::win {

namespace {

// Same value as DBT_DEVICEARRIVAL.
constexpr WPARAM kDeviceArrival = 0x8000;
// Same value as DBT_DEVICEREMOVECOMPLETE.
constexpr WPARAM kDeviceRemoveComplete = 0x8004;

// Per-dialog state, stored in DWLP_USER from WM_INITDIALOG until DestroyTreeDialog frees it.
struct TreeState {
  // Tree items keep pointers to these nodes in their lParam, so the items must be cleared before
  // the model is rebuilt or freed.
  UsbTreeNode model;
  // A copy of the record, so the choice stays valid even after a rebuild replaces the model.
  std::optional<UsbDeviceRecord> selected;  // SelectedDevice
  HDEVNOTIFY notify[2] = {nullptr, nullptr};
};

TreeState *State(HWND dlg) {
  return reinterpret_cast<TreeState *>(GetWindowLongPtrW(dlg, DWLP_USER));
}

HTREEITEM Insert(HWND tree, HTREEITEM parent, const UsbTreeNode &node) {
  std::wstring text = Wide(node.text);
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM;
  ins.item.pszText = text.data();
  // The pointer stays valid only until the next BuildUsbTree replaces the model.
  ins.item.lParam = reinterpret_cast<LPARAM>(&node);
  HTREEITEM item = reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  // Children are inserted depth-first in model order, and every node with children is expanded.
  for (const UsbTreeNode &child : node.children) Insert(tree, item, child);
  if (!node.children.empty())
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  return item;
}

// Rebuilds the tree from the device lists and the hubs; sends nothing to any device.
void BuildUsbTree(HWND dlg) {
  TreeState *st = State(dlg);
  HWND tree = GetDlgItem(dlg, IDC_USB_TREE);
  // All items are removed first, so the control never holds pointers into the model that the next
  // call replaces.
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  App().host.BuildUsbTree(st->model);
  Insert(tree, TVI_ROOT, st->model);
}

void Register(HWND dlg, TreeState *st) {
  const GUID *classes[2] = {&GUID_DEVINTERFACE_USB_DEVICE, &GUID_DEVINTERFACE_USB_HUB};
  for (int i = 0; i < 2; ++i) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = *classes[i];
    // A failed registration leaves null, which DestroyTreeDialog skips.
    st->notify[i] = RegisterDeviceNotificationW(dlg, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
}

void OnSelChanged(HWND dlg, const NMTREEVIEWW *nm) {
  TreeState *st = State(dlg);
  AppState &app = App();
  wchar_t text[512] = L"";
  TVITEMW item{};
  item.mask = TVIF_TEXT | TVIF_PARAM;
  item.hItem = nm->itemNew.hItem;
  item.pszText = text;
  item.cchTextMax = 512;
  // Item text longer than 511 characters is cut off in the log.
  SendMessageW(GetDlgItem(dlg, IDC_USB_TREE), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  app.log.LogMessage("Choose device: %s\n", Utf8(text).c_str());
  const auto *node = reinterpret_cast<const UsbTreeNode *>(item.lParam);
  // Root, controller and hub nodes carry no record; choosing one logs this and keeps the previous
  // selection.
  if (node == nullptr || !node->has_record) {
    app.log.LogMessage("\tDevice information is null\n");
    return;
  }
  app.log.LogMessage("\tKey: %s\n", node->record.driver_key.c_str());
  st->selected = node->record;
}

INT_PTR CALLBACK TreeProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto *st = new TreeState;
      SetWindowLongPtrW(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(st));
      SetWindowTextW(dlg, L"Choose Device");
      Register(dlg, st);
      BuildUsbTree(dlg);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto *hdr = reinterpret_cast<const NMHDR *>(lp);
      if (hdr->idFrom == IDC_USB_TREE && hdr->code == TVN_SELCHANGEDW)
        OnSelChanged(dlg, reinterpret_cast<const NMTREEVIEWW *>(lp));
      // Every notification is reported as handled, not only selection changes.
      return TRUE;
    }
    case WM_COMMAND: {
      TreeState *st = State(dlg);
      if (LOWORD(wp) == IDOK) {
        // The dialog is only hidden here; the owner destroys it while handling WM_CHILD_MESSAGE.
        ShowWindow(dlg, SW_HIDE);
        // The update-flag request goes to the chosen camera from here only.
        int confirmed = 0;
        // Runs synchronously on this dialog's thread; with nothing chosen, the owner receives 0.
        if (st->selected) confirmed = App().flasher.ConfirmSelectedDevice(st->selected->driver_key);
        st->selected.reset();
        // The send is synchronous. The owner destroys this dialog and frees st before it returns,
        // so nothing after it may touch st.
        SendMessageW(GetWindow(dlg, GW_OWNER), WM_CHILD_MESSAGE, 0, confirmed);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        ShowWindow(dlg, SW_HIDE);
        st->selected.reset();
        // Cancel also reports 0 to the owner, which destroys this dialog before the send returns.
        SendMessageW(GetWindow(dlg, GW_OWNER), WM_CHILD_MESSAGE, 0, 0);
        return TRUE;
      }
      break;
    }
    case WM_DEVICECHANGE:
      if (wp == kDeviceArrival || wp == kDeviceRemoveComplete) BuildUsbTree(dlg);
      // DWLP_MSGRESULT TRUE answers every device-change message, including queries, with TRUE.
      SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

HWND CreateTreeDialog(HWND owner) {
  // Modeless; the caller keeps the handle in App().tree and must release it with
  // DestroyTreeDialog.
  HWND dlg = CreateDialogParamW(App().instance, MAKEINTRESOURCEW(IDD_USB_TREE), owner, TreeProc, 0);
  if (dlg != nullptr) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

void DestroyTreeDialog(HWND dlg) {
  TreeState *st = State(dlg);
  if (st != nullptr) {
    // Notifications are unregistered while the window still exists, so no further WM_DEVICECHANGE
    // rebuilds arrive.
    for (HDEVNOTIFY &n : st->notify) {
      if (n != nullptr) UnregisterDeviceNotification(n);
      n = nullptr;
    }
    SendMessageW(GetDlgItem(dlg, IDC_USB_TREE), TVM_DELETEITEM, 0,
                 reinterpret_cast<LPARAM>(TVI_ROOT));
    // Once cleared, State returns null and a second call skips the cleanup.
    SetWindowLongPtrW(dlg, DWLP_USER, 0);
    delete st;
  }
  DestroyWindow(dlg);
}

}  // namespace uvcf::win
