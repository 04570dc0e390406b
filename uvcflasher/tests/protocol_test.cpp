// Wire formats: vendor command blocks, INQUIRY and the stage rule, LoadInfo, MD5 (RFC 1321),
// the extension-unit table, the camera name rule, the update-flag reply and the tree labels.
#include "../core/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../core/md5.h"

namespace uvcf {
namespace {

// The length is written big-endian into bytes 6–9, e.g. 0x00012345 becomes 00 01 23 45.
TEST(UvcfVendorCommand, BlockCarriesSubCommandAndBigEndianLength) {
  uint8_t data[4];
  struct Case {
    uint8_t sub;
    DataDir dir;
    uint32_t length;
    uint8_t len_bytes[4];
  } cases[] = {
      {kSubChunk, DataDir::kToDevice, 0x8000, {0x00, 0x00, 0x80, 0x00}},
      {kSubStatus, DataDir::kFromDevice, 4, {0x00, 0x00, 0x00, 0x04}},
      {kSubLastChunk, DataDir::kToDevice, 0x00012345, {0x00, 0x01, 0x23, 0x45}},
      {kSubLoadInfo, DataDir::kToDevice, 24, {0x00, 0x00, 0x00, 0x18}},
      {kSubBootCommand, DataDir::kToDevice, 0x01020304, {0x01, 0x02, 0x03, 0x04}},
  };
  for (const Case &c : cases) {
    ScsiCommand cmd = BuildVendorCommand(c.sub, c.dir, data, c.length);
    const uint8_t want[10] = {
        0xE8, c.sub, 0, 0, 0, 0, c.len_bytes[0], c.len_bytes[1], c.len_bytes[2], c.len_bytes[3]};
    EXPECT_EQ(memcmp(cmd.cdb, want, 10), 0) << "sub " << int(c.sub);
    EXPECT_EQ(cmd.cdb_length, 10);
    // Every vendor command gets the same 120-second timeout, whatever its sub-command or
    // direction.
    EXPECT_EQ(cmd.timeout_s, 120u);
    EXPECT_EQ(cmd.target_id, 0);
    EXPECT_EQ(cmd.length, c.length);
    EXPECT_EQ(cmd.direction, c.dir);
    EXPECT_EQ(cmd.data, data);
  }
}

TEST(UvcfInquiry, RequestIsStandardSixByteBlockToTargetOne) {
  uint8_t buf[36];
  ScsiCommand cmd = BuildInquiry(buf);
  const uint8_t want[6] = {0x12, 0, 0, 0, 0x24, 0};
  EXPECT_EQ(memcmp(cmd.cdb, want, 6), 0);
  EXPECT_EQ(cmd.cdb_length, 6);
  EXPECT_EQ(cmd.length, 36u);
  EXPECT_EQ(cmd.direction, DataDir::kFromDevice);
  EXPECT_EQ(cmd.timeout_s, 2u);
  // INQUIRY goes to target 1, unlike vendor commands, which use target 0.
  EXPECT_EQ(cmd.target_id, 1);
}

// Vendor bytes 8–9 must be exactly "GC" for a download drive. Product bytes 16–18 pick the stage
// and are case-sensitive, so "upd" and "UBX" give no stage.
TEST(UvcfInquiry, StageTable) {
  struct Case {
    const char *vendor;   // bytes 8..9
    const char *product;  // bytes 16..18 ("" = zero byte)
    bool download;
    DeviceState state;
  } cases[] = {
      {"GC", "", true, kStateRom},      {"GC", "UPD", true, kStateUpdater},
      {"GC", "UBO", true, kStateUboot}, {"GC", "UBX", true, kStateNone},
      {"GC", "XYZ", true, kStateNone},  {"GC", "upd", true, kStateNone},
      {"GX", "UBO", false, kStateNone}, {"gc", "", false, kStateNone},
      {"AT", "", false, kStateNone},
  };
  for (const Case &c : cases) {
    uint8_t inq[36] = {};
    memcpy(inq + 8, c.vendor, 2);
    // An empty product copies nothing and leaves byte 16 zero, which maps to ROM.
    memcpy(inq + 16, c.product, strlen(c.product));
    EXPECT_EQ(IsDownloadDrive(inq), c.download) << c.vendor << "/" << c.product;
    EXPECT_EQ(IdentifyStage(inq), c.state) << c.vendor << "/" << c.product;
  }
  EXPECT_STREQ(StageName(kStateRom), "ROM");
  EXPECT_STREQ(StageName(kStateUpdater), "Updater");
  EXPECT_STREQ(StageName(kStateUboot), "u-Boot");
  // kStateNone has no name; callers get nullptr instead of a string.
  EXPECT_EQ(StageName(kStateNone), nullptr);
}

TEST(UvcfLoadInfo, LittleEndianAddressLengthAndDigest) {
  uint8_t md5[16];
  for (int i = 0; i < 16; ++i) md5[i] = static_cast<uint8_t>(0xA0 + i);
  // Address and length are each written as four little-endian bytes, followed by the 16-byte
  // digest: 0x00012345 becomes 45 23 01 00.
  LoadInfoBytes b = EncodeLoadInfo(0xFFFFFFFF, 0x00012345, md5);
  static_assert(sizeof(LoadInfoBytes) == 24);
  const uint8_t head[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00};
  EXPECT_EQ(memcmp(b.data(), head, 8), 0);
  EXPECT_EQ(memcmp(b.data() + 8, md5, 16), 0);
  // 0x20008000 is laid out 00 80 00 20, low byte first.
  b = EncodeLoadInfo(0x20008000, 1, md5);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x80);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[3], 0x20);
}

