/*
 * The simulated camera is the host for the tests. The drive and extension-unit handles it creates
 * pass each call back to it; it checks the command block, answers INQUIRY with its current stage,
 * and handles the vendor status, LoadInfo, chunk and boot-loader-command sub-commands. A
 * generation counter ties each drive handle to one appearance of the device: Unplug and Vanish
 * raise it, so older handles get kGone. Vanish also sets a time for the device to come back, and
 * Settle applies the pending stage once the virtual clock reaches it. Chunks gather in rx_, and
 * the last chunk settles the verdict that the next status read returns.
 */
#include "sim_camera.h"

#include <nettle/md5.h>

#include <cstdio>
#include <cstring>

#include "../../core/protocol.h"

namespace uvcf::sim {

namespace {

// The handle keeps the generation it was opened under, so it stops working after any later unplug
// or vanish.
class SimDrive : public ScsiDrive {
 public:
  SimDrive(SimCamera &cam, uint64_t generation) : cam_(cam), generation_(generation) {}
  IoResult Execute(const ScsiCommand &cmd) override { return cam_.Execute(generation_, cmd); }

 private:
  SimCamera &cam_;
  uint64_t generation_;
};

// A disk that is not the camera: answers INQUIRY as an ordinary drive.
class OtherDisk : public ScsiDrive {
 public:
  // Only INQUIRY with at least 36 bytes succeeds; every other command fails.
  IoResult Execute(const ScsiCommand &cmd) override {
    if (cmd.cdb[0] != 0x12 || cmd.length < 36) return IoResult::kFailed;
    memset(cmd.data, 0, cmd.length);
    memcpy(cmd.data + 8, "ATA     SSD 256G        ", 24);
    return IoResult::kOk;
  }
};

class SimXu : public XuDevice {
 public:
  explicit SimXu(SimCamera &cam) : cam_(cam) {}
  int Set(const Guid &guid, uint8_t selector, const uint8_t *data, uint32_t length) override {
    return cam_.XuSet(guid, selector, data, length);
  }

 private:
  SimCamera &cam_;
};

// Writes the 16-byte MD5 of the whole vector, using nettle.
void Md5(const std::vector<uint8_t> &data, uint8_t out[16]) {
  struct md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), data.data());
  md5_digest(&ctx, 16, out);
}

// Reads a little-endian value; for example, bytes 00 00 00 21 give 0x21000000. p[3] is widened
// first so the shift by 24 stays unsigned.
uint32_t Le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

SimCamera::SimCamera(VirtualClock &clock) : clock_(clock) {}

// Clearing absent_until_ drops any pending reappearance, so the given stage answers at once; the
// generation is left as it is.
void SimCamera::StartInDownloadMode(DeviceState stage) {
  video_mode_ = false;
  unplugged_ = false;
  stage_ = stage;
  absent_until_ = 0;
}

void SimCamera::StartInVideoMode() {
  video_mode_ = true;
  unplugged_ = false;
}

// The device stays unplugged until one of the Start methods is called, and raising the generation
// turns every open handle stale.
void SimCamera::Unplug() {
  unplugged_ = true;
  ++generation_;
}

// For example, Vanish(1500, ...) at time 1000 sets absent_until_ to 2500, and from 2500 on this
// switches to next_stage_ and leaves video mode.
void SimCamera::Settle() {
  if (absent_until_ != 0 && clock_.NowMs() >= absent_until_) {
    absent_until_ = 0;
    video_mode_ = false;
    stage_ = next_stage_;
  }
}

// This is already true once the absence time has passed, even before Settle has run.
bool SimCamera::present() const {
  return !unplugged_ && !video_mode_ && (absent_until_ == 0 || clock_.NowMs() >= absent_until_);
}

// Zero becomes 1 ms because absent_until_ == 0 means nothing is pending, and such a reappearance
// would never be applied. Any announced or half-received image is dropped with the old appearance.
void SimCamera::Vanish(uint64_t absent_ms, DeviceState next) {
  ++generation_;
  absent_until_ = clock_.NowMs() + (absent_ms == 0 ? 1 : absent_ms);
  next_stage_ = next;
  have_load_info_ = false;
  rx_.clear();
}

