/*
 * Process and file helpers shared by the launcher on the host and by the sandbox's first process.
 * RunArgv spawns a program and reaps it through WaitPidBounded, which polls instead of blocking so
 * that a deadline can apply. The file helpers (atomic write, whole-file read, nested mkdir,
 * removal that stops at mount points) and the word splitting of program lines keep no state
 * between calls.
 */
#include "proc_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Passed to posix_spawnp so the program gets the caller's current environment, which in the
// sandbox is the one SetEnvironment built.
extern char **environ;

namespace camsim {

// Monotonic clock, so deadlines are not moved by changes of the wall clock.
static long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Polls with WNOHANG every 5 ms rather than blocking, so the bound holds. A result of 0 (still
// running) or EINTR keeps polling; any other error, such as ECHILD when pid is not a child or was
// already reaped, returns false at once. With timeout_ms 0 the child is checked once.
bool WaitPidBounded(pid_t pid, int timeout_ms, int *status) {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (NowMs() >= deadline) return false;
    struct timespec nap = {0, 5 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
}

int RunArgv(const std::vector<std::string> &argv, int timeout_ms, int log_fd) {
  if (argv.empty()) return -1;
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is /dev/null, so the program never reads from the caller's terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (log_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, log_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Callers block the signals they wait for, and a spawned program inherits the mask; it is
  // cleared here, and every disposition is reset so that ignored signals do not stay ignored.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t dfl;
  sigfillset(&dfl);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  int st = 0;
  // On timeout the program is killed and reaped for up to 2000 ms more; -1 is returned either way.
  if (!WaitPidBounded(pid, timeout_ms, &st)) {
    kill(pid, SIGKILL);
    WaitPidBounded(pid, 2000, &st);
    return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return -1;
}

// Readers of path see either the old text or all of the new one, because rename replaces it in one
// step. A short write, a failed close or a failed rename removes the temporary file and returns
// false.
bool WriteFileAtomic(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Replaces what *out held with the whole file; returns false only when the file cannot be opened.
bool ReadFile(const std::string &path, std::string *out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Creates each prefix ending before a '/', then the whole path. For "/run/x": the empty prefix is
// skipped, then "/run" and "/run/x" are made. EEXIST is accepted at every step, so the final stat
// is what rejects a path that exists as a plain file.
bool MakeDirs(const std::string &path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat means symlinks are unlinked, never followed. A directory on another device is left in
// place, so its parent's rmdir fails and the parent stays as well; all errors are ignored.
static void RemoveTreeOn(const std::string &path, dev_t dev) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (st.st_dev != dev) return;  // a mount point: never descend into another file system
    DIR *d = opendir(path.c_str());
    if (d) {
      while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        RemoveTreeOn(path + "/" + e->d_name, dev);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void RemoveTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  RemoveTreeOn(path, st.st_dev);
}

// Blanks are space, tab, CR and LF. Runs of them give no empty words, so a blank line yields none,
// and quotes are ordinary characters: a "b c" gives three words.
std::vector<std::string> SplitWords(const std::string &line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string JoinWords(const std::vector<std::string> &words) {
  std::string out;
  for (const auto &w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Local time of day as HH:MM:SS.mmm, for example 06:41:12.123, with no date.
std::string TimeStamp() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec,
           ts.tv_nsec / 1000000);
  return buf;
}

}  // namespace camsim
