// Text, file, program and segment utilities of the settings-file layer.
#include "net/json_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>

#include "runtime/last_mem.h"

namespace {

// The cases cover escaped ampersands, left-to-right matching without overlap ("aaa" with "aa"
// gives "ba"), empty text, an empty search string (text unchanged), an empty replacement
// (deletion), and a replacement that contains the search string ("xx" gives "xyxxyx", so inserted
// text is not searched again); each result is heap memory the caller frees.
TEST(JsonUtils, StrReplace) {
  struct Case {
    const char *text, *from, *to, *expected;
  } cases[] = {
      {"rtmp://h/live\\&a=1\\&b=2", "\\&", "&", "rtmp://h/live&a=1&b=2"},
      {"aaa", "aa", "b", "ba"},  // left to right, no overlap
      {"", "x", "y", ""},
      {"abc", "", "y", "abc"},
      {"abc", "b", "", "ac"},
      {"xx", "x", "xyx", "xyxxyx"},
  };
  for (const auto &c : cases) {
    char *out = orvs_strreplace(c.text, c.from, c.to);
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_STREQ(out, c.expected) << c.text << " / " << c.from;
    free(out);
  }
  EXPECT_EQ(orvs_strreplace(nullptr, "a", "b"), nullptr);
  // orvs_chkstr returns 1 when the second string occurs inside the first, 0 when it does not, and
  // 0 for null text.
  EXPECT_EQ(orvs_chkstr("killall -2 rtmp_main", "rtmp_main"), 1);
  EXPECT_EQ(orvs_chkstr("rtmp_sub1", "rtmp_main"), 0);
  EXPECT_EQ(orvs_chkstr(nullptr, "a"), 0);
}

TEST(JsonUtils, FileChecksAndProgramRunner) {
  // /proc/self/status exists and is readable in any Linux process; the missing path is neither
  // present nor writable.
  EXPECT_EQ(orvs_jexists("/proc/self/status"), 1);
  EXPECT_EQ(orvs_jreadready("/proc/self/status"), 1);
  EXPECT_EQ(orvs_jexists("/no/such/file"), 0);
  EXPECT_EQ(orvs_jwriteready("/no/such/file"), 0);
  const char *ok[] = {"true", nullptr};
  const char *fails[] = {"false", nullptr};
  const char *missing[] = {"/no/such/program", nullptr};
  // An argument is never split or expanded: this would succeed only through a shell.
  const char *not_shell[] = {"test", "1 -eq 1", nullptr};
  // orvs_syscmd gives 0 for exit status 0 and 1 otherwise, including a program that cannot be
  // executed.
  EXPECT_EQ(orvs_syscmd(ok), 0);
  EXPECT_EQ(orvs_syscmd(fails), 1);
  EXPECT_EQ(orvs_syscmd(missing), 1);
  EXPECT_EQ(orvs_syscmd(not_shell), 0);  // one non-empty argument: true for test(1)
  // The semicolon reaches test(1) inside an operand instead of separating commands, so the
  // comparison fails and no second command runs.
  const char *not_shell2[] = {"test", "1", "-eq", "2;true", nullptr};
  EXPECT_EQ(orvs_syscmd(not_shell2), 1);
}

TEST(JsonUtils, LastMemoryCopyNeverCreatesTheSegment) {
  uint8_t out[LAST_MEM_SIZE];
  // 255 means the segment is absent; the shmget with size 0 and no IPC_CREAT then shows the call
  // did not create it.
  EXPECT_EQ(orvs_getlastmm(out), 255);
  EXPECT_LT(shmget(SHMKEY_LAST_MEMORY, 0, 0), 0) << "a missing segment was created";

  int id = shmget(SHMKEY_LAST_MEMORY, LAST_MEM_SIZE, IPC_CREAT | 0666);
  ASSERT_GE(id, 0);
  auto *seg = static_cast<uint8_t *>(shmat(id, nullptr, 0));
  // Byte i holds i*7 truncated to a byte (i = 40 gives 280, stored as 24), so a full memcmp match
  // proves all LAST_MEM_SIZE bytes were copied, not a prefix.
  for (uint32_t i = 0; i < LAST_MEM_SIZE; ++i) seg[i] = static_cast<uint8_t>(i * 7);
  memset(out, 0, sizeof out);
  EXPECT_EQ(orvs_getlastmm(out), 0);
  EXPECT_EQ(memcmp(out, seg, LAST_MEM_SIZE), 0);
  shmdt(seg);
  // Removing the segment lets the absence check at the top of this test hold on the next run.
  shmctl(id, IPC_RMID, nullptr);
}

TEST(JsonUtils, AttachRulesOfOneOffEntries) {
  ShmEntry e{};
  e.key = 0x7e57a001;
  e.id = -1;
  void *a = nullptr;
  // A request for 10 bytes creates a 12-byte segment; the entry records its size, id and attached
  // flag.
  ASSERT_EQ(orvs_getshm(&e, 10, &a), 1);  // size rounded up to 12, created
  EXPECT_EQ(e.size, 12u);
  EXPECT_EQ(e.attached, 1);
  static_cast<uint8_t *>(a)[11] = 0x5a;
  void *b = nullptr;
  // A second entry with the same key opens the existing segment and sees the byte written through
  // the first mapping.
  ShmEntry again{};
  again.key = e.key;
  ASSERT_EQ(orvs_getshm(&again, 12, &b), 1);  // existing segment opened
  EXPECT_EQ(static_cast<uint8_t *>(b)[11], 0x5a);
  void *c = nullptr;
  // A size of 0 returns the address the entry already has attached instead of mapping again.
  ASSERT_EQ(orvs_getshm(&again, 0, &c), 1);  // size 0: the attached address
  EXPECT_EQ(c, b);
  EXPECT_EQ(orvs_freeshm(&again), 1);
  // A second release of the same entry reports 0.
  EXPECT_EQ(orvs_freeshm(&again), 0);
  // The id is saved so the segment itself can be removed after the entry is released.
  int id = e.id;
  EXPECT_EQ(orvs_freeshm(&e), 1);
  shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
