// The bounded program runner of the discovery task.
#include "rmip_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

namespace {

TEST(RmipRun, OutputStatusAndBound) {
  char out[64];
  const char *const echo[] = {"printf", "default via 10.0.0.1 dev eth0\\n", nullptr};
  EXPECT_EQ(RmipRunProgram(echo, out, sizeof(out), 5000), 0);
  EXPECT_STREQ(out, "default via 10.0.0.1 dev eth0\n");

  // Output longer than the buffer is cut, and the program still runs to its end.
  char small[8];
  EXPECT_EQ(RmipRunProgram(echo, small, sizeof(small), 5000), 0);
  EXPECT_STREQ(small, "default");

  const char *const fails[] = {"false", nullptr};
  EXPECT_EQ(RmipRunProgram(fails, nullptr, 0, 5000), 1);

  const char *const missing[] = {"no-such-program-rmip", nullptr};
  EXPECT_EQ(RmipRunProgram(missing, out, sizeof(out), 5000), RMIP_RUN_NOT_STARTED);

  // A program that outlives the bound is killed and reaped.
  const char *const hangs[] = {"sleep", "30", nullptr};
  EXPECT_EQ(RmipRunProgram(hangs, out, sizeof(out), 100), RMIP_RUN_FAILED);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left behind
}

}  // namespace
