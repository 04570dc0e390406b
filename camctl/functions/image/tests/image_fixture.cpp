/*
 * Installs a recording port in place of the image module's real peers and points the settings and
 * image code at a temporary tree, so handlers can be run and their effects checked. Every
 * image-processor, trigger, lens and pan/tilt call is appended to one mutex-guarded list, which
 * TakeSentFull drains. EEPROM items live in two static vectors: stage, reload and read work on
 * mirror_, and commit copies mirror_ into device_. SetUp must run before any handler, because it
 * attaches the live records, creates the tree, installs the port and resets the static answers.
 * TearDown uninstalls the port and roots before deleting the tree.
 */
#include "image_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "camctl_locks.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "handler_records.h"
#include "runtime/shm.h"
#include "settings/last_mem_store.h"
#include "settings/settings_test_hooks.h"
#include "sysinfo_access.h"

namespace {

std::mutex g_mutex;
// Filled both from the test thread and from the execution thread started by RunSlot, so every
// access goes through g_mutex.
std::vector<SentFull> g_sent;

// Little-endian read; for example, the bytes 01 02 00 00 give 0x0201.
uint32_t Get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Note(const SentFull &s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sent.push_back(s);
}

}  // namespace

int ImageFixture::cm_result_ = 1;
int ImageFixture::isp_ack_result_ = 1;
std::vector<Bytes> ImageFixture::mirror_;
std::vector<Bytes> ImageFixture::device_;
bool ImageFixture::commit_fails_ = false;

std::ostream &operator<<(std::ostream &os, const Sent &s) {
  return os << "{" << s.channel << ", " << s.code << ", " << s.value << "}";
}

namespace {

// The four fields come from request bytes 4..19, and byte 3 must be 1. An unacknowledged command
// returns 1 without an answer. An acknowledged one copies the first 72 request bytes into answer
// as its reply and returns 1 or 0 according to isp_ack_result_.
int RecIsp(int channel, void *request, uint16_t code, bool ack, void *answer) {
  const auto *r = static_cast<const uint8_t *>(request);
  SentFull s{channel, code, {Get32(r + 4), Get32(r + 8), Get32(r + 12), Get32(r + 16)}, ack};
  EXPECT_EQ(r[3], 1) << "command " << code << " without the command marker";
  Note(s);
  if (!ack) return 1;
  if (answer != nullptr) memcpy(answer, request, 72);
  return ImageFixture::isp_ack_result_ ? 1 : 0;
}
// Noted as channel 7 with the code in fields[1], so that TakeSent shows the trigger code as the
// value.
int RecTrigger(uint32_t code) {
  Note({7, 0, {0, code, 0, 0}, false});
  return 1;
}
// Lens commands are noted as channel 0, and cm_result_ is their answer.
int RecCm(CmdSlot *, uint16_t code) {
  Note({0, code, {0, 0, 0, 0}, true});
  return ImageFixture::cm_result_;
}
// Pan/tilt commands are noted as channel 9 and always report success.
int RecPt(CmdSlot *, uint16_t code) {
  Note({9, code, {0, 0, 0, 0}, true});
  return 1;
}
// The item indexes the 40 vectors that SetUp prepares. Staging replaces the whole mirror item.
int RecStage(int item, const uint8_t *data, uint32_t n) {
  ImageFixture::mirror_[item].assign(data, data + n);
  return 1;
}
int RecCommit(int item) {
  // A failing commit leaves device_ untouched, so a test can check that the committed data
  // survives.
  if (ImageFixture::commit_fails_) return 0;
  ImageFixture::device_[item] = ImageFixture::mirror_[item];
  return 1;
}
int RecReload(int item) {
  ImageFixture::mirror_[item] = ImageFixture::device_[item];
  return 1;
}
// Fails when the mirror item is shorter than the request. Otherwise only the first n bytes are
// copied, and an empty item always fails a non-zero read.
int RecRead(int item, uint8_t *data, uint32_t n) {
  const Bytes &b = ImageFixture::mirror_[item];
  if (b.size() < n) return 0;
  memcpy(data, b.data(), n);
  return 1;
}

}  // namespace

