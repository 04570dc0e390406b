// A camera in a sandbox booting from flash prepared on the host.
#include "identity_camera.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>

namespace identity_test {

namespace {

// VISCA-over-IP port at the camera's address, used by ConnectVisca and Ask.
constexpr uint16_t kViscaPort = 52381;
constexpr uint16_t kViscaInquiry = 0x0110;
// Bound on each devsimctl run made through Devsim.
constexpr int kDevsimMs = 10000;
const std::string kRunsDir = IDENTITY_RUNS_DIR;
const std::string kDevsimctl = DEVSIMCTL_BIN;

// nftw callback. With FTW_DEPTH, a directory's contents reach it before the directory itself, so
// remove() finds each directory empty. Returning 0 keeps the walk going even when a removal fails.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// Parent directories are made through the shell with mkdir -p. The result is true only if both
// that command and the write succeeded.
bool WriteFile(const std::string &path, const Bytes &bytes) {
  const size_t slash = path.rfind('/');
  std::string cmd = "mkdir -p '" + path.substr(0, slash) + "'";
  if (system(cmd.c_str()) != 0) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// The result is the two's complement of the low byte of the sum. For example, data 10 F5 sums to
// 0x105, whose low byte is 05, so the checksum is 256 - 5 = 0xFB, and 0x105 + 0xFB = 0x200 ≡ 0.
// Empty data gives 0.
uint8_t ItemChecksum(const Bytes &data) {
  unsigned sum = 0;
  for (uint8_t b : data) sum += b;
  return static_cast<uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

// at() throws std::out_of_range when the item or its checksum would run past the 8192-byte image.
// A damaged item's checksum is one higher, wrapping from 255 to 0.
void EepromImage::PutItem(size_t address, const Bytes &data, bool damaged) {
  for (size_t i = 0; i < data.size(); ++i) bytes.at(address + i) = data[i];
  bytes.at(address + data.size()) = static_cast<uint8_t>(ItemChecksum(data) + (damaged ? 1 : 0));
}

// Each entry takes its length plus one checksum byte. For example, {68, 7} fills 68..75, so the
// next item can start at 76.
void EepromImage::PutLensCalibration() {
  struct Item {
    size_t address;
    size_t length;
  };
  // Items 5..23 of the identity store: address and data length.
  constexpr Item kItems[] = {{64, 1},  {66, 1},  {68, 7},  {76, 1},  {78, 7},  {86, 1},  {88, 1},
                             {90, 1},  {92, 1},  {94, 1},  {96, 7},  {104, 1}, {128, 1}, {130, 30},
                             {161, 2}, {164, 2}, {167, 1}, {169, 2}, {172, 1}};
  for (const Item &it : kItems) PutItem(it.address, Bytes(it.length, 0));
}

std::string Hex(const Bytes &b) {
  return netd_test::HexString(b);
}

// Length and sequence number are big-endian. For example, a 13-byte payload with seq 0x10 gives 01
// 11 00 0D 00 00 00 10 followed by the payload.
std::string InquiryReply(uint32_t seq, const Bytes &payload) {
  Bytes d = {0x01, 0x11, static_cast<uint8_t>(payload.size() >> 8),
             static_cast<uint8_t>(payload.size() & 0xFF)};
  for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(seq >> shift));
  d.insert(d.end(), payload.begin(), payload.end());
  return Hex(d);
}

// The run directory is kept only when CAMSIM_KEEP_RUNS is exactly "1". FTW_PHYS does not follow
// symbolic links, and FTW_MOUNT keeps the walk on one file system.
void IdentityCameraTest::TearDown() {
  client_.reset();
  sb_.Stop();
  const char *keep = getenv("CAMSIM_KEEP_RUNS");
  if (!run_dir_.empty() && !(keep != nullptr && strcmp(keep, "1") == 0)) {
    nftw(run_dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
}

// The ASSERTs here only return from this void function, so callers wrap Boot in
// ASSERT_NO_FATAL_FAILURE to stop the test. run_dir_ is set before any file is written, so
// TearDown also removes a partly prepared run.
void IdentityCameraTest::Boot(const EepromImage &eeprom,
                              const std::vector<std::pair<std::string, Bytes>> &files,
                              const std::vector<std::string> &programs,
                              const std::string &ready_log) {
  mkdir(kRunsDir.c_str(), 0755);
  std::string tmpl = kRunsDir + "/identity-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << kRunsDir;
  run_dir_ = tmpl;
  ASSERT_TRUE(WriteFile(run_dir_ + "/flash/eeprom/eeprom.bin", eeprom.bytes));
  for (const auto &[path, bytes] : files) {
    ASSERT_TRUE(WriteFile(run_dir_ + "/flash/" + path, bytes)) << path;
  }
  camsim::SandboxOptions o;
  o.with_devsim_and_peers = true;
  o.programs = programs;
  o.run_dir = run_dir_;
  // The boot after a power cut does not start by itself; PowerCycle starts it with PowerOn.
  o.keep_flash = true;
  o.power_cut_boots_again = false;
  o.extra_args = extra_args_;
  std::string err;
  ASSERT_TRUE(sb_.Start(o, &err)) << err;
  ASSERT_TRUE(sb_.WaitForLog(ready_log, kReadyLine, kBootMs)) << sb_.ReadLog(ready_log);
}

void IdentityCameraTest::PowerCycle(const std::string &ready_log) {
  // Waiting only past this mark keeps the previous boot's ready line from satisfying the wait.
  const size_t mark = sb_.LogSize(ready_log);
  // After a power cycle the test must call ConnectVisca again before Ask; until then Ask returns
  // "no client".
  client_.reset();
  ASSERT_TRUE(sb_.PowerCut());
  ASSERT_TRUE(sb_.PowerOn(kBootMs));
  ASSERT_TRUE(sb_.WaitForLog(ready_log, kReadyLine, kBootMs, mark)) << sb_.ReadLog(ready_log);
}

void IdentityCameraTest::ConnectVisca() {
  client_ = std::make_unique<netd_test::UdpClient>();
  ASSERT_EQ(client_->Bind(sb_.host_addr().c_str(), 0), 0);
  server_ = netd_test::Addr(sb_.camera_addr().c_str(), kViscaPort);
  // visca_netd is up once it answers a control reset at the camera's address.
  bool up = false;
  // At most kBootMs / 100 attempts (300 outside sanitizer builds), each waiting 100 ms for any
  // datagram.
  for (int i = 0; i < kBootMs / 100 && !up; ++i) {
    client_->SendTo(server_, netd_test::HexBytes("02 00 00 01 00 00 00 00 01"));
    Bytes b;
    up = client_->Recv(&b, 100);
  }
  ASSERT_TRUE(up) << sb_.ReadLog("visca_netd") << sb_.ReadLog("camctl");
}

std::string IdentityCameraTest::Ask(uint32_t seq, const char *visca) {
  if (client_ == nullptr) return "no client";
  // The first datagram received within kWaitMs is taken as the reply; its sequence number is not
  // checked here but by the caller's comparison.
  client_->SendTo(server_, netd_test::Datagram(kViscaInquiry, seq, netd_test::HexBytes(visca)));
  Bytes b;
  if (!client_->Recv(&b, netd_test::kWaitMs)) return "no reply";
  return Hex(b);
}

// A failed read is recorded as a non-fatal failure and yields empty bytes, so the caller's
// comparison fails as well.
Bytes IdentityCameraTest::Shm(uint32_t key, size_t offset, size_t length) {
  Bytes out;
  std::string err;
  EXPECT_TRUE(sb_.ShmRead(key, offset, length, &out, &err)) << err;
  return out;
}

std::string IdentityCameraTest::Devsim(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {kDevsimctl};
  argv.insert(argv.end(), args.begin(), args.end());
  camsim::RunResult r = sb_.Run(argv, kDevsimMs);
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// Only output starting with "ok " followed by contiguous hex pairs is parsed; anything else yields
// empty bytes. For example, "ok 0AFF\n" gives 0A FF, and the loop stops at the newline or when
// fewer than two characters remain.
Bytes IdentityCameraTest::EepromOnChip(size_t address, size_t length) {
  std::string out = Devsim({"eeprom-read", std::to_string(address), std::to_string(length)});
  Bytes b;
  if (out.rfind("ok ", 0) != 0) return b;
  for (size_t i = 3; i + 1 < out.size() && out[i] != '\n'; i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(out.substr(i, 2), nullptr, 16)));
  }
  return b;
}

}  // namespace identity_test
