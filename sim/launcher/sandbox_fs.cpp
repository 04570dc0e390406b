// File-system view of the sandbox: the host's root as a copy-on-write overlay (so the camera may
// write /etc or create top-level folders without touching the host), fresh /proc and /sys, tmpfs
// on the camera's writable places, the settings volumes held by the launcher (flash_volumes.h),
// /customer bound from the run directory, the GPIO files, and the stand-ins for platform programs
// first on PATH.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/gpio.h"
#include "emulator.h"
#include "flash_volumes.h"
#include "proc_util.h"
#include "sandbox_init.h"

#ifndef CAMSIM_SOURCE_DIR
#define CAMSIM_SOURCE_DIR "."
#endif
#ifndef CAMSIM_BUILD_DIR
#define CAMSIM_BUILD_DIR "."
#endif

namespace camsim {

namespace {

// Level a line reads before the camera sets it up: "push_rst" is low while pressed, so it idles
// high; every other line reads 0.
const char *IdleLevel(int line) {
  return line == gpio_line_of("push_rst") ? "1" : "0";
}

// Writable places of the camera that start empty at every boot.
constexpr const char *kTmpfsDirs[] = {"/tmp",     "/run",     "/dev/shm", "/var/www", "/var/wwwzq",
                                      "/var/log", "/var/tmp", "/media",   "/orvs"};
// Flash folder kept in <run>/flash/<name> and bound at /<name> (the settings volumes are file
// systems of their own, see flash_volumes.h).
constexpr const char *kFlashDirs[] = {"customer"};
// Always present under /customer: the folder of the reboot markers.
constexpr const char *kCustomerDirs[] = {"customer/orvane/usr"};

// Stand-ins for platform programs (sim/standins), and the busybox applets the camera uses.
constexpr const char *kStandins[] = {
    "reboot", "fw_setenv", "tftp",    "telnetd",          "ntpd", "ubi_format.sh", "sync",
    "dhcpcd", "miniupnpd", "busybox", "console_output.sh"};
constexpr const char *kBusyboxApplets[] = {"ifconfig", "route",  "killall",   "ps",
                                           "udhcpd",   "udhcpc", "dumpleases"};
// Stand-ins reached by an absolute path on the camera.
struct FixedPath {
  const char *path;
  const char *standin;
};
constexpr FixedPath kFixedPaths[] = {{"/etc/fw_setenv", "fw_setenv"},
                                     {"/usr/bin/dhcpcd", "dhcpcd"},
                                     {"/usr/orvane/console_output.sh", "console_output.sh"}};
// Stand-ins that run as daemons get a body named like the real program (a copy of sleep), so
// that killall and the camera's process scan find them by name.
constexpr const char *kDaemonBodies[] = {"miniupnpd", "telnetd", "ntpd"};
// The DHCP client stand-in's resident body and its two lease hooks (sim/standins/dhcp).
constexpr const char *kDhcpScripts[] = {"dhcpcd-resident", "dhcp-print-hook", "dhcp-apply-hook"};

bool Mount(const std::string &src, const std::string &dst, const char *type, unsigned long flags,
           const std::string &data, std::string *err) {
  if (mount(src.c_str(), dst.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
    *err = "mount " + src + " on " + dst + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool CopyFile(const std::string &from, const std::string &to, mode_t mode) {
  std::string text;
  if (!ReadFile(from, &text)) return false;
  unlink(to.c_str());
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

bool WriteText(const std::string &path, const std::string &text, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

}  // namespace

bool BuildSandboxRoot(const InitContext &ctx, std::string *err) {
  const LaunchConfig &cfg = *ctx.cfg;
  if (!Mount("none", "/", nullptr, MS_REC | MS_PRIVATE, "", err)) return false;
  const std::string stage = cfg.run_dir + "/.mnt";
  if (!Mount("camsim", stage, "tmpfs", MS_NOSUID | MS_NODEV, "size=512m,mode=0755", err))
    return false;
  for (const char *d : {"/upper", "/work", "/root", "/sys"}) mkdir((stage + d).c_str(), 0755);
  const std::string root = stage + "/root";
  if (!Mount("overlay", root, "overlay", 0,
             "lowerdir=/,upperdir=" + stage + "/upper,workdir=" + stage + "/work", err))
    return false;
  if (!Mount("/dev", root + "/dev", nullptr, MS_BIND | MS_REC, "", err)) return false;
  if (!Mount("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "", err))
    return false;
  // sysfs mounted here shows this network namespace's interfaces under /sys/class/net. The
  // class directory becomes a tmpfs so that /sys/class/gpio can be provided; every real class
  // directory is bound back into it.
  if (!Mount("sysfs", stage + "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "", err) ||
      !Mount("sysfs", root + "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "", err) ||
      !Mount("camsim-class", root + "/sys/class", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755", err))
    return false;
  if (DIR *d = opendir((stage + "/sys/class").c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string dst = root + "/sys/class/" + e->d_name;
      mkdir(dst.c_str(), 0755);
      if (!Mount(stage + "/sys/class/" + e->d_name, dst, nullptr, MS_BIND | MS_REC, "", err)) {
        closedir(d);
        return false;
      }
    }
    closedir(d);
  }
  for (const char *dir : kTmpfsDirs) {
    std::string dst = root + dir;
    MakeDirs(dst);
    std::string opts = std::string(dir) == "/dev/shm" || std::string(dir) == "/tmp"
                           ? "mode=1777,size=256m"
                           : "mode=0755,size=128m";
    if (!Mount("camsim", dst, "tmpfs", MS_NOSUID | MS_NODEV, opts, err)) return false;
  }
  for (const char *name : kSettingsVolumes) {
    std::string dst = root + "/" + name;
    MakeDirs(dst);
    if (!Mount(SettingsVolumeMount(cfg, name), dst, nullptr, MS_BIND, "", err)) return false;
  }
  for (const char *dir : kCustomerDirs) MakeDirs(cfg.run_dir + "/flash/" + dir);
  for (const char *name : kFlashDirs) {
    std::string src = cfg.run_dir + "/flash/" + name;
    std::string dst = root + "/" + name;
    MakeDirs(src);
    MakeDirs(dst);
    if (!Mount(src, dst, nullptr, MS_BIND, "", err)) return false;
  }
  // The source and build trees at their host paths: the camera's programs, the stand-ins and
  // the device models come from there, wherever the checkout lives (also under /tmp, which is a
  // fresh tmpfs in here). Not recursive, so other sandboxes' mounts stay out.
  const std::string trees[] = {
      cfg.source_dir.empty() ? std::string(CAMSIM_SOURCE_DIR) : cfg.source_dir,
      cfg.build_dir.empty() ? std::string(CAMSIM_BUILD_DIR) : cfg.build_dir};
  for (const std::string &tree : trees) {
    std::string dst = root + tree;
    MakeDirs(dst);
    if (!Mount(tree, dst, nullptr, MS_BIND, "", err)) return false;
  }
  // The run directory at its host path (stand-in records, logs, flash), then the stand-in
  // records also at /tmp/standins.
  std::string run_in = root + cfg.run_dir;
  MakeDirs(run_in);
  if (!Mount(cfg.run_dir, run_in, nullptr, MS_BIND, "", err)) return false;
  MakeDirs(root + "/tmp/standins");
  if (!Mount(cfg.run_dir + "/standins", root + "/tmp/standins", nullptr, MS_BIND, "", err))
    return false;
  if (chdir(root.c_str()) != 0 || syscall(SYS_pivot_root, ".", ".") != 0) {
    *err = std::string("pivot_root: ") + strerror(errno);
    return false;
  }
  if (umount2(".", MNT_DETACH) != 0 || chdir("/") != 0) {
    *err = std::string("detach old root: ") + strerror(errno);
    return false;
  }
  return true;
}

bool PrepareGpioFiles(std::string *err) {
  const std::string base = "/sys/class/gpio";
  if (!MakeDirs(base) || !WriteText(base + "/export", "") || !WriteText(base + "/unexport", "")) {
    *err = "cannot create " + base + "/export";
    return false;
  }
  for (const BoardGpio &g : BoardGpioList) {
    std::string dir = base + "/gpio" + std::to_string(g.line);
    MakeDirs(dir);
    if (!WriteText(dir + "/direction", "in\n", 0666) ||
        !WriteText(dir + "/value", std::string(IdleLevel(g.line)) + "\n", 0666)) {
      *err = "cannot create files of " + dir;
      return false;
    }
  }
  return true;
}

bool PrepareBinDir(const InitContext &ctx, std::string *err) {
  const LaunchConfig &cfg = *ctx.cfg;
  const std::string bin = kSandboxBinDir;
  const std::string libexec = "/run/camsim/libexec";
  if (!MakeDirs(bin) || !MakeDirs(libexec)) {
    *err = "cannot create " + bin;
    return false;
  }
  const std::string src =
      (cfg.source_dir.empty() ? std::string(CAMSIM_SOURCE_DIR) : cfg.source_dir) + "/sim/standins";
  if (!CopyFile(src + "/record.inc", bin + "/record.inc", 0644)) {
    *err = "cannot copy stand-ins from " + src;
    return false;
  }
  for (const char *s : kStandins) {
    if (!CopyFile(src + "/" + s, bin + "/" + s, 0755)) {
      *err = std::string("cannot copy stand-in ") + s;
      return false;
    }
  }
  for (const char *a : kBusyboxApplets) symlink("/bin/busybox", (bin + "/" + a).c_str());
  for (const char *d : kDaemonBodies) CopyFile("/bin/sleep", libexec + "/" + d, 0755);
  for (const char *d : kDhcpScripts) {
    if (!CopyFile(src + "/dhcp/" + d, libexec + "/" + d, 0755)) {
      *err = std::string("cannot copy ") + d;
      return false;
    }
  }
  for (const FixedPath &f : kFixedPaths) {
    std::string p = f.path;
    MakeDirs(p.substr(0, p.rfind('/')));
    unlink(p.c_str());
    if (symlink((bin + "/" + f.standin).c_str(), p.c_str()) != 0) {
      *err = "cannot link " + p;
      return false;
    }
  }
  // The camera writes its own resolver file; the host's (often a link into /run) means nothing
  // on the virtual LAN.
  unlink("/etc/resolv.conf");
  if (!WriteText("/etc/resolv.conf", "")) {
    *err = "cannot create /etc/resolv.conf";
    return false;
  }
  // Camera programs by name: a wrapper keeps each one's output in its own log, also when the
  // camera starts it through the shell.
  for (const std::string &path : cfg.bins) {
    std::string name = path.substr(path.rfind('/') + 1);
    std::string run = "exec -a " + name + " " + path;
    if (!cfg.emulator.empty() && IsForeignProgram(path))
      run = EmulatedShellLine(cfg.emulator, name, path);
    std::string text =
        "#!/bin/bash\n" + run + " \"$@\" >>" + cfg.run_dir + "/logs/" + name + ".log 2>&1\n";
    if (!WriteText(bin + "/" + name, text, 0755)) {
      *err = "cannot write wrapper for " + path;
      return false;
    }
  }
  // Outside programs the camera starts from its flash: a fresh copy at every boot.
  for (const auto &[from, to] : cfg.installs) {
    MakeDirs(to.substr(0, to.rfind('/')));
    if (!CopyFile(from, to, 0755)) {
      *err = "cannot install " + from + " as " + to;
      return false;
    }
  }
  return true;
}

}  // namespace camsim
