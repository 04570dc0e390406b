// A simulated camera for the flasher's tests: in download mode it presents a drive whose stages
// (boot ROM, updater, boot loader) answer INQUIRY and the vendor commands like the camera, checks
// every command block it receives, verifies images by length and MD5 and keeps what the boot
// loader loaded in its memory; in video mode it is a video device with the extension unit. Every
// call can be made to fail, stall or lose the device. Time is a virtual clock.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../../core/types.h"

namespace uvcf::sim {

class VirtualClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
  }
  uint64_t NowMs() override { return now_; }
  uint64_t slept() const { return slept_; }

 private:
  uint64_t now_ = 0;
  uint64_t slept_ = 0;
};

// What the boot loader does with one command line.
struct BootRule {
  enum Kind { kOk, kFailTimes, kVanish } kind = kOk;
  int times = 0;  // kFailTimes: the first `times` runs fail
};

enum class Fault { kFail, kStall, kVanish };

struct VendorCall {
  uint8_t sub;
  uint32_t length;
  bool operator==(const VendorCall &o) const { return sub == o.sub && length == o.length; }
};
inline void PrintTo(const VendorCall &c, std::ostream *os) {
  *os << "{" << int(c.sub) << ", " << c.length << "}";
}

inline constexpr char kSimDrive[] = "F:";
inline constexpr char kSimOtherDisk[] = "E:";
inline constexpr char kSimCameraVideoName[] =
    "@device:pnp:\\\\?\\usb#vid_1d6b&pid_0102&mi_00#6&2f1e0c4&0&0000#"
    "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
inline constexpr char kSimCameraDriverKey[] = "{36fc9e60-c465-11cf-8056-444553540000}\\0007";
inline constexpr char kSimHubPath[] = "\\\\.\\sim_root_hub";
inline constexpr int kSimCameraPort = 2;

class SimCamera : public Host {
 public:
  explicit SimCamera(VirtualClock &clock);

  // --- configuration ---
  std::vector<uint8_t> updater_image;      // what the ROM expects as the first stage
  std::vector<uint8_t> uboot_image;        // what the updater expects at 0xFFFFFFFF
  uint32_t reboot_ms = 1500;               // drive absent while the boot loader starts
  DeviceState reboot_stage = kStateUboot;  // what answers after the boot loader was loaded
  uint32_t switch_ms = 2000;               // drive absent after a switch request
  std::map<std::string, BootRule> rules;
  std::map<uint64_t, Fault> faults;  // by the number of the drive call (1 = first)
  std::vector<int> xu_answers;       // per extension-unit request: <0 refused (default)
  std::vector<DeviceState> switch_stages = {kStateUboot};  // stage after the n-th switch
  std::vector<std::string> other_video_names;
  std::vector<uint8_t> flag_reply;  // descriptor answered to the update-flag request
  bool flag_switches = true;        // a confirmed flag request starts download mode
  bool camera_opens = true;         // the video device can be opened

  void StartInDownloadMode(DeviceState stage);
  void StartInVideoMode();
  void Unplug();

  // --- observations ---
  std::vector<std::string> errors;  // every protocol violation seen
  std::vector<VendorCall> vendor_calls;
  std::vector<std::string> commands;                // boot-loader command lines, in order
  std::map<uint32_t, std::vector<uint8_t>> memory;  // images the boot loader loaded
  std::vector<Guid> xu_guids;                       // extension units asked for, in order
  uint64_t drive_calls = 0;
  uint64_t inquiries = 0;
  uint64_t status_reads = 0;
  uint64_t scans = 0;
  uint64_t flag_requests = 0;
  uint64_t rejected_chunks = 0;  // image data refused because no LoadInfo announced it
  DeviceState stage() const { return stage_; }
  bool present() const;

  // --- Host ---
  std::vector<std::string> ListDrives() override;
  std::unique_ptr<ScsiDrive> OpenDrive(const std::string &path) override;
  std::vector<std::string> ListVideoDevices() override;
  std::unique_ptr<XuDevice> OpenXuDevice(const std::string &display_name) override;
  IoResult BuildUsbTree(UsbTreeNode &root) override;
  IoResult GetStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                                 uint32_t *got) override;

  // Called by the drive handles.
  IoResult Execute(uint64_t generation, const ScsiCommand &cmd);
  int XuSet(const Guid &guid, uint8_t selector, const uint8_t *data, uint32_t length);
  uint64_t generation() const { return generation_; }

 private:
  void Settle();  // applies a pending re-appearance once its time has come
  void Vanish(uint64_t absent_ms, DeviceState next);
  IoResult Inquiry(const ScsiCommand &cmd);
  IoResult Vendor(const ScsiCommand &cmd);
  IoResult Chunk(uint8_t sub, const ScsiCommand &cmd);
  void ImageComplete();

  VirtualClock &clock_;
  bool video_mode_ = false;
  bool unplugged_ = false;
  DeviceState stage_ = kStateRom;
  uint64_t generation_ = 1;
  uint64_t absent_until_ = 0;
  DeviceState next_stage_ = kStateRom;
  uint8_t status_[4] = {0x0E, 0x01, 0, 0};
  bool have_load_info_ = false;
  uint32_t load_address_ = 0;
  uint32_t load_length_ = 0;
  uint8_t load_md5_[16] = {};
  std::vector<uint8_t> rx_;
  bool reboot_after_status_ = false;
  std::map<std::string, int> command_runs_;
  size_t xu_calls_ = 0;
  size_t switches_ = 0;
};

}  // namespace uvcf::sim