// All letters are listed whatever the state; OpenDrive decides which of them open.
std::vector<std::string> SimCamera::ListDrives() {
  std::vector<std::string> d;
  for (char c = 'D'; c <= 'Z'; ++c) d.push_back(std::string(1, c) + ":");
  return d;
}

// Settle runs first, so a camera whose absence has ended can be opened in its new stage.
std::unique_ptr<ScsiDrive> SimCamera::OpenDrive(const std::string &path) {
  Settle();
  if (path == kSimDrive && present()) {
    if (path == kSimDrive) ++scans;
    return std::make_unique<SimDrive>(*this, generation_);
  }
  if (path == kSimOtherDisk) return std::make_unique<OtherDisk>();
  return nullptr;
}

// Calls are numbered from 1 so that `faults` can target a call by number. Faults fire before the
// presence check; kStall advances the virtual clock by the command's whole timeout before failing.
IoResult SimCamera::Execute(uint64_t generation, const ScsiCommand &cmd) {
  ++drive_calls;
  auto f = faults.find(drive_calls);
  if (f != faults.end()) {
    switch (f->second) {
      case Fault::kFail:
        return IoResult::kFailed;
      case Fault::kStall:
        clock_.SleepMs(cmd.timeout_s * 1000);
        return IoResult::kFailed;
      case Fault::kVanish:
        Unplug();
        return IoResult::kGone;
    }
  }
  Settle();
  // A different generation means the handle was opened before the last unplug or vanish.
  if (generation != generation_ || !present()) return IoResult::kGone;
  if (cmd.cdb[0] == 0x12) return Inquiry(cmd);
  if (cmd.cdb[0] == kVendorOpcode) return Vendor(cmd);
  errors.push_back("unknown opcode");
  return IoResult::kFailed;
}

IoResult SimCamera::Inquiry(const ScsiCommand &cmd) {
  ++inquiries;
  // Only the exact INQUIRY block is accepted: 6-byte CDB, 36 bytes from the device, 2 s timeout,
  // target 1. Anything else is logged as an error.
  if (cmd.cdb_length != 6 || memcmp(cmd.cdb, kInquiryCdb, 6) != 0 || cmd.length != 36 ||
      cmd.direction != DataDir::kFromDevice || cmd.timeout_s != 2 || cmd.target_id != 1) {
    errors.push_back("bad INQUIRY block");
    return IoResult::kFailed;
  }
  uint8_t *d = cmd.data;
  memset(d, 0, 36);
  d[0] = 0x00;
  d[1] = 0x80;
  d[4] = 31;
  memcpy(d + 8, "GC      ", 8);
  // Three bytes at offset 16 identify the stage; in any other stage, such as the ROM, they stay
  // zero.
  if (stage_ == kStateUpdater) memcpy(d + 16, "UPD", 3);
  if (stage_ == kStateUboot) memcpy(d + 16, "UBO", 3);
  if (stage_ == kStateNone) memcpy(d + 16, "XYZ", 3);
  return IoResult::kOk;
}

