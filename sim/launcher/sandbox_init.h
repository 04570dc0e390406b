// The sandbox's first process (PID 1 of its PID namespace): builds the camera's file system view,
// network and GPIO files, starts the programs of one boot and reaps everything until it is told to
// stop (SIGTERM/SIGINT), to reboot (SIGUSR1, sent by the "reboot" stand-in) or is killed.
#pragma once

#include <string>

#include "host_net.h"
#include "launch_config.h"

namespace camsim {

// Exit status of the first process when the camera asked for a reboot.
constexpr int kExitReboot = 100;
// Exit status when the sandbox could not be built.
constexpr int kExitSetupFailed = 101;

struct InitContext {
  const LaunchConfig *cfg;
  const LanInfo *lan;
  int boot;  // 1 for the first boot of this run
};

// Runs in the child created with new mount, IPC, UTS and PID namespaces; never returns.
[[noreturn]] void SandboxInitMain(const InitContext &ctx);

// File-system part of the set-up (sandbox_fs.cpp): returns false with a message in *err.
bool BuildSandboxRoot(const InitContext &ctx, std::string *err);
bool PrepareGpioFiles(std::string *err);
bool PrepareBinDir(const InitContext &ctx, std::string *err);

// Directory inside the sandbox that is first on PATH.
constexpr const char *kSandboxBinDir = "/run/camsim/bin";

}  // namespace camsim
