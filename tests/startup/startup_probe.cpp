// Helper run inside a camera sandbox by the start-up tests.
//
//   startup_probe hold-sem NAME HELD_FILE RELEASE_FILE
//     takes the named semaphore NAME (created with value 1 when missing), creates HELD_FILE,
//     waits until RELEASE_FILE exists (at most 60 s), gives the semaphore back and exits.
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kReleaseBudgetMs = 60000;
constexpr int kPollMs = 10;

int hold_sem(const char *name, const char *held_file, const char *release_file) {
  sem_t *sem = sem_open(name, O_CREAT, 0666, 1);
  if (sem == SEM_FAILED) {
    perror("sem_open");
    return 1;
  }
  if (sem_trywait(sem) != 0) {
    fprintf(stderr, "%s is not free\n", name);
    return 1;
  }
  int fd = open(held_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  printf("holding %s\n", name);
  fflush(stdout);
  for (int waited = 0; waited < kReleaseBudgetMs && access(release_file, F_OK) != 0;
       waited += kPollMs) {
    timespec ts = {0, kPollMs * 1000000L};
    nanosleep(&ts, nullptr);
  }
  sem_post(sem);
  printf("released %s\n", name);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "hold-sem") == 0) return hold_sem(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: %s hold-sem NAME HELD_FILE RELEASE_FILE\n", argv[0]);
  return 2;
}
