/*
 * Builds the USB topology shown in the tree dialog and reads the update-flag string descriptor
 * from a hub port. BuildWindowsUsbTree first lists hub and device interfaces with their driver
 * keys. It then walks each host controller's root hub port by port, recursing into child hubs to a
 * bounded depth. Each port node records its hub path and port number, and device nodes take the
 * listed record whose driver key matches. HubStringDescriptorFF later uses such a hub path and
 * port to send the descriptor request through the hub.
 */
#include "usb_tree.h"

#include <initguid.h>
// initguid.h first: the interface class GUIDs are defined here
#include <windows.h>
// windows.h before the device headers
#include <winioctl.h>
// winioctl.h before the USB headers
#include <setupapi.h>
#include <usbioctl.h>
#include <usbiodef.h>
#include <wchar.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "../core/protocol.h"
#include "scsi_passthrough.h"
#include "utf.h"

namespace uvcf::win {

namespace {

// Root hubs are walked at depth 0; hubs found below depth 8 still get a node but are not opened.
constexpr int kMaxHubDepth = 8;
// Leaves room for 32 pipe entries after the connection structures.
constexpr size_t kMaxPipes = 32;

std::vector<UsbDeviceRecord> ListRecords(const GUID &cls) {
  std::vector<UsbDeviceRecord> out;
  HDEVINFO set =
      SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return out;
  SP_DEVICE_INTERFACE_DATA ifd{};
  ifd.cbSize = sizeof ifd;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &ifd); ++i) {
    DWORD need = 0;
    // The first call only asks for the detail size, which it reports in need.
    SetupDiGetDeviceInterfaceDetailW(set, &ifd, nullptr, 0, &need, nullptr);
    if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<unsigned char> buf(need);
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buf.data());
    // cbSize is the fixed structure size, not the allocated length.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &ifd, detail, need, nullptr, &dev)) continue;
    UsbDeviceRecord r;
    r.interface_path = Utf8(detail->DevicePath);
    wchar_t text[512];
    if (SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_DEVICEDESC, nullptr,
                                          reinterpret_cast<PBYTE>(text), sizeof text - 2,
                                          nullptr)) {
      text[511] = 0;
      r.description = Utf8(text);
    }
    if (SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_DRIVER, nullptr,
                                          reinterpret_cast<PBYTE>(text), sizeof text - 2,
                                          nullptr)) {
      text[511] = 0;
      r.driver_key = Utf8(text);
    }
    // A record is kept even when a property read fails, leaving that field empty.
    out.push_back(r);
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

HANDLE OpenForWrite(const std::wstring &path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// Requests whose answer is a header with ActualLength and a UTF-16 name after `name_offset`.
std::wstring NameRequest(HANDLE h, DWORD ioctl, ULONG connection, size_t name_offset) {
  // Room for the header plus 256 UTF-16 characters. The port number goes at offset 0, where these
  // request structures start with ConnectionIndex; the root-hub request passes 0 and leaves it
  // zero.
  std::vector<unsigned char> buf(name_offset + 2 * 256, 0);
  if (connection != 0) memcpy(buf.data(), &connection, sizeof connection);
  DWORD returned = 0;
  if (!DeviceIoControl(h, ioctl, buf.data(), static_cast<DWORD>(buf.size()), buf.data(),
                       static_cast<DWORD>(buf.size()), &returned, nullptr))
    return {};
  // Example: for the driver-key request the name starts at offset 8, so 30 returned bytes give (30
  // - 8) / 2 = 11 characters, and popping the trailing NUL leaves 10.
  size_t chars = returned > name_offset ? (returned - name_offset) / 2 : 0;
  std::wstring name(reinterpret_cast<const wchar_t *>(buf.data() + name_offset), chars);
  while (!name.empty() && name.back() == L'\0') name.pop_back();
  return name;
}

const UsbDeviceRecord *Find(const std::vector<UsbDeviceRecord> &list, const std::string &key) {
  for (const UsbDeviceRecord &r : list)
    if (_wcsicmp(Wide(r.driver_key).c_str(), Wide(key).c_str()) == 0) return &r;
  return nullptr;
}

struct Lists {
  std::vector<UsbDeviceRecord> hubs, devices;
};

void WalkHub(const Lists &lists, const std::string &hub_path, UsbTreeNode &parent, int depth) {
  HANDLE hub = OpenForWrite(Wide(hub_path));
  if (hub == INVALID_HANDLE_VALUE) return;
  USB_NODE_INFORMATION info{};
  DWORD returned = 0;
  int ports = 0;
  // If the hub information request fails, ports stays 0 and the hub node gets no children.
  if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info,
                      &returned, nullptr))
    ports = info.u.HubInformation.HubDescriptor.bNumberOfPorts;
  for (int port = 1; port <= ports; ++port) {
    const size_t size =
        sizeof(USB_NODE_CONNECTION_INFORMATION_EX) + kMaxPipes * sizeof(USB_PIPE_INFO);
    std::vector<unsigned char> buf(size, 0);
    auto *ex = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX *>(buf.data());
    ex->ConnectionIndex = static_cast<ULONG>(port);
    int status = 0;
    bool is_hub = false;
    // The extended request is tried first, then the older one; a port where both fail is left out
    // of the tree.
    if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, ex,
                        static_cast<DWORD>(size), ex, static_cast<DWORD>(size), &returned,
                        nullptr)) {
      status = ex->ConnectionStatus;
      is_hub = ex->DeviceIsHub != 0;
    } else {
      std::vector<unsigned char> buf2(
          sizeof(USB_NODE_CONNECTION_INFORMATION) + kMaxPipes * sizeof(USB_PIPE_INFO), 0);
      auto *ci = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION *>(buf2.data());
      ci->ConnectionIndex = static_cast<ULONG>(port);
      if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, ci,
                           static_cast<DWORD>(buf2.size()), ci, static_cast<DWORD>(buf2.size()),
                           &returned, nullptr))
        continue;
      status = ci->ConnectionStatus;
      is_hub = ci->DeviceIsHub != 0;
    }
    std::string key;
    const UsbDeviceRecord *rec = nullptr;
    if (status != NoDeviceConnected) {
      key = Utf8(NameRequest(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME,
                             static_cast<ULONG>(port),
                             offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName)));
      // A connected hub is matched against the hub list and anything else against the device list;
      // no match leaves rec null.
      rec = Find(is_hub ? lists.hubs : lists.devices, key);
    }
    UsbTreeNode item;
    item.port.hub_path = hub_path;
    item.port.port = port;
    // Only a connected hub is recursed into. Empty ports and devices are labelled by
    // DevicePortText, and only a matched device carries a record.
    if (is_hub && status != NoDeviceConnected) {
      item.text = HubPortText(port, status);
      std::wstring name =
          NameRequest(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, static_cast<ULONG>(port),
                      offsetof(USB_NODE_CONNECTION_NAME, NodeName));
      // The recursion stops on an empty name or at the depth limit, leaving that hub node
      // childless.
      if (!name.empty() && depth < kMaxHubDepth)
        WalkHub(lists, "\\\\.\\" + Utf8(name), item, depth + 1);
    } else {
      item.text = DevicePortText(port, status, rec);
      if (rec != nullptr) {
        item.has_record = true;
        item.record = *rec;
      }
    }
    // The node is copied into its parent after its whole subtree has been built.
    parent.children.push_back(item);
  }
  CloseHandle(hub);
}

}  // namespace