IoResult SimCamera::Vendor(const ScsiCommand &cmd) {
  const uint8_t *c = cmd.cdb;
  // The length is big-endian in CDB bytes 6 to 9; for example, 00 00 80 00 gives 32768.
  uint32_t len = (static_cast<uint32_t>(c[6]) << 24) | (c[7] << 16) | (c[8] << 8) | c[9];
  const uint8_t sub = c[1];
  // The call is recorded before validation, so rejected blocks appear here too.
  vendor_calls.push_back({sub, len});
  bool ok = cmd.cdb_length == 10 && c[2] == 0 && c[3] == 0 && c[4] == 0 && c[5] == 0 &&
            len == cmd.length && cmd.timeout_s == 120 && cmd.target_id == 0 && len <= 65536 &&
            (len == 0 || cmd.data != nullptr);
  DataDir want = sub == kSubStatus ? DataDir::kFromDevice : DataDir::kToDevice;
  // A zero-length command skips the direction check; otherwise status reads must come from the
  // device and all other sub-commands must go to it.
  if (!ok || (len > 0 && cmd.direction != want)) {
    errors.push_back("bad vendor block for sub-command " + std::to_string(sub));
    return IoResult::kFailed;
  }
  switch (sub) {
    case kSubStatus: {
      ++status_reads;
      if (len != 4) {
        errors.push_back("status read of " + std::to_string(len) + " bytes");
        return IoResult::kFailed;
      }
      memcpy(cmd.data, status_, 4);
      // The updater's acceptance of the boot loader is still readable here; the device then
      // vanishes for reboot_ms and comes back as reboot_stage.
      if (reboot_after_status_) {
        reboot_after_status_ = false;
        Vanish(reboot_ms, reboot_stage);
      }
      return IoResult::kOk;
    }
    case kSubLoadInfo:
      if (stage_ == kStateRom || len != kLoadInfoSize) {
        errors.push_back("LoadInfo in the ROM stage or of a wrong size");
        return IoResult::kFailed;
      }
      // The address, length and MD5 sit at offsets 0, 4 and 8. rx_ is cleared so the announced
      // image starts empty.
      load_address_ = Le32(cmd.data);
      load_length_ = Le32(cmd.data + 4);
      memcpy(load_md5_, cmd.data + 8, 16);
      have_load_info_ = true;
      rx_.clear();
      return IoResult::kOk;
    case kSubChunk:
    case kSubLastChunk:
      return Chunk(sub, cmd);
    case kSubBootCommand: {
      if (stage_ != kStateUboot) {
        errors.push_back("boot-loader command outside the boot loader");
        return IoResult::kFailed;
      }
      // The line is exactly len bytes; a NUL inside it is logged as a violation.
      std::string line(reinterpret_cast<const char *>(cmd.data), len);
      if (line.find('\0') != std::string::npos) errors.push_back("terminator in command");
      commands.push_back(line);
      // Runs are counted per line text, so with times = 4 runs 1 to 4 fail and run 5 passes.
      int run = ++command_runs_[line];
      auto r = rules.find(line);
      bool good = true;
      if (r != rules.end() && r->second.kind == BootRule::kFailTimes) good = run > r->second.times;
      // A vanish rule unplugs the device and returns kOk without touching status_.
      if (r != rules.end() && r->second.kind == BootRule::kVanish) {
        Unplug();
        return IoResult::kOk;
      }
      status_[0] = good ? 0x0D : 0x0E;
      status_[1] = good ? 0x00 : 0x01;
      return IoResult::kOk;
    }
    default:
      errors.push_back("unknown sub-command " + std::to_string(sub));
      return IoResult::kFailed;
  }
}

IoResult SimCamera::Chunk(uint8_t sub, const ScsiCommand &cmd) {
  const uint32_t packet = stage_ == kStateRom ? kFirstStagePacket : kImagePacket;
  // Except for the last chunk, each chunk must fill a whole packet; the last one holds 1 to packet
  // bytes.
  if (cmd.length == 0 || cmd.length > packet || (sub == kSubChunk && cmd.length != packet)) {
    errors.push_back("chunk of " + std::to_string(cmd.length) + " bytes with sub-command " +
                     std::to_string(sub));
    return IoResult::kFailed;
  }
  if (stage_ != kStateRom && !have_load_info_) {
    // Refused chunks are counted, not logged as violations.
    ++rejected_chunks;  // the stage knows no image to receive: the data is refused
    return IoResult::kFailed;
  }
  rx_.insert(rx_.end(), cmd.data, cmd.data + cmd.length);
  if (sub == kSubLastChunk) ImageComplete();
  return IoResult::kOk;
}

void SimCamera::ImageComplete() {
  std::vector<uint8_t> image;
  // The swap leaves rx_ empty for the next image.
  image.swap(rx_);
  // In the ROM the first stage gets no status; it only switches the stage when it matches
  // updater_image.
  if (stage_ == kStateRom) {
    if (image == updater_image) {
      stage_ = kStateUpdater;  // the first stage runs; the same drive now answers as updater
    } else {
      errors.push_back("first stage differs from usb_updater.bin");
    }
    return;
  }
  // Another image needs a fresh LoadInfo.
  have_load_info_ = false;
  uint8_t md5[16];
  Md5(image, md5);
  bool good = image.size() == load_length_ && memcmp(md5, load_md5_, 16) == 0;
  // The updater also requires the boot-loader address and the exact uboot_image bytes, and then
  // arms the reboot on the next status read.
  if (good && stage_ == kStateUpdater) {
    good = load_address_ == kBootLoaderAddress && image == uboot_image;
    if (good) reboot_after_status_ = true;
  }
  // A later image at the same address replaces the earlier one.
  if (good) memory[load_address_] = image;
  status_[0] = good ? 0x0D : 0x0E;
  status_[1] = good ? 0x00 : 0x02;
}

