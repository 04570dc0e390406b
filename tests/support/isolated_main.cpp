// GoogleTest main for tests that use the camera's fixed IPC keys and named semaphores.
// Before any thread starts, the test process moves into its own IPC and mount namespaces and
// gets a private /dev/shm, so tests running in parallel (and the host) never see each other's
// queues, segments or semaphores.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

#include <cerrno>

static bool isolate_ipc() {
  if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) {
    fprintf(stderr, "unshare(IPC|NS): %s (these tests need root)\n", strerror(errno));
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fprintf(stderr, "make / private: %s\n", strerror(errno));
    return false;
  }
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") != 0) {
    fprintf(stderr, "tmpfs on /dev/shm: %s\n", strerror(errno));
    return false;
  }
  return true;
}

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // gtest_discover_tests lists tests without running them; listing needs no isolation.
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  }
  if (!listing && !isolate_ipc()) return 2;
  return RUN_ALL_TESTS();
}
