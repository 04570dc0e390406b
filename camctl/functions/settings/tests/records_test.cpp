// Byte layout of the records, factory defaults, stamping and checksums.
#include <gtest/gtest.h>
#include <string.h>

#include "settings/last_mem_store.h"

namespace {

// Views any object as raw bytes, so tests can check fields by file offset.
const uint8_t *B(const void *p) {
  return static_cast<const uint8_t *>(p);
}

TEST(SettingsChecksum, IsInvertedByteSum) {
  const uint8_t none[1] = {0};
  // With no bytes the sum is 0, and inverted it gives 0xFF.
  EXPECT_EQ(u8Settings_Checksum(none, 0), 0xFF);
  const uint8_t some[3] = {0x01, 0x02, 0xFF};  // sum 0x102 -> low byte 0x02 -> inverted 0xFD
  EXPECT_EQ(u8Settings_Checksum(some, 3), 0xFD);
}

// Filling the record with 0xA5 shows which bytes Stamp writes: the reserved ranges are zeroed, the
// two marker pairs are set, byte 255 gets the checksum of bytes 0–254 and byte 767 the checksum of
// bytes 0–766; data bytes such as 0 and 472 keep 0xA5.
TEST(LastMemStamp, ForcesReservedBytesMarkersAndChecksums) {
  LastMemRecord r;
  memset(&r, 0xA5, sizeof r);
  LastMem_Stamp(&r);
  const uint8_t *b = B(&r);
  for (int i = 83; i <= 252; ++i) ASSERT_EQ(b[i], 0) << i;
  for (int i = 473; i <= 764; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[253], 'V');
  EXPECT_EQ(b[254], 0);
  EXPECT_EQ(b[765], 0xDC);
  EXPECT_EQ(b[766], 0x01);
  EXPECT_EQ(b[255], u8Settings_Checksum(b, 255));
  EXPECT_EQ(b[767], u8Settings_Checksum(b, 767));
  EXPECT_EQ(b[0], 0xA5);
  EXPECT_EQ(b[472], 0xA5);
  EXPECT_TRUE(LastMem_ChecksumsOk(&r));
}

// Changing one byte by any nonzero amount under 256 changes the byte sum modulo 256, so every
// single-byte flip, including one in a checksum byte, must fail the check.
TEST(LastMemStamp, AnySingleByteChangeIsDetected) {
  LastMemRecord r = kLastMemFactoryDefault;
  LastMem_Stamp(&r);
  for (uint32_t i = 0; i < LAST_MEM_SIZE; ++i) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      LastMemRecord bad = r;
      reinterpret_cast<uint8_t *>(&bad)[i] ^= flip;
      ASSERT_FALSE(LastMem_ChecksumsOk(&bad)) << "byte " << i << " flip " << int(flip);
    }
  }
}

// For all zeros, the sum of 255 zero bytes inverts to 0xFF, not the stored 0; for all 0xFF, 255 ×
// 0xFF = 0xFE01, which inverts to 0xFE, not the stored 0xFF.
TEST(LastMemStamp, AllZeroAndAllOnesRecordsAreNotValid) {
  LastMemRecord r;
  memset(&r, 0, sizeof r);
  EXPECT_FALSE(LastMem_ChecksumsOk(&r));
  memset(&r, 0xFF, sizeof r);
  EXPECT_FALSE(LastMem_ChecksumsOk(&r));
  IqLastMemRecord q;
  memset(&q, 0, sizeof q);
  EXPECT_FALSE(IQLastMem_ChecksumOk(&q));
  memset(&q, 0xFF, sizeof q);
  EXPECT_FALSE(IQLastMem_ChecksumOk(&q));
}