std::vector<std::string> SimCamera::ListVideoDevices() {
  Settle();
  std::vector<std::string> names = other_video_names;
  // other_video_names are always listed; the camera's name appears only while it is plugged in and
  // in video mode.
  if (video_mode_ && !unplugged_) names.push_back(kSimCameraVideoName);
  return names;
}

std::unique_ptr<XuDevice> SimCamera::OpenXuDevice(const std::string &name) {
  if (name != kSimCameraVideoName || !camera_opens || unplugged_) return nullptr;
  return std::make_unique<SimXu>(*this);
}

// The GUID is recorded, and a bad selector, length or nonzero data is logged but processing goes
// on. Answers come from xu_answers in call order, and -1 past its end. A refusal changes nothing;
// otherwise the device vanishes for switch_ms and returns in the next entry of switch_stages, or
// kStateNone past its end. For example, {-1, 0} refuses the first request and switches on the
// second.
int SimCamera::XuSet(const Guid &guid, uint8_t selector, const uint8_t *data, uint32_t length) {
  xu_guids.push_back(guid);
  if (selector != kXuSelector || length != kXuDataLength) errors.push_back("bad XU request");
  for (uint32_t i = 0; i < length; ++i)
    if (data[i] != 0) errors.push_back("XU data not zero");
  int answer = xu_calls_ < xu_answers.size() ? xu_answers[xu_calls_] : -1;
  ++xu_calls_;
  if (answer < 0) return answer;
  DeviceState next = switches_ < switch_stages.size() ? switch_stages[switches_] : kStateNone;
  ++switches_;
  video_mode_ = false;
  Vanish(switch_ms, next);
  return answer;
}

// The tree is fixed: a root, a controller and a hub with an input device on port 1 and, only while
// plugged in, the camera on kSimCameraPort.
IoResult SimCamera::BuildUsbTree(UsbTreeNode &root) {
  root = UsbTreeNode{};
  root.text = "Device Tree";
  UsbTreeNode ctrl;
  ctrl.text = "Root Hub \xe6\x8e\xa7\xe5\x88\xb6\xe5\x99\xa8";
  UsbTreeNode hub;
  hub.text = "RootHub";
  UsbTreeNode p1;
  p1.text = "[Port1]  :  USB Input Device";
  p1.has_record = true;
  p1.record = {"USB Input Device", "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0003", "hid"};
  p1.port = {kSimHubPath, 1, ""};
  hub.children.push_back(p1);
  if (!unplugged_) {
    UsbTreeNode p2;
    p2.text = "[Port2]  :  USB Composite Device";
    p2.has_record = true;
    p2.record = {"USB Composite Device", kSimCameraDriverKey, "camera"};
    p2.port = {kSimHubPath, kSimCameraPort, ""};
    hub.children.push_back(p2);
  }
  ctrl.children.push_back(hub);
  root.children.push_back(ctrl);
  return IoResult::kOk;
}

IoResult SimCamera::GetStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                                          uint32_t *got) {
  // Requests are counted even when they fail, and *got is zeroed before any check.
  ++flag_requests;
  *got = 0;
  if (port.hub_path != kSimHubPath || port.port != kSimCameraPort || unplugged_)
    return IoResult::kFailed;
  uint32_t n = static_cast<uint32_t>(flag_reply.size());
  // A reply longer than the buffer is cut to capacity.
  if (n > capacity) n = capacity;
  memcpy(desc, flag_reply.data(), n);
  *got = n;
  // With flag_switches set, a request made in video mode also switches the camera to download
  // mode; it vanishes for switch_ms and comes back as the boot loader.
  if (flag_switches && video_mode_) {
    video_mode_ = false;
    Vanish(switch_ms, kStateUboot);
  }
  return IoResult::kOk;
}

}  // namespace uvcf::sim
