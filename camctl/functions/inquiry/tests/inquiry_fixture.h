// A process of its own for the inquiry service: the control queue, the last memory, the
// image-quality record and the SystemInfoRecord attached and zero, a scratch settings root and
// error-log directory, no peers installed. Inquiries are put through InquiryStatus and their
// replies taken from the control queue.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "inquiry/inquiry_service.h"
#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/system_info.h"

using Bytes = std::vector<uint8_t>;

constexpr int kReplyWaitMs = 2000;

class InquiryTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An inquiry record of the source with the parameters at 14.. (kind 9).
  static FuncCmdMsg Inquiry(uint16_t number, uint8_t source = SRC_SERIAL_VISCA,
                            const Bytes &params = {});
  // Runs InquiryStatus and takes the reply of message type `type` (1 when one came).
  bool Ask(const FuncCmdMsg &inquiry, long type, FuncAckMsg *reply);
  // Serial source (reply type 2).
  bool Ask(uint16_t number, FuncAckMsg *reply, const Bytes &params = {}) {
    return Ask(Inquiry(number, SRC_SERIAL_VISCA, params), 2, reply);
  }
  // True when nothing at all waits on the control queue.
  static bool QueueEmpty();

  uint8_t *lm() { return reinterpret_cast<uint8_t *>(lm_); }
  uint8_t *si() { return reinterpret_cast<uint8_t *>(si_); }
  void LmU16(uint32_t offset, uint16_t value);

  LastMemRecord *lm_ = nullptr;
  IqLastMemRecord *iq_ = nullptr;
  SystemInfoRecord *si_ = nullptr;
  std::string root_;     // settings root: root_/setting_A/
  std::string err_dir_;  // error-code log directory
};

Bytes AnswerBytes(const FuncAckMsg &reply, size_t n = 16);
