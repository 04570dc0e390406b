// Which programs the launcher starts through the emulator, and the command lines it builds.
#include "emulator.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Each test gets a fresh directory from mkdtemp. Write records every file it makes in files_, so
// TearDown can unlink them before rmdir, which only removes an empty directory.
class EmulatorTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
  void TearDown() override {
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_);
  }
  // If fopen fails, the path is still returned so the case table can be built. The failure shows
  // as a failed EXPECT, and the path is not added to files_.
  std::string Write(const char *name, const std::string &bytes) {
    std::string path = std::string(dir_) + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  // The identification and e_type/e_machine of an ELF header.
  static std::string ElfHead(unsigned char data, uint16_t machine) {
    // Builds 20 bytes: e_ident, then e_type left at zero, then e_machine at offsets EI_NIDENT+2
    // and +3. A header that ends here is enough for a 32-bit file.
    std::string h(EI_NIDENT + 4, '\0');
    h.replace(0, SELFMAG, ELFMAG);
    h[EI_CLASS] = ELFCLASS32;
    h[EI_DATA] = static_cast<char>(data);
    h[EI_VERSION] = EV_CURRENT;
    // e_machine is stored in the byte order the header declares. EM_ARM (40) little-endian gives
    // 0x28 0x00, and EM_PPC (20) big-endian gives 0x00 0x14.
    const bool big = data == ELFDATA2MSB;
    h[EI_NIDENT + 2] = static_cast<char>(big ? machine >> 8 : machine & 0xFF);
    h[EI_NIDENT + 3] = static_cast<char>(big ? machine & 0xFF : machine >> 8);
    return h;
  }

  char dir_[32] = "/tmp/camsim_emu_XXXXXX";
  std::vector<std::string> files_;
};

TEST_F(EmulatorTest, OnlyProgramsForAnotherMachineAreForeign) {
  struct Case {
    const char *what;
    std::string path;
    bool foreign;
  };
  // The script, the file holding only the magic, and the missing path are all expected not to be
  // foreign. None of them counts as a program for another machine.
  const Case cases[] = {
      {"the launcher's own machine", "/proc/self/exe", false},
      {"a program of this machine", "/bin/sh", false},
      {"32-bit ARM, little-endian", Write("arm", ElfHead(ELFDATA2LSB, EM_ARM)), true},
      {"a big-endian machine", Write("ppc", ElfHead(ELFDATA2MSB, EM_PPC)), true},
      {"a script", Write("script", "#!/bin/sh\nexit 0\n"), false},
      {"a truncated header", Write("short", std::string(ELFMAG)), false},
      {"no such file", std::string(dir_) + "/missing", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(camsim::IsForeignProgram(c.path), c.foreign);
  }
}

TEST_F(EmulatorTest, ProgramKeepsItsNameAndArguments) {
  const std::vector<std::string> argv =
      camsim::EmulatedArgv({"qemu-arm", "-L", "/"}, "camctl", "/b/camctl", {"-x", "a b"});
  // The emulator's first word is replaced by the program's name. Its options follow, then "-0"
  // with the name, the program path, and the untouched arguments.
  const std::vector<std::string> want = {"camctl", "-L",        "/",  "-0",
                                         "camctl", "/b/camctl", "-x", "a b"};
  EXPECT_EQ(argv, want);
}

// The PATH wrapper's line, run by bash with echo standing in for the emulator: every word
// arrives whole, also with blanks and quotes in it.
TEST_F(EmulatorTest, WrapperLineKeepsEveryWordWhole) {
  const std::string out = std::string(dir_) + "/out";
  files_.push_back(out);
  const std::string line =
      camsim::EmulatedShellLine({"/bin/echo", "-L", "/o'dd dir"}, "visca_netd", "/b/it's here");
  // "$@" passes the wrapper's own arguments on. bash -c takes "bash" as $0 and "arg one" as $1.
  const std::string script = line + " \"$@\" > " + out;
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/bash", "bash", "-c", script.c_str(), "bash", "arg one", nullptr);
    // If exec fails, the child leaves at once with 127, so it never runs the rest of the test.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  FILE *f = fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  const bool read = fgets(buf, sizeof buf, f) != nullptr;
  fclose(f);
  ASSERT_TRUE(read);
  // /bin/echo is the command itself, so it is not printed. Every later word appears with its quote
  // and blank kept.
  EXPECT_STREQ(buf, "-L /o'dd dir -0 visca_netd /b/it's here arg one\n") << line;
}

}  // namespace