void ImageFixture::SetUp() {
  ASSERT_TRUE(LiveCamera(&si_, &lm_));
  iq_ = pOrvane_IQ_LastMemory;
  // The shared IQ record is zeroed so each test starts from the same image-quality state.
  memset(iq_, 0, sizeof *iq_);
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the unique directory used as root_.
  char tmpl[] = "/tmp/image_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  for (const char *d : {"/setting_A", "/setting_A/ImageMode", "/setting_B", "/customer"}) {
    mkdir((root_ + d).c_str(), 0755);
  }
  Settings_SetRootForTest(root_.c_str());
  Image_SetRootForTest(root_.c_str());
  // Runs after both roots are set, so that later settings accesses start from fresh state under
  // the new tree.
  Settings_ResetProcessStateForTest();
  const ImagePort port = {RecIsp,   RecTrigger, RecCm,     RecPt,
                          RecStage, RecCommit,  RecReload, RecRead};
  Image_SetPort(&port);
  cm_result_ = 1;
  isp_ack_result_ = 1;
  commit_fails_ = false;
  // Forty empty items, so a read of an item a test has not filled fails.
  mirror_.assign(40, Bytes());
  device_.assign(40, Bytes());
  gFreeze_onoff = 3;
  g8ImageAdio_Mute = 3;
  // Discards anything noted during setup, so each test sees only its own commands.
  TakeSent();
}

void ImageFixture::TearDown() {
  Image_SetPort(nullptr);
  Settings_SetRootForTest(nullptr);
  Image_SetRootForTest(nullptr);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(root_, ec);
}

CmdSlot ImageFixture::Slot(const Bytes &params, uint8_t source) {
  CmdSlot slot;
  // Zeroing the slot first leaves every parameter byte past params at zero.
  memset(&slot, 0, sizeof slot);
  slot.cmd.source = source;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.ack_state = ACK_STATE_UNSET;
  if (!params.empty()) memcpy(slot.cmd.param, params.data(), params.size());
  return slot;
}

uint8_t ImageFixture::Accept(Handler h, const Bytes &params, uint8_t source) {
  CmdSlot slot = Slot(params, source);
  h(&slot);
  return slot.cmd.ack_state;
}

// The slot is taken by value, so the caller's copy is untouched. A first call that does not accept
// returns that state without executing. Otherwise the handler runs again on its own thread, which
// shares this slot by reference and is joined before its state is read.
uint8_t ImageFixture::RunSlot(Handler h, CmdSlot slot) {
  h(&slot);
  if (slot.cmd.ack_state != ACK_STATE_ACCEPT) return slot.cmd.ack_state;
  std::thread task([&] { h(&slot); });
  task.join();
  return slot.cmd.ack_state;
}

uint8_t ImageFixture::Run(Handler h, const Bytes &params, uint8_t source) {
  return RunSlot(h, Slot(params, source));
}

std::vector<SentFull> ImageFixture::TakeSentFull() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<SentFull> s;
  s.swap(g_sent);
  return s;
}

std::vector<Sent> ImageFixture::TakeSent() {
  std::vector<Sent> out;
  // Keeps only fields[1], which is request bytes 8..11.
  for (const SentFull &s : TakeSentFull()) out.push_back({s.channel, s.code, s.fields[1]});
  return out;
}

std::string ImageFixture::ImageModePath(int n) const {
  // For example, n = 2 gives root_ + "/setting_A/ImageMode/ImageMode2.bin".
  return root_ + "/setting_A/ImageMode/ImageMode" + std::to_string(n) + ".bin";
}

bool ImageFixture::ReadImageModeFile(int n, Bytes *bytes) const {
  std::ifstream f(ImageModePath(n), std::ios::binary);
  if (!f) return false;
  bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

void ImageFixture::WriteHostFile(const std::string &camera_path, const Bytes &bytes) const {
  // camera_path is the camera-side path, such as "/customer/awb_cali.data". Any existing file is
  // truncated.
  std::ofstream f(root_ + camera_path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint8_t Checksum(const uint8_t *data, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += data[i];
  // One's complement of the byte sum, truncated to 8 bits; for example, bytes 1 and 2 sum to 3,
  // and ~3 gives 0xFC.
  return static_cast<uint8_t>(~sum);
}

Bytes ImageModeRecord(const Bytes &first12) {
  Bytes r(24, 0);
  std::copy(first12.begin(), first12.end(), r.begin());
  // Bytes 12..20 and 22 stay zero. Byte 21 is 0x0F, and byte 23 is the checksum over bytes 0..22.
  r[21] = 0x0F;
  r[23] = Checksum(r.data(), 23);
  return r;
}
