// Factory reset: which values are accepted, and the image-mode directory emptied without
// following links.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "handlers.h"
#include "power_fakes.h"

namespace power_test {
namespace {

namespace fs = std::filesystem;

// Builds a tree with a top-level file, a file two levels down, a sibling directory "outside"
// holding "keep", and two symbolic links pointing into "outside". After the clear, the directory
// must still exist and be empty while outside/keep survives, which holds only if the links
// themselves were removed rather than followed.
TEST(FactoryResetDir, EmptiedAndRecreatedWithoutFollowingLinks) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
  // not a string literal.
  char tmpl[] = "/tmp/factory_reset_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root(tmpl);
  const fs::path dir = root / "ImageMode";
  const fs::path outside = root / "outside";
  fs::create_directories(dir / "nested" / "deeper");
  fs::create_directories(outside);
  std::ofstream(dir / "mode1.bin") << "x";
  std::ofstream(dir / "nested" / "deeper" / "f") << "y";
  std::ofstream(outside / "keep") << "z";
  fs::create_symlink(outside, dir / "link_to_dir");
  fs::create_symlink(outside / "keep", dir / "link_to_file");
  EXPECT_EQ(FactoryReset_ClearDir(dir.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  // A missing directory is created.
  fs::remove(dir);
  EXPECT_EQ(FactoryReset_ClearDir(dir.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir));
  fs::remove_all(root);
}

class FactoryResetTest : public PowerFixture {};

TEST_F(FactoryResetTest, AcceptsItsSixValuesOnly) {
  // Marking the caller as the main thread and the system as ready makes the handler stop after
  // deciding acceptance, so only ack_state changes.
  Orvane_SetMainThread();
  si_->system_ready = 1;
  // Every byte value is tried: 0..3, 253 and 254 must get ack state 1 and all 250 others state 8.
  for (int v = 0; v < 256; ++v) {
    CmdSlot slot{};
    slot.cmd.param[0] = static_cast<uint8_t>(v);
    slot.cmd.ack_state = ACK_STATE_UNSET;
    FunTbl_FactoryReset(&slot);  // acceptance phase only
    const bool ok = v <= 3 || v == 253 || v == 254;
    EXPECT_EQ(slot.cmd.ack_state, ok ? 1 : 8) << v;
  }
  // After all 256 calls the reset flag is still 0, so acceptance alone never starts a reset.
  EXPECT_EQ(si_->factory_reset, 0);
}

}  // namespace
}  // namespace power_test
