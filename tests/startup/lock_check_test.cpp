// A lock matrix whose row does not carry its own number stops camctl's start-up at the check
// (step 5): nothing after it runs and the process ends with status 1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lock_matrix.h"
#include "startup.h"

namespace {

TEST(StartupLockCheck, BadRowStopsStartUpAtStepFive) {
  auto bad = std::make_unique<LockMatrix>(TableLcok);
  (*bad)[263][0] = 264;
  Startup_SetLockMatrixForTest(bad.get());
  testing::internal::CaptureStdout();
  const int status = CamctlMain();
  const std::string out = testing::internal::GetCapturedStdout();
  Startup_SetLockMatrixForTest(nullptr);

  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("start-up step 4: "), std::string::npos) << out;
  EXPECT_NE(out.find("start-up step 5: "), std::string::npos) << out;
  EXPECT_EQ(out.find("start-up step 6: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Function_table system"), std::string::npos);
}

TEST(StartupLockCheck, EveryRowIsCheckedTheRealTableIsGood) {
  EXPECT_EQ(VerifyLockRows(TableLcok), 1);
  auto m = std::make_unique<LockMatrix>(TableLcok);
  for (int row : {0, 1, 220, 440}) {
    SCOPED_TRACE(row);
    *m = TableLcok;
    (*m)[row][0] = static_cast<uint16_t>(row == 0 ? 1 : 0);
    EXPECT_EQ(VerifyLockRows(*m), 0);
  }
}

}  // namespace
