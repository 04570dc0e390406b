// The programs the camera runs define no test seam: the setters that put files under a test
// root, replace the lock matrix or reset process state exist only in the libraries that tests
// link beside the camera's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/run.h"

namespace {

constexpr uint32_t kNmWaitMs = 30000;
constexpr size_t kSymbolsCap = 4 << 20;

TEST(ShippedPrograms, DefineNoTestSeam) {
  std::vector<const char *> programs = {CAMCTL_BINARY, VISCA_NETD_BINARY};
#ifdef JPEGSNAP_BINARY
  programs.push_back(JPEGSNAP_BINARY);
#endif
  std::string symbols(kSymbolsCap, '\0');
  for (const char *program : programs) {
    SCOPED_TRACE(program);
    const char *const argv[] = {"nm", "-C", "--defined-only", program, nullptr};
    ASSERT_EQ(RunArgv(argv, kNmWaitMs, symbols.data(), symbols.size()), 0);
    const std::string text(symbols.c_str());
    ASSERT_NE(text.find(" T main\n"), std::string::npos) << "no symbol table read";
    for (const char *seam : {"ForTest", "Settings_SetStepHook"}) {
      EXPECT_EQ(text.find(seam), std::string::npos) << seam;
    }
  }
}

}  // namespace
