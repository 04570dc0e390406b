// The Linux back-end: the exact sg_io_hdr, uvc_xu_control_query and usbdevfs_ctrltransfer
// handed to the (injected) ioctl, the result mapping, and enumeration from a fake sysfs tree.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <linux/usbdevice_fs.h>
#include <linux/uvcvideo.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../core/flasher.h"
#include "../core/protocol.h"
#include "../linux/linux_host.h"
#include "../linux/sg_drive.h"
#include "../linux/usbdevfs_flag.h"
#include "../linux/uvc_xu.h"
#include "simcam/test_support.h"

namespace uvcf::lnx {
namespace {

namespace fs = std::filesystem;

// Records every call; each ioctl is answered by `on_ioctl`.
struct FakeSys {
  std::vector<std::string> opened;
  std::vector<int> closed;
  std::vector<unsigned long> requests;
  std::vector<sg_io_hdr_t> sg;
  std::vector<std::vector<uint8_t>> sg_cdbs, sg_data;
  std::vector<uvc_xu_control_query> xu;
  std::vector<std::vector<uint8_t>> xu_data;
  std::vector<usbdevfs_ctrltransfer> ctrl;
  std::function<int(unsigned long, void *)> on_ioctl = [](unsigned long, void *) { return 0; };
  // The default answers every ioctl with success and leaves all buffers untouched; tests replace
  // it to fill replies or to set errno and fail.
  int next_fd = 40;
  // When set, each open still records its path but fails with ENOENT and -1, and no descriptor is
  // used up.
  bool open_fails = false;

  // Each lambda captures `this`, so the FakeSys must outlive the returned SysCalls and anything
  // built from it.
  SysCalls Calls() {
    SysCalls s;
    s.open = [this](const std::string &path, int) {
      opened.push_back(path);
      if (open_fails) {
        errno = ENOENT;
        return -1;
      }
      // Descriptors are handed out from 40 upward, so the first drive opened in a test is closed
      // as 40.
      return next_fd++;
    };
    s.close = [this](int fd) {
      closed.push_back(fd);
      return 0;
    };
    // Everything is recorded before `on_ioctl` runs, so the captured buffers show what was sent,
    // not what the fake writes back into them.
    s.ioctl = [this](int, unsigned long req, void *arg) {
      requests.push_back(req);
      if (req == SG_IO) {
        auto *h = static_cast<sg_io_hdr_t *>(arg);
        // The header is copied by value, but cmdp, dxferp and sbp still point at the caller's
        // storage. That is why the command block and data bytes are copied here, while the call is
        // still in progress.
        sg.push_back(*h);
        auto *cdb = static_cast<uint8_t *>(h->cmdp);
        sg_cdbs.emplace_back(cdb, cdb + h->cmd_len);
        auto *d = static_cast<uint8_t *>(h->dxferp);
        // A transfer with no data has a null dxferp; it is recorded as an empty vector instead of
        // reading dxfer_len bytes from null.
        sg_data.emplace_back(d, d + (d ? h->dxfer_len : 0));
      } else if (req == UVCIOC_CTRL_QUERY) {
        auto *q = static_cast<uvc_xu_control_query *>(arg);
        xu.push_back(*q);
        xu_data.emplace_back(q->data, q->data + q->size);
      } else if (req == USBDEVFS_CONTROL) {
        // Only the struct is kept; its data pointer is compared by address later, since the bytes
        // are not copied.
        ctrl.push_back(*static_cast<usbdevfs_ctrltransfer *>(arg));
      }
      return on_ioctl(req, arg);
    };
    return s;
  }
};

TEST(UvcfSgDrive, VendorWriteHeader) {
  FakeSys fake;
  SysCalls sys = fake.Calls();
  auto drive = OpenSgDrive(sys, "/dev/sg3");
  ASSERT_TRUE(drive);
  EXPECT_EQ(fake.opened, std::vector<std::string>{"/dev/sg3"});
  uint8_t data[24];
  // Bytes 0..23 make any reordering or short copy of the payload visible in the comparison below.
  for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i);
  ScsiCommand cmd = BuildVendorCommand(kSubLoadInfo, DataDir::kToDevice, data, 24);
  EXPECT_EQ(drive->Execute(cmd), IoResult::kOk);
  ASSERT_EQ(fake.sg.size(), 1u);
  const sg_io_hdr_t &h = fake.sg[0];
  EXPECT_EQ(h.interface_id, 'S');
  EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_DEV);
  EXPECT_EQ(h.cmd_len, 10);
  // The sense buffer holds 24 bytes, and sbp must point at one even though this fake never writes
  // sense data.
  EXPECT_EQ(h.mx_sb_len, 24);
  EXPECT_EQ(h.iovec_count, 0);
  EXPECT_EQ(h.dxfer_len, 24u);
  // The payload is passed by pointer to the caller's array, not staged through a copy.
  EXPECT_EQ(h.dxferp, data);
  EXPECT_NE(h.sbp, nullptr);
  // The vendor command's 120-second timeout reaches sg in milliseconds: 120 × 1000 = 120000.
  EXPECT_EQ(h.timeout, 120000u);
  EXPECT_EQ(h.flags, 0u);
  // The block starts with 0xE8 and the sub-command, and the length sits big-endian in the last
  // four bytes: 24 becomes 0, 0, 0, 24.
  EXPECT_EQ(fake.sg_cdbs[0], (std::vector<uint8_t>{0xE8, 5, 0, 0, 0, 0, 0, 0, 0, 24}));
  EXPECT_EQ(fake.sg_data[0], std::vector<uint8_t>(data, data + 24));
  // Destroying the drive closes its descriptor; it is the only close recorded.
  drive.reset();
  EXPECT_EQ(fake.closed, std::vector<int>{40});
}

