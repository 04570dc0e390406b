// Test seam of the linux backend: the system calls it makes, replaceable by a test.
#pragma once

struct BoardLinuxSyscalls {
  int (*open_fn)(const char *path, int flags);
  int (*ioctl_fn)(int fd, unsigned long request, void *arg);
  int (*close_fn)(int fd);
};

// nullptr restores the real system calls.
void BoardLinux_SetSyscalls(const BoardLinuxSyscalls *calls);
