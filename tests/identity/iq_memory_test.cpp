// The image-quality last memory at camctl's start-up: a good "IQ_LastMem.bin" on the settings
// volume before the boot is in the segment 0x20230614 byte for byte once the system is ready
// and is what the image-quality inquiries answer; a file that is damaged or cut short is
// replaced by the defaults, in the segment and on the volume.
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "identity_camera.h"
#include "runtime/last_mem.h"
#include "settings/last_mem_store.h"

namespace identity_test {
namespace {

constexpr const char *kIqFile = "setting_A/IQ_LastMem.bin";

// A record as the camera saves it: every field set, bytes 65..124 zero, 'D' and 0 at 125 and
// 126, and at 127 the inverted byte sum of bytes 0..126.
Bytes SavedIqRecord() {
  Bytes r(IQ_LAST_MEM_SIZE, 0);
  r[0] = 0x02;  // black level mode
  r[1] = 0x3C;  // black level
  r[2] = 0x00;  // colour matrix from the record
  for (uint8_t i = 0; i < 6; ++i) r[3 + i] = static_cast<uint8_t>(0x11 * (i + 1));
  r[9] = 1;
  r[10] = 3;
  r[11] = 0x2A;
  r[12] = 7;
  for (size_t i = 13; i < 65; ++i) r[i] = static_cast<uint8_t>(0x80 + i);  // curve, exposure sets
  r[125] = 'D';
  r[126] = 0;
  unsigned sum = 0;
  for (size_t i = 0; i < 127; ++i) sum += r[i];
  r[127] = static_cast<uint8_t>(~sum & 0xFF);
  return r;
}

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The defaults as camctl saves them.
Bytes SavedDefaults() {
  IqLastMemRecord d = gIQ_LastMemroy_Default;
  IQLastMem_Stamp(&d);
  const auto *b = reinterpret_cast<const uint8_t *>(&d);
  return Bytes(b, b + sizeof d);
}

using IqMemoryTest = IdentityCameraTest;

TEST_F(IqMemoryTest, SavedRecordIsLoadedByteForByteAndAnswered) {
  const Bytes saved = SavedIqRecord();
  ASSERT_NO_FATAL_FAILURE(Boot(EepromImage{}, {{kIqFile, saved}}));
  EXPECT_EQ(Hex(Shm(kIqLastMemKey, 0, IQ_LAST_MEM_SIZE)), Hex(saved));
  EXPECT_EQ(sb_.ReadLog("camctl").find("IQ Last Memory Read NG"), std::string::npos);
  EXPECT_EQ(Hex(ReadFile(sb_.FlashPath(kIqFile))), Hex(saved)) << "the file keeps its bytes";

  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  // Black level: mode low nibble, level as nibbles.
  EXPECT_EQ(Ask(0x40, "81 09 00 03 07 FF"),
            InquiryReply(0x40, {0x90, 0x50, 0x02, 0x03, 0x0C, 0xFF}));
  // Colour matrix of mode 0: the six values of the record as nibble pairs.
  EXPECT_EQ(Ask(0x41, "81 09 00 03 06 FF"),
            InquiryReply(0x41, {0x90, 0x50, 0x00, 0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04,
                                0x05, 0x05, 0x06, 0x06, 0xFF}));
}

struct BadFile {
  const char *name;
  Bytes bytes;
};

void PrintTo(const BadFile &file, std::ostream *os) {
  *os << file.name;
}

class IqMemoryBadFileTest : public IdentityCameraTest,
                            public testing::WithParamInterface<BadFile> {};

TEST_P(IqMemoryBadFileTest, DefaultsAreLoadedAndSaved) {
  ASSERT_NO_FATAL_FAILURE(Boot(EepromImage{}, {{kIqFile, GetParam().bytes}}));
  const Bytes defaults = SavedDefaults();
  ASSERT_NE(Hex(defaults), Hex(SavedIqRecord()));
  EXPECT_EQ(Hex(Shm(kIqLastMemKey, 0, IQ_LAST_MEM_SIZE)), Hex(defaults));
  EXPECT_NE(sb_.ReadLog("camctl").find("IQ Last Memory Read NG, Return NG"), std::string::npos);
  EXPECT_EQ(Hex(ReadFile(sb_.FlashPath(kIqFile))), Hex(defaults));
}

Bytes Damaged(size_t at) {
  Bytes b = SavedIqRecord();
  b[at] ^= 0x01;
  return b;
}

Bytes CutShort(size_t size) {
  Bytes b = SavedIqRecord();
  b.resize(size);
  return b;
}

INSTANTIATE_TEST_SUITE_P(Files, IqMemoryBadFileTest,
                         testing::Values(BadFile{"ChecksumOneOff", Damaged(127)},
                                         BadFile{"DataByteChanged", Damaged(4)},
                                         BadFile{"CutShort", CutShort(127)},
                                         BadFile{"Empty", Bytes{}}),
                         [](const testing::TestParamInfo<BadFile> &i) { return i.param.name; });

}  // namespace
}  // namespace identity_test