IoResult BuildWindowsUsbTree(UsbTreeNode &root) {
  // Resetting root keeps repeated rebuilds from adding to the previous tree.
  root = UsbTreeNode{};
  root.text = kTreeRootText;
  Lists lists;
  lists.hubs = ListRecords(GUID_DEVINTERFACE_USB_HUB);
  lists.devices = ListRecords(GUID_DEVINTERFACE_USB_DEVICE);
  for (const UsbDeviceRecord &hc : ListRecords(GUID_DEVINTERFACE_USB_HOST_CONTROLLER)) {
    HANDLE h = OpenForWrite(Wide(hc.interface_path));
    if (h == INVALID_HANDLE_VALUE) continue;
    UsbTreeNode ctrl;
    ctrl.text = kTreeControllerText;
    std::wstring name =
        NameRequest(h, IOCTL_USB_GET_ROOT_HUB_NAME, 0, offsetof(USB_ROOT_HUB_NAME, RootHubName));
    // The controller handle is needed only for the root-hub name and is closed before the walk.
    CloseHandle(h);
    UsbTreeNode hub;
    hub.text = kTreeRootHubText;
    // A controller whose root-hub name cannot be read still shows an empty root-hub node.
    if (!name.empty()) WalkHub(lists, "\\\\.\\" + Utf8(name), hub, 0);
    ctrl.children.push_back(hub);
    root.children.push_back(ctrl);
  }
  // Returns kOk even when no controller could be opened; the tree then holds only the root.
  return IoResult::kOk;
}

IoResult HubStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                               uint32_t *got) {
  *got = 0;
  // The Data field follows the 4-byte ConnectionIndex and the 8-byte setup packet.
  constexpr size_t kHeader = offsetof(USB_DESCRIPTOR_REQUEST, Data);
  static_assert(kHeader == 12, "ConnectionIndex and the setup packet");
  unsigned char block[kHeader + kUpdateFlagLength];  // 267 bytes
  memset(block, 0, sizeof block);
  auto *req = reinterpret_cast<USB_DESCRIPTOR_REQUEST *>(block);
  req->ConnectionIndex = static_cast<ULONG>(port.port);
  req->SetupPacket.wValue = kUpdateFlagValue;
  req->SetupPacket.wIndex = 0;
  req->SetupPacket.wLength = kUpdateFlagLength;
  HANDLE hub = OpenForWrite(Wide(port.hub_path));
  if (hub == INVALID_HANDLE_VALUE)
    return IsGoneError(GetLastError()) ? IoResult::kGone : IoResult::kFailed;
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, block, sizeof block,
                            block, sizeof block, &returned, nullptr);
  // The error code is saved before CloseHandle, which could overwrite it.
  DWORD err = GetLastError();
  CloseHandle(hub);
  if (!ok) return IsGoneError(err) ? IoResult::kGone : IoResult::kFailed;
  // returned includes the 12-byte header. For example, 52 bytes returned give n = 40, which is
  // then clamped to capacity.
  uint32_t n = returned > kHeader ? static_cast<uint32_t>(returned - kHeader) : 0;
  if (n > capacity) n = capacity;
  memcpy(desc, block + kHeader, n);
  *got = n;
  return IoResult::kOk;
}

}  // namespace uvcf::win
