// The download drive's wire formats: the vendor command block 0xE8, INQUIRY and the stage rule,
// the LoadInfo record, the status bytes, the extension-unit table, the camera's name rule, the
// update-flag reply rule and the port labels of the USB tree.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "types.h"

namespace uvcf {

inline constexpr uint8_t kVendorOpcode = 0xE8;
inline constexpr uint8_t kVendorCdbLength = 10;
inline constexpr uint32_t kVendorTimeoutS = 120;
inline constexpr uint8_t kVendorTargetId = 0;

inline constexpr uint8_t kSubChunk = 1;
inline constexpr uint8_t kSubStatus = 2;
inline constexpr uint8_t kSubLastChunk = 4;
inline constexpr uint8_t kSubLoadInfo = 5;
inline constexpr uint8_t kSubBootCommand = 6;

inline constexpr uint8_t kInquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
inline constexpr uint32_t kInquiryLength = 36;
inline constexpr uint32_t kInquiryTimeoutS = 2;
inline constexpr uint8_t kInquiryTargetId = 1;

inline constexpr uint32_t kStatusLength = 4;
inline constexpr uint8_t kStatusOk0 = 0x0D;
inline constexpr uint8_t kStatusOk1 = 0x00;

inline constexpr uint32_t kMaxVendorData = 65536;
inline constexpr uint32_t kFirstStagePacket = 1024;
inline constexpr uint32_t kImagePacket = 0x8000;
inline constexpr uint32_t kBootLoaderAddress = 0xFFFFFFFFu;

// LoadInfo: 24 bytes, little-endian: load address, image length, MD5 digest.
inline constexpr size_t kLoadInfoSize = 24;
inline constexpr size_t kLoadInfoAddressOffset = 0;
inline constexpr size_t kLoadInfoLengthOffset = 4;
inline constexpr size_t kLoadInfoMd5Offset = 8;
using LoadInfoBytes = std::array<uint8_t, kLoadInfoSize>;

// Vendor command block: E8, sub-command, four zero bytes, data length big-endian.
ScsiCommand BuildVendorCommand(uint8_t sub_command, DataDir direction, uint8_t *data,
                               uint32_t length);
// Standard INQUIRY for 36 bytes to target 1 with a 2 s time-out.
ScsiCommand BuildInquiry(uint8_t *data36);
// Stage of a drive whose INQUIRY answered: kStateNone also for a drive whose vendor field is
// not "GC" (IsDownloadDrive tells those apart).
bool IsDownloadDrive(const uint8_t *inquiry36);
DeviceState IdentifyStage(const uint8_t *inquiry36);
const char *StageName(DeviceState state);  // "ROM", "Updater", "u-Boot" or nullptr

LoadInfoBytes EncodeLoadInfo(uint32_t address, uint32_t length, const uint8_t md5[16]);
bool StatusOk(const uint8_t status[4]);

inline constexpr size_t kXuGuidRows = 8;
// Extension units tried, in order: row 0 is the all-zero GUID, rows 3 and 6 are the same.
inline constexpr std::array<Guid, kXuGuidRows> XuGuidTable = {{
    {0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x23e49ed0, 0x1178, 0x4f31, {0xae, 0x52, 0xd2, 0xfb, 0x8a, 0x8d, 0x3b, 0x48}},
    {0x2c49d16a, 0x32b8, 0x4485, {0x3e, 0xa8, 0x64, 0x3a, 0x15, 0x23, 0x62, 0xf2}},
    {0xa29e7641, 0xde04, 0x47e3, {0x8b, 0x2b, 0xf4, 0x34, 0x1a, 0xff, 0x00, 0x3b}},
    {0xb42153bd, 0x35d6, 0x45ca, {0xb2, 0x03, 0x4e, 0x01, 0x49, 0xb3, 0x01, 0xbc}},
    {0xf679ef5b, 0x54df, 0x4bfc, {0xb8, 0xcb, 0xca, 0x7e, 0x89, 0xa5, 0x23, 0x3f}},
    {0xa29e7641, 0xde04, 0x47e3, {0x8b, 0x2b, 0xf4, 0x34, 0x1a, 0xff, 0x00, 0x3b}},
    {0x8280f5c1, 0xdbe3, 0x43d4, {0x97, 0x78, 0x38, 0x70, 0x43, 0x25, 0x81, 0xc0}},
}};
inline constexpr uint8_t kXuSelector = 4;
inline constexpr uint32_t kXuDataLength = 8;
bool GuidEqual(const Guid &a, const Guid &b);
// Guid as it lies in memory and in USB descriptors: the first three fields little-endian.
std::array<uint8_t, 16> GuidBytes(const Guid &g);

// The display name names USB vendor 1d6b, product 0102 (case-sensitive, lower case).
bool IsDownloadCamera(const std::string &display_name);

// Update-flag reply: the string descriptor at index 255 reads "Set UFU Firmware Update OK",
// one byte a character. `count` is the number of descriptor bytes returned.
inline constexpr char kUpdateFlagText[] = "Set UFU Firmware Update OK";
inline constexpr uint16_t kUpdateFlagValue = 0x03FF;
inline constexpr uint16_t kUpdateFlagLength = 255;
bool CheckUpdateFlagReply(const uint8_t *desc, uint32_t count);

// Label of a port's connection status in the USB tree.
const char *PortLabel(int connection_status);
// Tree item texts: "[Port%d] " + label, then " :  " + "ExternelHub" for a hub, or " :  " + the
// description for a device with a record.
std::string HubPortText(int port, int connection_status);
std::string DevicePortText(int port, int connection_status, const UsbDeviceRecord *record);
inline constexpr char kTreeRootText[] = "Device Tree";
inline constexpr char kTreeControllerText[] =
    "Root Hub \xe6\x8e\xa7\xe5\x88\xb6\xe5\x99\xa8";  // UTF-8
inline constexpr char kTreeRootHubText[] = "RootHub";

}  // namespace uvcf
