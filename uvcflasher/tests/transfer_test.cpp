// Transfers on the download drive: chunking, retry budgets, status reads, image loads with
// LoadInfo and MD5, first stage, boot-loader commands, a vanishing drive.
#include "../core/transfer.h"

#include <gtest/gtest.h>

#include "../core/md5.h"
#include "../core/protocol.h"
#include "simcam/sim_camera.h"
#include "simcam/test_support.h"

namespace uvcf {
namespace {

using Seq = std::vector<std::pair<int, uint32_t>>;

// The bytes are deterministic. The i >> 8 term shifts each 256-byte block, so two blocks differ
// and misplaced chunks show up in comparisons.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return v;
}

// The Session uses a recording drive instead of the simulated camera; status reads answer 0D 00
// unless statuses holds a queued reply.
class UvcfTransferTest : public ::testing::Test {
 protected:
  UvcfTransferTest() : log_(&sink_) {
    s_.drive = &drive_;
    s_.clock = &clock_;
    s_.log = &log_;
    s_.files = &files_;
  }
  sim::RecordingDrive drive_;
  sim::VirtualClock clock_;
  sim::LogCapture sink_;
  Logger log_;
  sim::MemFiles files_;
  Session s_;
};

// Full chunks use sub-command 1 and the last chunk uses 4. The last chunk holds a whole packet
// when the length is a multiple of it, and zero bytes send nothing. For example, 2049/1024 gives
// 1024, 1024, then 1.
TEST_F(UvcfTransferTest, ChunkSequencesAroundThePacketSizes) {
  struct Case {
    uint32_t length, packet;
    Seq want;
  } cases[] = {
      {0, 1024, {}},
      {1, 1024, {{4, 1}}},
      {1023, 1024, {{4, 1023}}},
      {1024, 1024, {{4, 1024}}},
      {1025, 1024, {{1, 1024}, {4, 1}}},
      {2048, 1024, {{1, 1024}, {4, 1024}}},
      {2049, 1024, {{1, 1024}, {1, 1024}, {4, 1}}},
      {32767, 0x8000, {{4, 32767}}},
      {32768, 0x8000, {{4, 32768}}},
      {32769, 0x8000, {{1, 32768}, {4, 1}}},
      {65536, 0x8000, {{1, 32768}, {4, 32768}}},
      {65537, 0x8000, {{1, 32768}, {1, 32768}, {4, 1}}},
  };
  for (const Case &c : cases) {
    drive_.calls.clear();
    std::vector<uint8_t> image = Pattern(c.length);
    EXPECT_EQ(USB_ScsiWrite(s_, image.data(), c.length, c.packet), 0);
    EXPECT_EQ(drive_.Seq(), c.want) << c.length << "/" << c.packet;
    std::vector<uint8_t> joined;
    for (const auto &call : drive_.calls) {
      joined.insert(joined.end(), call.data.begin(), call.data.end());
      EXPECT_EQ(call.direction, DataDir::kToDevice);
    }
    EXPECT_EQ(joined, image);
  }
  // This logged line shows that the write logs its length and packet size.
  EXPECT_TRUE(sink_.Has("USB_ScsiWrite len 32769 maxpacket 32768\n"));
  // Successful sends never pause.
  EXPECT_EQ(clock_.slept(), 0u);
}

// Calls 0 to 49 fail on the first chunk, call 50 sends it, and the remaining failures hit the
// second chunk, so both chunks draw on one budget. With 100 failures there are 103 calls (100
// failed plus three chunks for 3000 = 1024+1024+952) and a 100 ms pause per failure. With 101,
// call 101 is the 101st failure and ends the write.
TEST_F(UvcfTransferTest, HundredFailedSendsAreForgivenTheHundredFirstIsNot) {
  for (size_t failures : {100u, 101u}) {
    drive_.calls.clear();
    sink_.lines.clear();
    const uint64_t slept = clock_.slept();
    // 50 failures on the first chunk, the rest on the second: one budget for the transfer.
    drive_.answer = [failures](size_t n, const ScsiCommand &) {
      if (n < 50) return IoResult::kFailed;
      if (n == 50) return IoResult::kOk;
      return n < 51 + (failures - 50) ? IoResult::kFailed : IoResult::kOk;
    };
    std::vector<uint8_t> image = Pattern(3000);
    int rc = USB_ScsiWrite(s_, image.data(), 3000, 1024);
    if (failures == 100) {
      EXPECT_EQ(rc, 0);
      EXPECT_FALSE(sink_.Has("Scsi write time out:101\n"));
      EXPECT_EQ(drive_.calls.size(), 103u);
      EXPECT_EQ(clock_.slept() - slept, 100u * 100u);
      // Calls 50, 101 and 102 are the successful sends.
      std::vector<uint8_t> joined = drive_.calls[50].data;
      joined.insert(joined.end(), drive_.calls[101].data.begin(), drive_.calls[101].data.end());
      joined.insert(joined.end(), drive_.calls[102].data.begin(), drive_.calls[102].data.end());
      EXPECT_EQ(joined, image);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(drive_.calls.size(), 102u);  // stops at the 101st failure
      EXPECT_EQ(sink_.Count("Scsi write time out:101\n"), 1);
    }
  }
}

// Call 1 fails and is resent twice with the same bytes. That makes two 100 ms pauses; 2500 =
// 1024+1024+452.
TEST_F(UvcfTransferTest, FailedChunkIsResentWithTheSameBytesAndSubCommand) {
  drive_.answer = [](size_t n, const ScsiCommand &) {
    return n == 1 || n == 2 ? IoResult::kFailed : IoResult::kOk;
  };
  std::vector<uint8_t> image = Pattern(2500);
  ASSERT_EQ(USB_ScsiWrite(s_, image.data(), 2500, 1024), 0);
  EXPECT_EQ(drive_.Seq(), (Seq{{1, 1024}, {1, 1024}, {1, 1024}, {1, 1024}, {4, 452}}));
  EXPECT_EQ(drive_.calls[1].data, drive_.calls[3].data);
  EXPECT_EQ(clock_.slept(), 200u);
}

// A status read is tried up to ten times with 100 ms between tries but none after the last, so ten
// failures pause 900 ms and all four bytes become FF.
TEST_F(UvcfTransferTest, StatusReadRetriesTenTimesThenLeavesFF) {
  for (size_t fails : {0u, 9u, 10u}) {
    drive_.calls.clear();
    uint64_t slept = clock_.slept();
    drive_.answer = [fails](size_t n, const ScsiCommand &) {
      return n < fails ? IoResult::kFailed : IoResult::kOk;
    };
    drive_.statuses = {{0x0D, 0x00, 0x55, 0x66}};
    uint8_t st[4] = {1, 2, 3, 4};
    ReadDeviceStatus(s_, st);
    if (fails < 10) {
      EXPECT_EQ(drive_.calls.size(), fails + 1);
      EXPECT_EQ(st[0], 0x0D);
      EXPECT_EQ(st[3], 0x66);
    } else {
      EXPECT_EQ(drive_.calls.size(), 10u);
      for (uint8_t b : st) EXPECT_EQ(b, 0xFF);
    }
    EXPECT_EQ(clock_.slept() - slept, 100u * (fails < 10 ? fails : 9));
    for (const auto &c : drive_.calls) {
      EXPECT_EQ(c.sub(), 2);
      EXPECT_EQ(c.direction, DataDir::kFromDevice);
    }
  }
}

TEST_F(UvcfTransferTest, LoadImageSendsLoadInfoImageSettlesAndReadsStatus) {
  std::vector<uint8_t> image = Pattern(70000);
  files_.files["kernel.bin"] = image;
  ASSERT_EQ(LoadImage(s_, "kernel.bin", 0x21000000), 0);
  // 70000 bytes give LoadInfo (sub-command 5, 24 bytes), two 32768-byte chunks, a last chunk of
  // 4464 and a 4-byte status read.
  EXPECT_EQ(drive_.Seq(), (Seq{{5, 24}, {1, 32768}, {1, 32768}, {4, 4464}, {2, 4}}));
  uint8_t md5[16];
  Md5Digest(image.data(), image.size(), md5);
  LoadInfoBytes want = EncodeLoadInfo(0x21000000, 70000, md5);
  EXPECT_EQ(drive_.calls[0].data, std::vector<uint8_t>(want.begin(), want.end()));
  // The expected pause before the status read is the length divided by 20480 in whole
  // milliseconds: 70000/20480 = 3.
  EXPECT_EQ(clock_.slept(), 70000u / 20480u);
}

// One attempt for 100 bytes is three calls: LoadInfo, one last chunk and a status read. Four bad
// statuses give 5 attempts and success; five give 5 attempts and -1. Each bad status is logged
// with its first two bytes.
TEST_F(UvcfTransferTest, LoadImageAttemptBudgetAtItsEdges) {
  files_.files["a.bin"] = Pattern(100);
  for (int bad : {4, 5}) {
    drive_.calls.clear();
    sink_.lines.clear();
    drive_.statuses.clear();
    for (int i = 0; i < bad; ++i) drive_.statuses.push_back({0x0E, 0x01, 0, 0});
    int rc = LoadImage(s_, "a.bin", 0x1000);
    EXPECT_EQ(rc, bad < 5 ? 0 : -1) << bad;
    EXPECT_EQ(sink_.Count("load fail: a.bin, result:0e 01\n"), bad);
    EXPECT_EQ(drive_.calls.size(), static_cast<size_t>(3 * (bad < 5 ? bad + 1 : 5)));
  }
}

// A failed LoadInfo costs a 500 ms pause, but the same attempt goes on with the chunk and the
// status read, and LoadInfo is not resent.
TEST_F(UvcfTransferTest, LoadInfoFailurePausesAndTheAttemptGoesOn) {
  files_.files["a.bin"] = Pattern(10);
  drive_.answer = [](size_t n, const ScsiCommand &) {
    return n == 0 ? IoResult::kFailed : IoResult::kOk;
  };
  EXPECT_EQ(LoadImage(s_, "a.bin", 0), 0);
  EXPECT_EQ(drive_.Seq(), (Seq{{5, 24}, {4, 10}, {2, 4}}));
  EXPECT_EQ(clock_.slept(), 500u);
}

// A file that cannot be opened, or that reads short, sends nothing for either LoadImage or
// DownloadFirstStage.
TEST_F(UvcfTransferTest, UnreadableOrShortFilesSendNothing) {
  EXPECT_EQ(LoadImage(s_, "missing.bin", 0), -1);
  EXPECT_TRUE(sink_.Has("_readfile: open missing.bin fail\n"));
  EXPECT_TRUE(sink_.Has("read file fail: missing.bin\n"));
  files_.files["short.bin"] = Pattern(100);
  files_.short_reads["short.bin"] = 40;
  EXPECT_EQ(LoadImage(s_, "short.bin", 0), -1);
  EXPECT_TRUE(sink_.Has("_readfile: 100 to read, but only read 40\n"));
  EXPECT_EQ(DownloadFirstStage(s_, "short.bin"), -1);
  EXPECT_TRUE(drive_.calls.empty());
}

TEST_F(UvcfTransferTest, FirstStageIsSentInKilobyteChunksWithoutLoadInfoOrStatus) {
  files_.files["usb_updater.bin"] = Pattern(5000);
  ASSERT_EQ(DownloadFirstStage(s_, "usb_updater.bin"), 0);
  // 5000 bytes go as four 1024-byte chunks and a last chunk of 904, with no LoadInfo or status
  // read.
  EXPECT_EQ(drive_.Seq(), (Seq{{1, 1024}, {1, 1024}, {1, 1024}, {1, 1024}, {4, 904}}));
  drive_.answer = [](size_t, const ScsiCommand &) { return IoResult::kFailed; };
  EXPECT_EQ(DownloadFirstStage(s_, "usb_updater.bin"), -1);
  EXPECT_TRUE(sink_.Has("download fail: usb_updater.bin\n"));
}

// Sub-command 6 carries the text alone: 27 bytes, with no terminator.
TEST_F(UvcfTransferTest, BootCommandCarriesTheTextWithoutTerminator) {
  RunBootCommand(s_, "setenv ota_upgrade_status 0");
  ASSERT_EQ(drive_.calls.size(), 1u);
  EXPECT_EQ(drive_.calls[0].sub(), 6);
  EXPECT_EQ(std::string(drive_.calls[0].data.begin(), drive_.calls[0].data.end()),
            "setenv ota_upgrade_status 0");
  EXPECT_EQ(drive_.Seq()[0].second, 27u);
  drive_.answer = [](size_t, const ScsiCommand &) { return IoResult::kFailed; };
  RunBootCommand(s_, "x");
  // A failed command send pauses 500 ms.
  EXPECT_EQ(clock_.slept(), 500u);
}

TEST_F(UvcfTransferTest, VanishedDriveEndsEveryOperationAtOnce) {
  files_.files["a.bin"] = Pattern(200000);
  // Calls 0 and 1 succeed and call 2 finds the device gone, although 200000 bytes would need more
  // chunks.
  drive_.answer = [](size_t n, const ScsiCommand &) {
    return n >= 2 ? IoResult::kGone : IoResult::kOk;
  };
  EXPECT_EQ(LoadImage(s_, "a.bin", 0), -1);
  EXPECT_EQ(drive_.calls.size(), 3u);  // LoadInfo, one chunk, the chunk that found it gone
  EXPECT_TRUE(s_.gone);
  EXPECT_TRUE(sink_.Has("device removed\n"));
  uint8_t st[4];
  // After the drive is gone, the status read and the boot command send nothing and do not pause.
  ReadDeviceStatus(s_, st);
  RunBootCommand(s_, "x");
  EXPECT_EQ(drive_.calls.size(), 3u);
  EXPECT_EQ(clock_.slept(), 0u);
}

}  // namespace
}  // namespace uvcf