TEST(UvcfStatus, OnlyZeroDThenZeroIsSuccess) {
  struct Case {
    uint8_t s[4];
    bool ok;
  } cases[] = {{{0x0D, 0x00, 0xFF, 0xFF}, true},  {{0x0D, 0x00, 0x12, 0x34}, true},
               {{0x0D, 0x01, 0, 0}, false},       {{0x0E, 0x00, 0, 0}, false},
               {{0xFF, 0xFF, 0xFF, 0xFF}, false}, {{0x00, 0x0D, 0, 0}, false}};
  // Only the first two bytes decide success; bytes 2–3 are ignored.
  for (const Case &c : cases) EXPECT_EQ(StatusOk(c.s), c.ok);
}

std::string Hex(const uint8_t *d, size_t n) {
  std::string s;
  // Three chars hold two hex digits plus the terminating NUL that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

TEST(UvcfMd5, Rfc1321TestSuite) {
  struct Case {
    const char *in;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case &c : cases) {
    uint8_t d[16];
    // Md5Digest returns 0 on success, including for the empty input.
    ASSERT_EQ(Md5Digest(reinterpret_cast<const uint8_t *>(c.in), strlen(c.in), d), 0);
    EXPECT_EQ(Hex(d, 16), c.digest) << c.in;
  }
}

// The table has eight rows. Row 0 is all zero and rows 3 and 6 are equal; every other pair must
// differ.
TEST(UvcfXuGuidTable, RowsInOrderWithZeroRowAndRepeatedRow) {
  ASSERT_EQ(XuGuidTable.size(), 8u);
  std::array<uint8_t, 16> zero{};
  EXPECT_EQ(GuidBytes(XuGuidTable[0]), zero);
  EXPECT_TRUE(GuidEqual(XuGuidTable[3], XuGuidTable[6]));
  for (size_t i = 1; i < 8; ++i)
    for (size_t j = i + 1; j < 8; ++j)
      if (!(i == 3 && j == 6)) {
        EXPECT_FALSE(GuidEqual(XuGuidTable[i], XuGuidTable[j])) << i << j;
      }
  // 23e49ed0-1178-4f31-ae52-d2fb8a8d3b48 as it lies in a USB descriptor.
  const uint8_t row1[16] = {0xd0, 0x9e, 0xe4, 0x23, 0x78, 0x11, 0x31, 0x4f,
                            0xae, 0x52, 0xd2, 0xfb, 0x8a, 0x8d, 0x3b, 0x48};
  // The first three GUID fields are stored little-endian, so data1 23e49ed0 appears as d0 9e e4
  // 23.
  EXPECT_EQ(memcmp(GuidBytes(XuGuidTable[1]).data(), row1, 16), 0);
  EXPECT_EQ(XuGuidTable[7].data1, 0x8280f5c1u);
  EXPECT_EQ(XuGuidTable[2].data4[7], 0xf2);
}

// Only lower-case "vid"/"pid" fields match, and the first occurrence of each is judged. In
// "video#vid_..." that first "vid" is inside "video", so the name is rejected.
TEST(UvcfIsDownloadCamera, VendorAndProductFourAfterFirstOccurrence) {
  struct Case {
    const char *name;
    bool ok;
  } cases[] = {
      {"@device:pnp:\\\\?\\usb#vid_1d6b&pid_0102&mi_00#6&1&0&0000#{65e8}\\global", true},
      {"usb#vid_1d6b&pid_0102&mi_00#/dev/video0", true},
      {"usb#vid_1D6B&pid_0102&mi_00#x", false},  // upper case is not a candidate
      {"usb#vid_1d6b&pid_0102", true},           // fields right at the end
      {"usb#vid_1d6b&pid_010", false},           // cut short
      {"usb#vid_046d&pid_0825&mi_00#x", false},
      {"usb#vid_1d6b&pid_0825", false},
      {"video#vid_1d6b&pid_0102", false},  // first "vid" is in "video"
      {"pid_0102 vid_1d6b", true},         // order does not matter
      {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsDownloadCamera(c.name), c.ok) << c.name;
}

// The length byte is set apart from the text so cases can make it disagree with the actual size.
std::vector<uint8_t> FlagReply(const char *text, int length_byte, uint8_t type = 3) {
  std::vector<uint8_t> d = {static_cast<uint8_t>(length_byte), type};
  for (const char *p = text; *p; ++p) d.push_back(static_cast<uint8_t>(*p));
  return d;
}

TEST(UvcfUpdateFlag, ReplyChecks) {
  struct Case {
    std::vector<uint8_t> desc;
    int count;  // -1: the whole vector
    bool ok;
    const char *what;
  } cases[] = {
      {FlagReply("Set UFU Firmware Update OK", 28), -1, true, "good"},
      {FlagReply("Set UFU Firmware Update OK", 28, 4), -1, false, "type not string"},
      {FlagReply("Set UFU Firmware Update OK", 30), -1, false, "count differs from length"},
      {FlagReply("Set UFU Firmware Update OK!", 29), -1, false, "odd length"},
      {FlagReply("Set UFU Firmware Update NO", 28), -1, false, "other text"},
      {FlagReply("Set UFU Firmware Update OK", 28), 1, false, "one byte"},
      {FlagReply("Set UFU", 9), -1, false, "short text, odd"},
      {FlagReply("Set UFU ", 10), -1, false, "short text, even"},
      {FlagReply("Set UFU Firmware Update OK  ", 30), -1, true, "longer descriptor, same start"},
  };
  for (const Case &c : cases) {
    // A count of -1 passes the full vector size; otherwise the given count is used, so it can
    // differ from bLength.
    uint32_t n = c.count < 0 ? static_cast<uint32_t>(c.desc.size()) : c.count;
    // A reply passes only with type 3, a count equal to its even bLength, and text starting with
    // the expected phrase; trailing text is allowed.
    EXPECT_EQ(CheckUpdateFlagReply(c.desc.data(), n), c.ok) << c.what;
  }
}

TEST(UvcfUsbTreeText, PortLabelsAndItemTexts) {
  const char *want[] = {"",
                        "",
                        "FailedEnumeration",
                        "GeneralFailure",
                        "Overcurrent",
                        "NotEnoughPower",
                        "NotEnoughBandwidth",
                        "HubNestedTooDeeply",
                        "InLegacyHub",
                        "Enumerating",
                        "Reset"};
  // Indexes 0 and 1 have empty labels, as does anything outside 0..10.
  for (int i = 0; i <= 10; ++i) EXPECT_STREQ(PortLabel(i), want[i]) << i;
  EXPECT_STREQ(PortLabel(11), "");
  EXPECT_STREQ(PortLabel(-1), "");
  UsbDeviceRecord rec{"USB Composite Device", "key", "path"};
  EXPECT_EQ(DevicePortText(3, 1, &rec), "[Port3]  :  USB Composite Device");
  EXPECT_EQ(DevicePortText(4, 0, nullptr), "[Port4] ");
  // A status with a label puts it between the port and the device name; status 1 leaves that slot
  // blank.
  EXPECT_EQ(DevicePortText(2, 4, &rec), "[Port2] Overcurrent :  USB Composite Device");
  EXPECT_EQ(HubPortText(1, 1), "[Port1]  :  ExternelHub");
}

}  // namespace
}  // namespace uvcf
