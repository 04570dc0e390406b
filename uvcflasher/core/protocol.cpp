/*
 * Builds the SCSI command blocks the flasher sends, recognises download drives and their stage
 * from inquiry data, packs little-endian fields for load info and GUIDs, checks device replies and
 * formats the labels of USB tree items.
 */
#include "protocol.h"

#include <cstring>

namespace uvcf {

ScsiCommand BuildVendorCommand(uint8_t sub_command, DataDir direction, uint8_t *data,
                               uint32_t length) {
  ScsiCommand c;
  c.cdb[0] = kVendorOpcode;
  c.cdb[1] = sub_command;
  // The length goes big-endian into bytes 6 to 9: 0x00012345 becomes 00 01 23 45.
  c.cdb[6] = static_cast<uint8_t>(length >> 24);
  c.cdb[7] = static_cast<uint8_t>(length >> 16);
  c.cdb[8] = static_cast<uint8_t>(length >> 8);
  c.cdb[9] = static_cast<uint8_t>(length);
  c.cdb_length = kVendorCdbLength;
  // A zero length means no data phase, whatever direction was asked for.
  c.direction = length == 0 ? DataDir::kNone : direction;
  c.data = data;
  c.length = length;
  c.timeout_s = kVendorTimeoutS;
  c.target_id = kVendorTargetId;
  return c;
}

ScsiCommand BuildInquiry(uint8_t *data36) {
  ScsiCommand c;
  memcpy(c.cdb, kInquiryCdb, sizeof kInquiryCdb);
  c.cdb_length = sizeof kInquiryCdb;
  c.direction = DataDir::kFromDevice;
  c.data = data36;
  c.length = kInquiryLength;
  c.timeout_s = kInquiryTimeoutS;
  c.target_id = kInquiryTargetId;
  return c;
}

// Bytes 8 to 15 of standard SCSI inquiry data are the vendor identification; only its first two
// characters are checked.
bool IsDownloadDrive(const uint8_t *inq) {
  return inq[8] == 'G' && inq[9] == 'C';
}

DeviceState IdentifyStage(const uint8_t *inq) {
  if (!IsDownloadDrive(inq)) return kStateNone;
  // The stage comes from the product identification at byte 16: either an empty field or its first
  // three characters.
  if (inq[16] == 0) return kStateRom;
  if (inq[16] == 'U' && inq[17] == 'P' && inq[18] == 'D') return kStateUpdater;
  if (inq[16] == 'U' && inq[17] == 'B' && inq[18] == 'O') return kStateUboot;
  return kStateNone;
}

const char *StageName(DeviceState state) {
  switch (state) {
    case kStateRom:
      return "ROM";
    case kStateUpdater:
      return "Updater";
    case kStateUboot:
      return "u-Boot";
    default:
      return nullptr;
  }
}

static void PutLe32(uint8_t *p, uint32_t v) {
  // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

LoadInfoBytes EncodeLoadInfo(uint32_t address, uint32_t length, const uint8_t md5[16]) {
  // Value-initialised, so every byte outside the three fields stays zero.
  LoadInfoBytes b{};
  PutLe32(b.data() + kLoadInfoAddressOffset, address);
  PutLe32(b.data() + kLoadInfoLengthOffset, length);
  memcpy(b.data() + kLoadInfoMd5Offset, md5, 16);
  return b;
}

bool StatusOk(const uint8_t s[4]) {
  return s[0] == kStatusOk0 && s[1] == kStatusOk1;
}

bool GuidEqual(const Guid &a, const Guid &b) {
  return GuidBytes(a) == GuidBytes(b);
}

std::array<uint8_t, 16> GuidBytes(const Guid &g) {
  std::array<uint8_t, 16> b{};
  // data1, data2 and data3 are stored little-endian and data4 as is; GuidEqual compares these
  // 16-byte encodings.
  PutLe32(b.data(), g.data1);
  b[4] = static_cast<uint8_t>(g.data2);
  b[5] = static_cast<uint8_t>(g.data2 >> 8);
  b[6] = static_cast<uint8_t>(g.data3);
  b[7] = static_cast<uint8_t>(g.data3 >> 8);
  memcpy(b.data() + 8, g.data4, 8);
  return b;
}

// The four characters starting four positions after the first `key` equal `want`.
static bool FieldAfter(const std::string &name, const char *key, const char *want) {
  // Only the first occurrence of key counts and the match is case-sensitive: in
  // "vid_1d6b&pid_0102", "vid" is at 0 with 1d6b at 4 to 7, and "pid" is at 9 with 0102 at 13 to
  // 16.
  size_t at = name.find(key);
  if (at == std::string::npos) return false;
  return name.size() >= at + 8 && name.compare(at + 4, 4, want) == 0;
}

bool IsDownloadCamera(const std::string &name) {
  return FieldAfter(name, "vid", "1d6b") && FieldAfter(name, "pid", "0102");
}

bool CheckUpdateFlagReply(const uint8_t *desc, uint32_t count) {
  constexpr uint32_t kTextLength = sizeof kUpdateFlagText - 1;
  // The reply is a USB string descriptor: byte 0, its length, must equal the byte count and be
  // even, byte 1 must be 3, the string type, and the text follows from byte 2.
  if (count <= 1) return false;
  if (desc[1] != 3) return false;
  if (count != desc[0]) return false;
  if (desc[0] % 2 != 0) return false;
  if (count < 2 + kTextLength) return false;
  return memcmp(desc + 2, kUpdateFlagText, kTextLength) == 0;
}

const char *PortLabel(int status) {
  static constexpr const char *kLabels[] = {"",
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
  // Statuses outside the table give an empty label, as do 0 and 1.
  if (status < 0 || status >= static_cast<int>(sizeof kLabels / sizeof kLabels[0])) return "";
  return kLabels[status];
}

static std::string PortPrefix(int port, int status) {
  return "[Port" + std::to_string(port) + "] " + PortLabel(status);
}

std::string HubPortText(int port, int status) {
  // Port 3 with status 4 gives "[Port3] Overcurrent :  ExternelHub".
  return PortPrefix(port, status) + " :  " + "ExternelHub";
}

std::string DevicePortText(int port, int status, const UsbDeviceRecord *record) {
  std::string text = PortPrefix(port, status);
  // Without a record the text is only the port prefix.
  if (record != nullptr) text += " :  " + record->description;
  return text;
}

}  // namespace uvcf