// The IQ record has one 128-byte block: bytes 65–124 are zeroed, the marker is at 125–126, and
// byte 127 holds the checksum of bytes 0–126.
TEST(IqStamp, ForcesReservedBytesMarkerAndChecksum) {
  IqLastMemRecord r;
  memset(&r, 0x3C, sizeof r);
  IQLastMem_Stamp(&r);
  const uint8_t *b = B(&r);
  for (int i = 65; i <= 124; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[125], 'D');
  EXPECT_EQ(b[126], 0);
  EXPECT_EQ(b[127], u8Settings_Checksum(b, 127));
  EXPECT_EQ(b[64], 0x3C);
  EXPECT_TRUE(IQLastMem_ChecksumOk(&r));
}

// Spot checks of the factory table at byte positions, little-endian, as the files hold them.
struct DefaultByte {
  int offset;
  std::vector<uint8_t> bytes;
};

// Multi-byte values are little-endian, so {170, 0} at offset 31 is 170 and {0x56, 0xFF} at offset
// 33 is 0xFF56; the marker and checksum bytes at 253 and 765 are zero, so the table fails its
// checksums until a copy is stamped.
TEST(LastMemDefaults, FactoryTableBytes) {
  const DefaultByte table[] = {
      {1, {3}},
      {7, {14}},
      {14, {17}},
      {22, {4}},
      {23, {64}},
      {31, {170, 0}},
      {33, {0x56, 0xFF}},
      {37, {0xE2, 0xFF}},
      {39, {0x1C, 0x1C, 0x04, 0x00}},
      {43, {0xE4, 0xE3, 0xFB, 0xFF}},
      {47, {0x15, 0x0A, 0x02, 0x00}},
      {51, {0x00, 0x51, 0xFF, 0xFF}},
      {60, {0xFF, 0xFF}},
      {62, {2}},
      {64, {0xFF, 0xFF}},
      {79, {25, 0}},
      {82, {5}},
      {258, {7}},
      {270, {2}},
      {271, {192, 168, 100, 100}},
      {275, {255, 255, 255, 0}},
      {279, {192, 168, 100, 1}},
      {283, {8, 8, 8, 8}},
      {287, {8, 8, 4, 4}},
      {296, {3}},
      {306, {1, 0, 0, 0}},
      {326, {24}},
      {328, {7}},
      {333, {1}},
      {343, {1}},
      {345, {2}},
      {348, {0xC0, 0xCF, 0x6A, 0x00}},
      {357, {17}},
      {365, {2, 4, 16, 0xC0, 0xCF, 0x6A, 0x00, 0, 30, 2}},
      {375, {5, 17, 0xC0, 0xC6, 0x2D, 0x00, 0, 15, 4}},
      {385, {0x6D, 0x21}},
      {395, {0x92, 0x17}},
      {397, {3}},
      {406, {0xFF, 0xFF, 0x00, 0x01}},
      {410, {0xFF, 0xFF, 0x00, 0x00}},
      {415, {3}},
      {416, {0, 0, 0, 0, 0, 0}},
      {452, {2}},
      {460, {15}},
      {462, {0x69, 0x21}},
      {469, {3}},
      {470, {3, 3, 3}},
      {253, {0, 0, 0}},
      {765, {0, 0, 0}},
  };
  const uint8_t *b = B(&kLastMemFactoryDefault);
  for (const DefaultByte &d : table) {
    for (size_t i = 0; i < d.bytes.size(); ++i) {
      EXPECT_EQ(b[d.offset + i], d.bytes[i]) << "offset " << d.offset + i;
    }
  }
  // The factory table already holds zeros in the ranges that Stamp zeroes.
  for (int i = 83; i <= 252; ++i) ASSERT_EQ(b[i], 0) << i;
  for (int i = 473; i <= 764; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(IqDefaults, FactoryTableBytes) {
  const uint8_t expect[13] = {1, 0, 1, 99, 99, 99, 99, 99, 99, 2, 0, 10, 0};
  EXPECT_EQ(memcmp(&gIQ_LastMemroy_Default, expect, sizeof expect), 0);
  const uint8_t *b = B(&gIQ_LastMemroy_Default);
  // After the 13 default bytes, the IQ table is all zero, including its marker and checksum bytes.
  for (int i = 13; i < 128; ++i) ASSERT_EQ(b[i], 0) << i;
}

}  // namespace
