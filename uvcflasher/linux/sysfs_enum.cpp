/*
 * Enumerates Linux devices from sysfs under configurable roots. ListDriveNodes yields SCSI nodes,
 * and ListVideo pairs each capture node with its USB device under a "usb#vid_..&pid_..&mi_..#node"
 * name that NodeOfDisplayName takes apart again. BuildUsbTree walks each root hub's ports into
 * UsbTreeNode items. Missing or unreadable attributes read as empty strings or -1 rather than
 * stopping the walk.
 */
#include "sysfs_enum.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../core/protocol.h"

namespace uvcf::lnx {

namespace fs = std::filesystem;

// Keeps only the first line, with trailing CR, LF and spaces removed; an unreadable or empty file
// gives an empty string.
std::string ReadSysfsLine(const std::string &path) {
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

std::vector<uint8_t> ReadSysfsBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {

// Names of `dir` that start with `prefix`, ordered by the number after the prefix (or by name).
std::vector<std::string> Entries(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
  }
  // Shorter names sort first, so under one prefix "sg10" follows "sg9" and the order is numeric.
  std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
  return names;
}

// -1 stands for a missing, empty or non-numeric attribute.
int ReadInt(const std::string &path, int base) {
  std::string s = ReadSysfsLine(path);
  if (s.empty()) return -1;
  try {
    return std::stoi(s, nullptr, base);
  } catch (...) {
    return -1;
  }
}

}  // namespace

std::vector<std::string> ListDriveNodes(const SysfsRoots &r) {
  std::vector<std::string> nodes;
  for (const std::string &n : Entries(r.sys + "/class/scsi_generic", "sg"))
    nodes.push_back(r.dev + "/" + n);
  // Block nodes are a fallback, used only when no SCSI generic node exists.
  if (!nodes.empty()) return nodes;
  for (const std::string &n : Entries(r.sys + "/block", "sd")) nodes.push_back(r.dev + "/" + n);
  return nodes;
}

std::vector<VideoDevice> ListVideo(const SysfsRoots &r) {
  std::vector<VideoDevice> out;
  const std::string cls = r.sys + "/class/video4linux";
  for (const std::string &n : Entries(cls, "video")) {
    const std::string base = cls + "/" + n;
    // A missing index reads as -1, so such a node is kept.
    if (ReadInt(base + "/index", 10) > 0) continue;  // metadata node of the same function
    std::error_code ec;
    // The device link resolves to the USB interface directory, whose parent is the USB device with
    // idVendor and idProduct.
    fs::path intf = fs::canonical(base + "/device", ec);
    if (ec) continue;
    fs::path usb = intf.parent_path();
    std::string vid = ReadSysfsLine(usb.string() + "/idVendor");
    std::string pid = ReadSysfsLine(usb.string() + "/idProduct");
    std::string mi = ReadSysfsLine(intf.string() + "/bInterfaceNumber");
    if (vid.empty() || pid.empty()) continue;
    if (mi.empty()) mi = "00";
    VideoDevice v;
    v.node = r.dev + "/" + n;
    // Example: vendor 1d6b, product 0102, interface 00 on /dev/video0 gives
    // "usb#vid_1d6b&pid_0102&mi_00#/dev/video0".
    v.display_name = "usb#vid_" + vid + "&pid_" + pid + "&mi_" + mi + "#" + v.node;
    v.usb_device = usb.string();
    out.push_back(v);
  }
  return out;
}

// Returns everything after the last '#', which ListVideo made the device node; a name without '#'
// gives an empty string.
std::string NodeOfDisplayName(const std::string &name) {
  size_t at = name.rfind('#');
  return at == std::string::npos ? std::string() : name.substr(at + 1);
}

namespace {

// Children are named by appending the port to the hub's prefix: under "usb1" the prefix is "1-",
// port 2 is "1-2", and its children start "1-2.". Ports with no directory become text-only items,
// and depth 8 stops the descent.
void WalkHub(const SysfsRoots &r, const std::string &hub_name, const std::string &child_prefix,
             UsbTreeNode &parent, int depth) {
  const std::string devices = r.sys + "/bus/usb/devices/";
  // A hub whose maxchild can't be read gives -1 and so no ports.
  int ports = ReadInt(devices + hub_name + "/maxchild", 10);
  for (int port = 1; port <= ports && depth < 8; ++port) {
    const std::string name = child_prefix + std::to_string(port);
    const std::string dir = devices + name;
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
      UsbTreeNode empty;
      empty.text = DevicePortText(port, 0, nullptr);
      parent.children.push_back(empty);
      continue;
    }
    UsbTreeNode item;
    item.port.hub_path = hub_name;
    item.port.port = port;
    int bus = ReadInt(dir + "/busnum", 10);
    int dev = ReadInt(dir + "/devnum", 10);
    char node[64];
    // The usbdevfs node /bus/usb/BBB/DDD under the dev root; unreadable numbers become 000.
    snprintf(node, sizeof node, "/bus/usb/%03d/%03d", bus < 0 ? 0 : bus, dev < 0 ? 0 : dev);
    item.port.device_path = r.dev + node;
    // Class 09 is the USB hub class: hubs get no record and are walked recursively.
    if (ReadSysfsLine(dir + "/bDeviceClass") == "09") {
      item.text = HubPortText(port, 1);
      WalkHub(r, name, name + ".", item, depth + 1);
    } else {
      item.has_record = true;
      std::string product = ReadSysfsLine(dir + "/product");
      if (product.empty())
        product = "USB Device " + ReadSysfsLine(dir + "/idVendor") + ":" +
                  ReadSysfsLine(dir + "/idProduct");
      item.record = {product, name, item.port.device_path};
      item.text = DevicePortText(port, 1, &item.record);
    }
    parent.children.push_back(item);
  }
}

}  // namespace

void BuildUsbTree(const SysfsRoots &r, UsbTreeNode &root) {
  root = UsbTreeNode{};
  root.text = kTreeRootText;
  // substr(3) drops "usb", so root hub "usb1" gives the child prefix "1-"; each controller item
  // holds one RootHub item whose children are its ports.
  for (const std::string &bus : Entries(r.sys + "/bus/usb/devices", "usb")) {
    UsbTreeNode ctrl;
    ctrl.text = kTreeControllerText;
    UsbTreeNode hub;
    hub.text = kTreeRootHubText;
    WalkHub(r, bus, bus.substr(3) + "-", hub, 0);
    ctrl.children.push_back(hub);
    root.children.push_back(ctrl);
  }
}

}  // namespace uvcf::lnx
