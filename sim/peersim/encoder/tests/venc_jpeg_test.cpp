// The stand-in's pictures must be real JPEG files: a standard decoder reads them back as the
// test pattern, and every frame differs from the one before it.
#include "venc_jpeg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kDecoder = "/usr/bin/djpeg";

// Decodes jpeg to a greyscale PNM with the system decoder; returns the decoder's exit status.
int Decode(const std::vector<uint8_t> &jpeg, std::string *pnm) {
  char in_path[] = "/tmp/venc_jpeg_test_XXXXXX";
  int in = mkstemp(in_path);
  if (in < 0) return -1;
  if (write(in, jpeg.data(), jpeg.size()) != static_cast<ssize_t>(jpeg.size())) return -1;
  close(in);
  char out_path[] = "/tmp/venc_jpeg_test_out_XXXXXX";
  int out = mkstemp(out_path);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  char *argv[] = {const_cast<char *>(kDecoder), const_cast<char *>("-pnm"), in_path, nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, kDecoder, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  pnm->clear();
  char buf[4096];
  lseek(out, 0, SEEK_SET);
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) pnm->append(buf, static_cast<size_t>(n));
  close(out);
  unlink(in_path);
  unlink(out_path);
  return rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VencJpeg, FramesAreWellFormedAndDistinct) {
  std::vector<uint8_t> prev;
  for (uint32_t seq = 1; seq <= 70; ++seq) {
    std::vector<uint8_t> j = VencFrameJpeg(seq, 2);
    ASSERT_GE(j.size(), 4u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    EXPECT_EQ(j[j.size() - 2], 0xFF);
    EXPECT_EQ(j[j.size() - 1], 0xD9);
    EXPECT_NE(j, prev) << "frame " << seq;
    EXPECT_EQ(j, VencFrameJpeg(seq, 2)) << "frames must be reproducible";
    prev = j;
  }
  EXPECT_NE(VencFrameJpeg(5, 2), VencFrameJpeg(5, 3));
  EXPECT_NE(VencFrameJpeg(5, 2).size(), VencFrameJpeg(6, 2).size());
}

TEST(VencJpeg, StandardDecoderReadsThePattern) {
  // A missing decoder is a missing install step (tools/install_deps.sh), not a reason to pass.
  ASSERT_EQ(access(kDecoder, X_OK), 0) << "no " << kDecoder << ": run tools/install_deps.sh";
  for (uint32_t seq : {1u, 2u, 7u, 200u, 4096u}) {
    std::string pnm;
    ASSERT_EQ(Decode(VencFrameJpeg(seq, 2), &pnm), 0) << "frame " << seq;
    const std::string header = "P5\n64 48\n255\n";
    ASSERT_EQ(pnm.substr(0, header.size()), header);
    ASSERT_EQ(pnm.size(), header.size() + 64u * 48u);
    // Each 8x8 block is flat at the level the pattern gives it.
    for (int by = 0; by < 6; ++by) {
      for (int bx = 0; bx < 8; ++bx) {
        const int level = static_cast<int>((seq * 37u + bx * 16u + by * 24u + 2 * 50u) & 0xFFu);
        const uint8_t px =
            static_cast<uint8_t>(pnm[header.size() + (by * 8 + 3) * 64 + bx * 8 + 3]);
        EXPECT_NEAR(px, level, 1) << "frame " << seq << " block " << bx << "," << by;
      }
    }
  }
}

}  // namespace
