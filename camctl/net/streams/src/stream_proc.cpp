// Finding the streaming programs in the process list, starting them detached, signalling them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/stream_ctl.h"

namespace {

constexpr size_t kCmdlineRead = 512;

bool all_digits(const char *s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// First word of a process's command line (up to the first space or NUL).
bool first_word(long pid, char *out, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[kCmdlineRead + 1];
  ssize_t n = read(fd, buf, kCmdlineRead);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  size_t len = strcspn(buf, " ");
  if (len >= size) len = size - 1;
  memcpy(out, buf, len);
  out[len] = '\0';
  return true;
}

// Calls fn for every process whose first word contains name; stops when fn returns false.
template <typename Fn>
void scan(const char *name, Fn fn) {
  if (name == nullptr || name[0] == '\0') return;
  DIR *dir = opendir("/proc");
  if (dir == nullptr) {
    perror("can't open /proc");
    return;
  }
  const pid_t self = getpid();
  while (dirent *e = readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    long pid = strtol(e->d_name, nullptr, 10);
    if (pid == self) continue;
    char word[kCmdlineRead + 1];
    if (!first_word(pid, word, sizeof word)) continue;
    if (strstr(word, name) != nullptr && !fn(static_cast<pid_t>(pid))) break;
  }
  closedir(dir);
}

}  // namespace

int find_procID(const char *name) {
  int found = -1;
  scan(name, [&found](pid_t pid) {
    found = pid;
    return false;
  });
  return found;
}

int findProcID(const char *name) {
  return find_procID(name);
}

// Same scan as find_procID: a text search of the "ps" listing would also count the stop
// command "killall -2 <name>" as a running instance.
int orvs_findprocID2(const char *name) {
  int pid = find_procID(name);
  return pid > 0 ? pid : 0;
}

void Stream_SignalByName(const char *name, int sig) {
  scan(name, [sig](pid_t pid) {
    kill(pid, sig);
    return true;
  });
}

int Stream_Spawn(const char *const argv[], bool quiet) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    // Intermediate child: a new session, then the program in a grandchild that nobody here
    // waits for (it is adopted by the system's reaper, as a shell's background job would be).
    close(report[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild > 0 ? 0 : 1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      if (quiet) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
      }
      if (null_fd > STDERR_FILENO) close(null_fd);
    }
    execvp(argv[0], const_cast<char *const *>(argv));
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The exec result: end of file (the descriptor closed by a successful exec) or an errno.
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (n == static_cast<ssize_t>(sizeof err)) {
    fprintf(stderr, "[%s:%d] %s: %s\n", __FILE__, __LINE__, argv[0], strerror(err));
    return -1;
  }
  return 0;
}
