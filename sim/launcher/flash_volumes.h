// The camera's two settings volumes, /setting_A and /setting_B: each is a small file system of its
// own (a tmpfs of kSettingsVolumeSize), so that a full volume is really full, a read-only remount
// of one leaves the other writable, and statfs sees two volumes.
//
// The launcher holds them: it moves itself into a mount namespace of its own (a slave of the
// host's, so nothing it mounts is ever seen on the host) and mounts the two tmpfs at
// <run>/.flash/<name>. Every boot's namespace is a copy of the launcher's, so each boot binds the
// same superblocks: contents, a full volume and a read-only volume are kept across reboots and
// power cuts, and end with the launcher (also when it is killed).
//
// On the host, while the launcher runs, <run>/flash/<name> is a link into the launcher's view
// (/proc/<launcher>/root<run>/.flash/<name>), so tests read and write the live volume through the
// same path as before; <run>/flash/.<name>.kept holds a copy saved at start and after every boot.
// At a clean stop the copy becomes <run>/flash/<name> again (a plain folder). A launcher that
// starts after a killed one puts the last saved copy back first.
#pragma once

#include <string>

#include "launch_config.h"

namespace camsim {

constexpr const char *kSettingsVolumes[] = {"setting_A", "setting_B"};
// Size of each settings volume (tmpfs size option).
constexpr const char *kSettingsVolumeSize = "4m";
// Bound of one copy between a volume and its saved folder.
constexpr int kFlashCopyMs = 10000;

// Where the launcher's namespace holds the volume `name` (bound at /<name> in each boot).
std::string SettingsVolumeMount(const LaunchConfig &cfg, const char *name);

// Host side, before the run directory is used: a link and a saved copy left by a killed launcher
// become the plain folder <run>/flash/<name> again.
void RecoverSettingsVolumes(const LaunchConfig &cfg);

// Host side, once: own mount namespace, the two tmpfs filled from <run>/flash/<name>, and the
// links. Returns false with a message in *err.
bool OpenSettingsVolumes(const LaunchConfig &cfg, std::string *err);

// Copies the volumes' contents into the saved folders (after each boot).
bool SaveSettingsVolumes(const LaunchConfig &cfg, std::string *err);

// At the end of a run: saves, turns the saved folders back into <run>/flash/<name>, unmounts.
void CloseSettingsVolumes(const LaunchConfig &cfg);

}  // namespace camsim