TEST(UvcfSgDrive, InquiryAndStatusReadComeBackIntoTheBuffer) {
  FakeSys fake;
  fake.on_ioctl = [](unsigned long, void *arg) {
    auto *h = static_cast<sg_io_hdr_t *>(arg);
    auto *d = static_cast<uint8_t *>(h->dxferp);
    // Opcode 0x12 marks the INQUIRY. Any other command is treated as the status read and gets the
    // two-byte reply 0x0D, 0x00.
    if (static_cast<uint8_t *>(h->cmdp)[0] == 0x12) {
      memcpy(d + 8, "GC", 2);
      memcpy(d + 16, "UBO", 3);
    } else {
      d[0] = 0x0D;
      d[1] = 0x00;
    }
    return 0;
  };
  SysCalls sys = fake.Calls();
  auto drive = OpenSgDrive(sys, "/dev/sg0");
  uint8_t inq[36] = {};
  ASSERT_EQ(drive->Execute(BuildInquiry(inq)), IoResult::kOk);
  EXPECT_EQ(IdentifyStage(inq), kStateUboot);
  EXPECT_EQ(fake.sg[0].dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(fake.sg[0].cmd_len, 6);
  EXPECT_EQ(fake.sg[0].dxfer_len, 36u);
  // INQUIRY uses a 2-second timeout, so sg sees 2000 ms.
  EXPECT_EQ(fake.sg[0].timeout, 2000u);
  // Allocation length 0x24 is 36, the same as dxfer_len.
  EXPECT_EQ(fake.sg_cdbs[0], (std::vector<uint8_t>{0x12, 0, 0, 0, 0x24, 0}));
  // Prefilling with 0xFF means StatusOk can only pass if the reply written by the fake reached
  // this very buffer.
  uint8_t st[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(drive->Execute(BuildVendorCommand(kSubStatus, DataDir::kFromDevice, st, 4)),
            IoResult::kOk);
  EXPECT_EQ(fake.sg[1].dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_TRUE(StatusOk(st));
}

TEST(UvcfSgDrive, ResultMapping) {
  struct Case {
    int rc, err;
    unsigned char status;
    unsigned short host, driver;
    IoResult want;
  } cases[] = {
      {0, 0, 0, 0, 0, IoResult::kOk},
      {0, 0, 0x02, 0, 0x08, IoResult::kFailed},  // CHECK CONDITION with sense
      {0, 0, 0x08, 0, 0, IoResult::kFailed},     // BUSY
      {0, 0, 0, 0x01, 0, IoResult::kGone},       // DID_NO_CONNECT
      {0, 0, 0, 0x03, 0, IoResult::kFailed},     // DID_TIME_OUT
      {0, 0, 0, 0, 0x06, IoResult::kFailed},     // DRIVER_TIMEOUT
      {-1, ENODEV, 0, 0, 0, IoResult::kGone},
      {-1, ENXIO, 0, 0, 0, IoResult::kGone},
      {-1, EIO, 0, 0, 0, IoResult::kFailed},
      {-1, EINVAL, 0, 0, 0, IoResult::kFailed},
  };
  for (const Case &c : cases) {
    FakeSys fake;
    // `c` is captured by reference, so this fake must not outlive the loop iteration.
    fake.on_ioctl = [&c](unsigned long, void *arg) {
      auto *h = static_cast<sg_io_hdr_t *>(arg);
      h->status = c.status;
      // The fake fills masked_status as status shifted right by one, the sg convention, e.g. CHECK
      // CONDITION 0x02 becomes 0x01.
      h->masked_status = c.status >> 1;
      h->host_status = c.host;
      h->driver_status = c.driver;
      errno = c.err;
      return c.rc;
    };
    SysCalls sys = fake.Calls();
    auto drive = OpenSgDrive(sys, "/dev/sg0");
    uint8_t st[4];
    EXPECT_EQ(drive->Execute(BuildVendorCommand(kSubStatus, DataDir::kFromDevice, st, 4)), c.want)
        << "rc " << c.rc << " errno " << c.err << " status " << int(c.status) << " host " << c.host
        << " driver " << c.driver;
  }
  // A failed open gives no drive object at all, rather than one that fails later.
  FakeSys fake;
  fake.open_fails = true;
  SysCalls sys = fake.Calls();
  EXPECT_EQ(OpenSgDrive(sys, "/dev/sg9"), nullptr);
}

// A configuration with a VideoControl interface holding two extension units, and a vendor
// interface holding a look-alike that must not count.
std::vector<uint8_t> CameraDescriptors() {
  // An 18-byte device descriptor. Bytes 8–11 hold vendor 0x6b, 0x1d and product 0x02, 0x01, which
  // read little-endian as 1d6b and 0102, the values the fake sysfs gives the camera.
  std::vector<uint8_t> d = {18, 1, 0, 2, 0xEF, 2, 1, 64, 0x6b, 0x1d, 0x02, 0x01, 0, 1, 1, 2, 3, 1};
  auto add = [&d](std::initializer_list<uint8_t> b) { d.insert(d.end(), b); };
  add({9, 2, 0, 0, 2, 1, 0, 0x80, 250});                         // configuration
  // Interface class 0x0E with subclass 0x01 is the UVC VideoControl interface, so the extension
  // units that follow it count.
  add({9, 4, 0, 0, 1, 0x0E, 0x01, 0x00, 0});                     // VideoControl interface
  add({13, 0x24, 0x01, 0x00, 0x01, 0x50, 0, 0, 0, 0, 0, 0, 0});  // VC header
  auto xu = [&](uint8_t unit, const Guid &g) {
    std::array<uint8_t, 16> b = GuidBytes(g);
    // bLength 27 is 4 header bytes, 16 GUID bytes and the 7 bytes added below; type 0x24 with
    // subtype 0x06 marks an extension unit.
    d.push_back(27);  // 4 + GUID + controls, pins, source, size, bmControls(2), string
    d.push_back(0x24);
    d.push_back(0x06);
    d.push_back(unit);
    d.insert(d.end(), b.begin(), b.end());
    add({8, 1, 2, 2, 0xFF, 0xFF, 0});  // controls, pins, source, bmControls, iExtension
  };
  xu(3, XuGuidTable[1]);
  xu(6, XuGuidTable[4]);
  // A vendor-class (0xFF) interface begins here, so the identical-looking unit 9 after it sits
  // outside VideoControl.
  add({9, 4, 2, 0, 0, 0xFF, 0x00, 0x00, 0});  // vendor interface
  std::array<uint8_t, 16> b = GuidBytes(XuGuidTable[7]);
  d.insert(d.end(), {27, 0x24, 0x06, 9});
  d.insert(d.end(), b.begin(), b.end());
  add({8, 1, 2, 2, 0xFF, 0xFF, 0});
  return d;
}

TEST(UvcfUvcXu, UnitFoundByGuidInTheVideoControlInterface) {
  std::vector<uint8_t> d = CameraDescriptors();
  EXPECT_EQ(FindExtensionUnit(d, XuGuidTable[1]), 3);
  EXPECT_EQ(FindExtensionUnit(d, XuGuidTable[4]), 6);
  EXPECT_EQ(FindExtensionUnit(d, XuGuidTable[0]), -1);
  EXPECT_EQ(FindExtensionUnit(d, XuGuidTable[7]), -1);  // not in a VideoControl interface
  // Every proper prefix is parsed. Unit 6 may appear only once its whole descriptor is inside the
  // cut; any shorter prefix must give -1.
  for (size_t cut = 0; cut < d.size(); ++cut) {         // truncated streams never read past the end
    std::vector<uint8_t> part(d.begin(), d.begin() + static_cast<long>(cut));
    int unit = FindExtensionUnit(part, XuGuidTable[4]);
    EXPECT_TRUE(unit == -1 || unit == 6);
  }
  // The last descriptor has bLength 0. The parser must stop on it and report -1 instead of never
  // advancing.
  std::vector<uint8_t> zero_length = {9, 4, 0, 0, 1, 0x0E, 1, 0, 0, 0, 0x24, 6};
  EXPECT_EQ(FindExtensionUnit(zero_length, XuGuidTable[1]), -1);
}

TEST(UvcfUvcXu, SetCurQueryContents) {
  FakeSys fake;
  SysCalls sys = fake.Calls();
  // The descriptor 7 is given directly, so no open is recorded for this device.
  UvcXuDevice dev(sys, 7, CameraDescriptors());
  uint8_t data[8] = {};
  // The GUID lookup fails before any ioctl, so a missing unit costs no call to the camera.
  EXPECT_EQ(dev.Set(XuGuidTable[0], 4, data, 8), -1);  // no such unit: refused, nothing sent
  EXPECT_TRUE(fake.xu.empty());
  EXPECT_EQ(dev.Set(XuGuidTable[4], 4, data, 8), 0);
  ASSERT_EQ(fake.xu.size(), 1u);
  EXPECT_EQ(fake.requests.back(), static_cast<unsigned long>(UVCIOC_CTRL_QUERY));
  EXPECT_EQ(fake.xu[0].unit, 6);
  EXPECT_EQ(fake.xu[0].selector, 4);
  EXPECT_EQ(fake.xu[0].query, UVC_SET_CUR);
  EXPECT_EQ(fake.xu[0].size, 8);
  EXPECT_EQ(fake.xu_data[0], std::vector<uint8_t>(8, 0));
  fake.on_ioctl = [](unsigned long, void *) {
    errno = EIO;
    return -1;
  };
  // A failing ioctl still carries the unit found for row 1, which is 3; the error shows up as a
  // negative return.
  EXPECT_LT(dev.Set(XuGuidTable[1], 4, data, 8), 0);  // the camera refused
  EXPECT_EQ(fake.xu.back().unit, 3);
}

TEST(UvcfUsbDevfs, StringDescriptorRequest) {
  FakeSys fake;
  fake.on_ioctl = [](unsigned long, void *arg) {
    auto *t = static_cast<usbdevfs_ctrltransfer *>(arg);
    auto *d = static_cast<uint8_t *>(t->data);
    // bLength 28 is 2 header bytes plus the 26 text bytes copied next, and the ioctl returns 28 as
    // the transferred count.
    d[0] = 28;
    d[1] = 3;
    memcpy(d + 2, "Set UFU Firmware Update OK", 26);
    return 28;
  };
  SysCalls sys = fake.Calls();
  uint8_t desc[255];
  uint32_t got = 0;
  ASSERT_EQ(GetStringDescriptorFF(sys, "/dev/bus/usb/001/005", desc, sizeof desc, &got),
            IoResult::kOk);
  EXPECT_EQ(fake.opened, std::vector<std::string>{"/dev/bus/usb/001/005"});
  ASSERT_EQ(fake.ctrl.size(), 1u);
  const usbdevfs_ctrltransfer &t = fake.ctrl[0];
  // 0x80 with request 6 is a standard device-to-host GET_DESCRIPTOR.
  EXPECT_EQ(t.bRequestType, 0x80);
  EXPECT_EQ(t.bRequest, 6);
  // The high byte 0x03 selects a string descriptor and the low byte 0xFF the string index.
  EXPECT_EQ(t.wValue, 0x03FF);
  EXPECT_EQ(t.wIndex, 0);
  EXPECT_EQ(t.wLength, 255);
  EXPECT_EQ(t.timeout, 5000u);
  EXPECT_EQ(t.data, desc);
  EXPECT_EQ(got, 28u);
  EXPECT_TRUE(CheckUpdateFlagReply(desc, got));
  // The usbfs node is opened and closed within the one call.
  EXPECT_EQ(fake.closed.size(), 1u);
  fake.on_ioctl = [](unsigned long, void *) {
    errno = ENODEV;
    return -1;
  };
  EXPECT_EQ(GetStringDescriptorFF(sys, "/dev/bus/usb/001/005", desc, sizeof desc, &got),
            IoResult::kGone);
  // When the device is gone, the reported count is reset to 0 rather than keeping the 28 from the
  // earlier success.
  EXPECT_EQ(got, 0u);
}

// A fake sysfs: two SCSI generic nodes, a camera with two video nodes, a hub with the camera.
class UvcfFakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so `tmpl` then names the directory it created.
    char tmpl[] = "/tmp/uvcf_sysfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Both the sys and dev trees live under the temp root, so expected device paths are built from
    // roots_.dev.
    roots_.sys = root_ + "/sys";
    roots_.dev = root_ + "/dev";
  }
  void TearDown() override { fs::remove_all(root_); }
  void Put(const std::string &rel, const std::string &text) {
    fs::path p = roots_.sys + "/" + rel;
    fs::create_directories(p.parent_path());
    // Binary mode writes the raw descriptor bytes unchanged.
    std::ofstream(p, std::ios::binary) << text;
  }
  void Dir(const std::string &rel) { fs::create_directories(roots_.sys + "/" + rel); }
  // Builds root hub usb1 with 2 ports, and hub 1-1 (class 09) with 3 ports. Camera 1-1.2 sits on
  // that hub's port 2 as bus 1, device 5, which maps to bus/usb/001/005 under the dev root.
  void Camera() {
    const std::string usb = "devices/pci0000:00/usb1";
    Put(usb + "/maxchild", "2\n");
    Put(usb + "/1-1/bDeviceClass", "09\n");
    Put(usb + "/1-1/maxchild", "3\n");
    Put(usb + "/1-1/busnum", "1\n");
    Put(usb + "/1-1/devnum", "2\n");
    const std::string cam = usb + "/1-1/1-1.2";
    Put(cam + "/idVendor", "1d6b\n");
    Put(cam + "/idProduct", "0102\n");
    Put(cam + "/product", "PTZ Camera\n");
    Put(cam + "/bDeviceClass", "ef\n");
    Put(cam + "/busnum", "1\n");
    Put(cam + "/devnum", "5\n");
    std::vector<uint8_t> d = CameraDescriptors();
    Put(cam + "/descriptors", std::string(d.begin(), d.end()));
    Put(cam + "/1-1.2:1.0/bInterfaceNumber", "00\n");
    Dir("bus/usb/devices");
    for (const char *n : {"usb1", "1-1", "1-1.2"}) {
      // Targets resolve as usb1 → usb, 1-1 → usb/1-1, and 1-1.2 → usb/1-1/1-1.2.
      std::string target = roots_.sys + "/" + usb + (std::string(n) == "usb1" ? "" : "/1-1");
      if (std::string(n) == "1-1.2") target += "/1-1.2";
      fs::create_directory_symlink(target, roots_.sys + "/bus/usb/devices/" + n);
    }
    // Both video nodes link to the same interface 1-1.2:1.0; only index 0 is meant to be listed.
    for (int i = 0; i < 2; ++i) {
      std::string v = "class/video4linux/video" + std::to_string(i);
      Put(v + "/index", std::to_string(i) + "\n");
      fs::create_directory_symlink(roots_.sys + "/" + cam + "/1-1.2:1.0",
                                   roots_.sys + "/" + v + "/device");
    }
  }
  std::string root_;
  SysfsRoots roots_;
};

TEST_F(UvcfFakeSysfs, DriveNodesInNumberOrderWithBlockFallback) {
  // With neither class/scsi_generic nor block present, no drive nodes are listed.
  EXPECT_TRUE(ListDriveNodes(roots_).empty());
  // The block fallback keeps only sd nodes in name order, dropping loop0.
  Dir("block/sdb");
  Dir("block/sda");
  Dir("block/loop0");
  EXPECT_EQ(ListDriveNodes(roots_),
            (std::vector<std::string>{roots_.dev + "/sda", roots_.dev + "/sdb"}));
  // Once scsi_generic nodes exist they replace the block list and sort by number, so sg10 comes
  // after sg2.
  for (const char *n : {"sg10", "sg2", "sg0", "sg1"}) Dir(std::string("class/scsi_generic/") + n);
  EXPECT_EQ(ListDriveNodes(roots_),
            (std::vector<std::string>{roots_.dev + "/sg0", roots_.dev + "/sg1", roots_.dev + "/sg2",
                                      roots_.dev + "/sg10"}));
}

TEST_F(UvcfFakeSysfs, VideoDevicesAndTree) {
  Camera();
  std::vector<VideoDevice> v = ListVideo(roots_);
  ASSERT_EQ(v.size(), 1u);  // the metadata node (index 1) is left out
  // The display name joins the vendor, product and interface number from sysfs with the node path
  // under the dev root.
  EXPECT_EQ(v[0].display_name, "usb#vid_1d6b&pid_0102&mi_00#" + roots_.dev + "/video0");
  EXPECT_TRUE(IsDownloadCamera(v[0].display_name));
  EXPECT_EQ(NodeOfDisplayName(v[0].display_name), roots_.dev + "/video0");

  UsbTreeNode root;
  BuildUsbTree(roots_, root);
  EXPECT_EQ(root.text, "Device Tree");
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].text, kTreeControllerText);
  const UsbTreeNode &hub = root.children[0].children.at(0);
  EXPECT_EQ(hub.text, "RootHub");
  ASSERT_EQ(hub.children.size(), 2u);
  EXPECT_EQ(hub.children[0].text, "[Port1]  :  ExternelHub");
  // The root hub's second port is empty, so its label carries no device text.
  EXPECT_EQ(hub.children[1].text, "[Port2] ");
  const UsbTreeNode &ext = hub.children[0];
  ASSERT_EQ(ext.children.size(), 3u);
  EXPECT_EQ(ext.children[1].text, "[Port2]  :  PTZ Camera");
  EXPECT_TRUE(ext.children[1].has_record);
  EXPECT_EQ(ext.children[1].record.driver_key, "1-1.2");
  EXPECT_EQ(ext.children[1].port.hub_path, "1-1");
  EXPECT_EQ(ext.children[1].port.port, 2);
  // The usbfs path is built from busnum 1 and devnum 5, each zero-padded to three digits.
  EXPECT_EQ(ext.children[1].port.device_path, roots_.dev + "/bus/usb/001/005");
}

