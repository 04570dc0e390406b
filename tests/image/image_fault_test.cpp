// The image processor misbehaving: silent, late or garbled answers to inquiries and to the
// acknowledged commands. Every wait is bounded and no answer serves a later request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "image_sandbox.h"

namespace {

using namespace image_test;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_F(ImageSandboxTest, WithheldInquiryRepliesZerosAfterOneSecond) {
  Do("81 01 04 39 03 FF");
  Control("withhold inq 19\n");
  auto t = Clock::now();
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 00 FF");
  EXPECT_GE(MsSince(t), 900);
  EXPECT_LT(MsSince(t), 3000);
  Control("");
  t = Clock::now();
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 03 FF");
  EXPECT_LT(MsSince(t), 500);
}

TEST_F(ImageSandboxTest, LateOrWrongSizedInquiryAnswerNeverAnswersTheNextOne) {
  Do("81 01 04 39 03 FF");
  Control("late inq 19 1500\n");
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 00 FF");
  Control("");
  Do("81 01 04 39 00 FF");
  ASSERT_TRUE(sb_.WaitForLog("isp_sim", "late answer of 19 sent", 3000)) << sb_.ReadLog("isp_sim");
  // The late answer (mode 3) is in the queue: the next inquiry gets the present mode.
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 00 FF");
  Do("81 01 04 39 0A FF");
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 0A FF");
  // A short answer is no answer; the next one is right.
  Control("garble inq 19\n");
  const auto t = Clock::now();
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 00 FF");
  EXPECT_LT(MsSince(t), 1500);
  Control("");
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 0A FF");
}

TEST_F(ImageSandboxTest, WithheldFreezeAnswerFailsAfterTheBoundAndTheNextCommandRuns) {
  Control("withhold cmd 40\n");
  const auto t = Clock::now();
  Send(kCommand, "81 01 04 62 02 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(5000), "90 61 41 FF");
  EXPECT_GE(MsSince(t), 1900);
  Control("");
  const auto t2 = Clock::now();
  Do("81 01 04 62 03 FF");
  EXPECT_LT(MsSince(t2), 1000);
}

}  // namespace
