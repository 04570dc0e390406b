// The image handlers against a recording port: every image-processor command (channel, code,
// fields), lens and pan/tilt command and EEPROM item operation is noted; the live records are
// the real segments; settings files go to a temporary root.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "image/image.h"
#include "runtime/last_mem.h"
#include "runtime/system_info.h"

using Bytes = std::vector<uint8_t>;
using Handler = void (*)(CmdSlot *);

struct Sent {
  int channel;  // 1, 2; 0 = lens command, 9 = pan/tilt command, 7 = trigger
  uint16_t code;
  uint32_t value;  // the field at byte 8 (lens/pan-tilt: 0; trigger: the code)
  bool operator==(const Sent &o) const {
    return channel == o.channel && code == o.code && value == o.value;
  }
};
std::ostream &operator<<(std::ostream &os, const Sent &s);

struct SentFull {
  int channel;
  uint16_t code;
  uint32_t fields[4];
  bool ack;
};

class ImageFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static CmdSlot Slot(const Bytes &params, uint8_t source = SRC_VISCA_IP);
  // Acceptance on the main thread: the acknowledgement state.
  static uint8_t Accept(Handler h, const Bytes &params, uint8_t source = SRC_VISCA_IP);
  // Acceptance, then (if accepted) the execution on a socket-task thread. The state.
  uint8_t Run(Handler h, const Bytes &params, uint8_t source = SRC_VISCA_IP);
  uint8_t RunSlot(Handler h, CmdSlot slot);

  std::vector<Sent> TakeSent();
  std::vector<SentFull> TakeSentFull();
  std::string ImageModePath(int n) const;
  bool ReadImageModeFile(int n, Bytes *bytes) const;
  void WriteHostFile(const std::string &camera_path, const Bytes &bytes) const;

  SystemInfoRecord *si_ = nullptr;
  LastMemRecord *lm_ = nullptr;
  IqLastMemRecord *iq_ = nullptr;
  std::string root_;

 public:
  // What the lens and acknowledged image-processor peers answer (1 = completed/answered).
  static int cm_result_;
  static int isp_ack_result_;
  // EEPROM items as the recording port holds them (mirror) and committed (device).
  static std::vector<Bytes> mirror_, device_;
  static bool commit_fails_;
};

uint8_t Checksum(const uint8_t *data, size_t n);
// A 24-byte image-mode record with bytes 0..11 given, stamped.
Bytes ImageModeRecord(const Bytes &first12);

// One expected last-memory byte of a table row: F(field, value).
struct Field {
  size_t offset;
  uint8_t value;
};
#define F(name, v)                   \
  Field {                            \
    offsetof(LastMemRecord, name), v \
  }