TEST_F(UvcfFakeSysfs, HostSwitchesTheCameraThroughTheFoundUnit) {
  Camera();
  FakeSys fake;
  fake.on_ioctl = [](unsigned long req, void *) {
    if (req == UVCIOC_CTRL_QUERY) {
      // EPIPE on the control query lets the test read which unit was addressed while Set still
      // reports failure.
      errno = EPIPE;  // the unit exists but the camera stalls the request
      return -1;
    }
    return 0;
  };
  LinuxHost host(fake.Calls(), roots_);
  std::vector<std::string> names = host.ListVideoDevices();
  ASSERT_EQ(names.size(), 1u);
  auto xu = host.OpenXuDevice(names[0]);
  ASSERT_TRUE(xu);
  EXPECT_EQ(fake.opened.back(), roots_.dev + "/video0");
  uint8_t data[8] = {};
  EXPECT_LT(xu->Set(XuGuidTable[1], 4, data, 8), 0);
  EXPECT_EQ(fake.xu.at(0).unit, 3);
  // A name whose node is not among the listed devices is refused without returning a device.
  EXPECT_EQ(host.OpenXuDevice("usb#vid_1d6b&pid_0102&mi_00#/dev/video7"), nullptr);
}

TEST_F(UvcfFakeSysfs, FlasherScansDrivesThroughTheHost) {
  for (const char *n : {"sg0", "sg1"}) Dir(std::string("class/scsi_generic/") + n);
  FakeSys fake;
  int inquiries = 0;
  fake.on_ioctl = [&inquiries](unsigned long, void *arg) {
    auto *h = static_cast<sg_io_hdr_t *>(arg);
    auto *d = static_cast<uint8_t *>(h->dxferp);
    // Only the second INQUIRY, on sg1, answers GC/UPD; sg0 stays all zeros and is not a download
    // drive.
    if (static_cast<uint8_t *>(h->cmdp)[0] == 0x12 && inquiries++ == 1) {
      memcpy(d + 8, "GC", 2);
      memcpy(d + 16, "UPD", 3);
    }
    return 0;
  };
  LinuxHost host(fake.Calls(), roots_);
  SteadyClock clock;
  sim::LogCapture sink;
  Logger log(&sink);
  sim::MemFiles files;
  Flasher f(host, clock, log, files, nullptr);
  bool found = false;
  EXPECT_EQ(f.ScanDownloadDrives(&found), kStateUpdater);
  EXPECT_TRUE(found);
  EXPECT_EQ(fake.opened, (std::vector<std::string>{roots_.dev + "/sg0", roots_.dev + "/sg1"}));
  // sg0 is closed after the failed match, while sg1's descriptor stays open for the flasher.
  EXPECT_EQ(fake.closed.size(), 1u);  // the non-camera drive is closed, the camera's kept
  EXPECT_TRUE(sink.Has("device state: Updater\n"));
}

}  // namespace
}  // namespace uvcf::lnx
