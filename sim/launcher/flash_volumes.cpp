/*
 * Moves each settings volume between a plain host folder and a tmpfs in the launcher's own mount
 * namespace, with saved copies as the go-between. OpenSettingsVolumes fills each tmpfs from
 * <run>/flash/<name>, renames that folder to .<name>.kept and puts a link in its place.
 * SaveSettingsVolumes writes each volume to .<name>.new and only then swaps it in as .kept.
 * CloseSettingsVolumes saves, unmounts and ends with RecoverSettingsVolumes, which drops the link
 * and renames .kept (else .new) back to the plain name, so Open later finds a plain folder again.
 */
#include "flash_volumes.h"

#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proc_util.h"

namespace camsim {

namespace {

std::string Plain(const LaunchConfig &cfg, const char *name) {
  return cfg.run_dir + "/flash/" + name;
}
std::string Kept(const LaunchConfig &cfg, const char *name) {
  return cfg.run_dir + "/flash/." + name + ".kept";
}
std::string Fresh(const LaunchConfig &cfg, const char *name) {
  return cfg.run_dir + "/flash/." + name + ".new";
}

bool IsLink(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool IsDir(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the contents of folder `from` into the existing folder `to` (modes, times, links kept).
bool CopyContents(const std::string &from, const std::string &to, std::string *err) {
  if (RunArgv({"cp", "-a", "--", from + "/.", to + "/"}, kFlashCopyMs) != 0) {
    *err = "cannot copy " + from + " to " + to;
    return false;
  }
  return true;
}

}  // namespace

std::string SettingsVolumeMount(const LaunchConfig &cfg, const char *name) {
  return cfg.run_dir + "/.flash/" + name;
}

// Each step is skipped when its state is absent, so after a clean stop this changes nothing. An
// existing plain folder wins over both copies. Otherwise .kept is preferred. .new is taken only
// when .kept is missing, which happens between SaveSettingsVolumes' removal of .kept and its
// rename, when .new is already complete. Leftovers are removed in every case.
void RecoverSettingsVolumes(const LaunchConfig &cfg) {
  for (const char *name : kSettingsVolumes) {
    const std::string plain = Plain(cfg, name), kept = Kept(cfg, name), fresh = Fresh(cfg, name);
    if (IsLink(plain)) unlink(plain.c_str());
    if (!IsDir(plain)) {
      if (IsDir(kept))
        rename(kept.c_str(), plain.c_str());
      else if (IsDir(fresh))
        rename(fresh.c_str(), plain.c_str());
    }
    RemoveTree(kept);
    RemoveTree(fresh);
  }
}

bool OpenSettingsVolumes(const LaunchConfig &cfg, std::string *err) {
  // Nothing mounted from here on may reach the host: a namespace of our own that only receives.
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
    *err = std::string("own mount namespace: ") + strerror(errno);
    return false;
  }
  // /proc/<pid>/root resolves paths through this process's mount namespace, so host processes
  // following the link reach the tmpfs, which is not mounted on the host.
  const std::string self = "/proc/" + std::to_string(getpid()) + "/root";
  for (const char *name : kSettingsVolumes) {
    const std::string mnt = SettingsVolumeMount(cfg, name), plain = Plain(cfg, name);
    const std::string opts = std::string("size=") + kSettingsVolumeSize + ",mode=0755";
    // Creating the plain folder lets a first run start with empty volumes.
    if (!MakeDirs(mnt) || !MakeDirs(plain)) {
      *err = "cannot create " + mnt;
      return false;
    }
    if (mount(name, mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
      *err = "mount tmpfs on " + mnt + ": " + strerror(errno);
      return false;
    }
    // The copy comes before the rename, so a failed copy leaves the plain folder in place and no
    // link.
    if (!CopyContents(plain, mnt, err)) return false;
    // The saved copy takes the folder's place; the folder's name becomes the link to the volume.
    if (rename(plain.c_str(), Kept(cfg, name).c_str()) != 0 ||
        symlink((self + mnt).c_str(), plain.c_str()) != 0) {
      *err = "cannot link " + plain + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

bool SaveSettingsVolumes(const LaunchConfig &cfg, std::string *err) {
  bool ok = true;
  for (const char *name : kSettingsVolumes) {
    const std::string kept = Kept(cfg, name), fresh = Fresh(cfg, name);
    RemoveTree(fresh);
    // On failure the previous .kept stays untouched and the other volume is still saved. *err
    // holds the last message written.
    if (!MakeDirs(fresh) || !CopyContents(SettingsVolumeMount(cfg, name), fresh, err)) {
      RemoveTree(fresh);
      ok = false;
      continue;
    }
    // The old copy goes only once the new one is complete (RecoverSettingsVolumes takes
    // either).
    RemoveTree(kept);
    if (rename(fresh.c_str(), kept.c_str()) != 0) {
      *err = "cannot replace " + kept + ": " + strerror(errno);
      ok = false;
    }
  }
  return ok;
}

void CloseSettingsVolumes(const LaunchConfig &cfg) {
  std::string err;
  if (!SaveSettingsVolumes(cfg, &err)) fprintf(stderr, "camsim: %s\n", err.c_str());
  for (const char *name : kSettingsVolumes) {
    const std::string mnt = SettingsVolumeMount(cfg, name);
    // MNT_DETACH detaches the mount even while something still uses it. Neither this nor rmdir is
    // checked.
    umount2(mnt.c_str(), MNT_DETACH);
    rmdir(mnt.c_str());
  }
  rmdir((cfg.run_dir + "/.flash").c_str());
  // Runs after the save, so the link is replaced by the copy just written.
  RecoverSettingsVolumes(cfg);
}

}  // namespace camsim
