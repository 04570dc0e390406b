// caminspect: looks into a running camera sandbox from the host.
//
//   caminspect (--run-dir DIR | --pid PID) COMMAND ...
//     send KEY TYPE HEX [--create]    send a queue message (payload as hex)
//     recv KEY TYPE SIZE [TIMEOUT_MS] receive one message of that type; prints the payload as hex
//     depth KEY                       number of messages waiting on a queue
//     shm-read KEY OFFSET LENGTH      prints bytes of a shared-memory segment as hex
//     shm-write KEY OFFSET HEX        writes bytes into a segment
//     exec PROGRAM ARGS...            runs a program inside every namespace of the sandbox
// Keys, types and offsets take decimal or 0x-prefixed hexadecimal. The sandbox is the one whose
// first process is PID (its run directory holds it in init.pid).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ns_ops.h"

using namespace camsim;

namespace {

int Usage() {
  fputs(
      "usage: caminspect (--run-dir DIR | --pid PID) COMMAND ...\n"
      "  send KEY TYPE HEX [--create] | recv KEY TYPE SIZE [TIMEOUT_MS] | depth KEY\n"
      "  shm-read KEY OFFSET LENGTH | shm-write KEY OFFSET HEX | exec PROGRAM ARGS...\n",
      stderr);
  return 2;
}

bool Number(const char *s, unsigned long long *v) {
  char *end = nullptr;
  *v = strtoull(s, &end, 0);
  return end && *end == '\0' && end != s;
}

pid_t PidFromRunDir(const std::string &dir) {
  FILE *f = fopen((dir + "/init.pid").c_str(), "r");
  if (!f) return -1;
  int pid = -1;
  if (fscanf(f, "%d", &pid) != 1) pid = -1;
  fclose(f);
  return pid;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return Usage();
  std::string flag = argv[1];
  pid_t pid = -1;
  if (flag == "--pid") {
    pid = atoi(argv[2]);
  } else if (flag == "--run-dir") {
    pid = PidFromRunDir(argv[2]);
  } else {
    return Usage();
  }
  if (pid <= 0) {
    fprintf(stderr, "caminspect: no running sandbox (camera off?)\n");
    return 1;
  }
  std::string cmd = argv[3];
  std::vector<std::string> a(argv + 4, argv + argc);
  std::string err;
  unsigned long long key = 0, n1 = 0, n2 = 0;
  unsigned mask = cmd == "exec" ? kNsAll : kNsIpc;
  if (!EnterSandbox(pid, mask, &err)) {
    fprintf(stderr, "caminspect: %s\n", err.c_str());
    return 1;
  }
  bool ok = false;
  std::vector<uint8_t> bytes;
  if (cmd == "send" && a.size() >= 3 && Number(a[0].c_str(), &key) && Number(a[1].c_str(), &n1)) {
    if (!FromHex(a[2], &bytes)) return Usage();
    bool create = a.size() >= 4 && a[3] == "--create";
    ok = QueueSend(static_cast<uint32_t>(key), static_cast<long>(n1), bytes, create, &err);
  } else if (cmd == "recv" && a.size() >= 3 && Number(a[0].c_str(), &key) &&
             Number(a[1].c_str(), &n1) && Number(a[2].c_str(), &n2)) {
    int timeout = a.size() >= 4 ? atoi(a[3].c_str()) : 0;
    ok = QueueReceive(static_cast<uint32_t>(key), static_cast<long>(n1), n2, timeout, &bytes, &err);
    if (ok) printf("%s\n", ToHex(bytes).c_str());
  } else if (cmd == "depth" && a.size() >= 1 && Number(a[0].c_str(), &key)) {
    long d = QueueDepth(static_cast<uint32_t>(key));
    ok = d >= 0;
    if (ok) printf("%ld\n", d);
    err = "no such queue";
  } else if (cmd == "shm-read" && a.size() >= 3 && Number(a[0].c_str(), &key) &&
             Number(a[1].c_str(), &n1) && Number(a[2].c_str(), &n2)) {
    ok = ShmRead(static_cast<uint32_t>(key), n1, n2, &bytes, &err);
    if (ok) printf("%s\n", ToHex(bytes).c_str());
  } else if (cmd == "shm-write" && a.size() >= 3 && Number(a[0].c_str(), &key) &&
             Number(a[1].c_str(), &n1)) {
    if (!FromHex(a[2], &bytes)) return Usage();
    ok = ShmWrite(static_cast<uint32_t>(key), n1, bytes, &err);
  } else if (cmd == "exec" && !a.empty()) {
    setenv("PATH", "/run/camsim/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           1);
    setenv("CAMSIM_STANDINS", "/tmp/standins", 1);
    pid_t child = fork();  // the PID namespace applies to children
    if (child == 0) {
      execvp(argv[4], argv + 4);
      perror("caminspect: exec");
      _exit(127);
    }
    int st = 0;
    const int rc = (child < 0 || waitpid(child, &st, 0) != child)
                       ? 1
                       : (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    // This process now sees the sandbox's /proc, where it has no entry of its own: exit
    // handlers that inspect /proc/self (a leak checker in sanitizer builds) must not run.
    fflush(nullptr);
    _exit(rc);
  } else {
    return Usage();
  }
  if (!ok) {
    fprintf(stderr, "caminspect: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
