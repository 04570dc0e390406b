// The simulated board's "physical memory" for media buffers: one POSIX shared-memory object,
// created and owned by the encoder stand-in, whose offset 0 is physical address
// MI_SIM_PHYS_BASE. Used only in the simulated build.
#pragma once

#include <stdint.h>

constexpr const char *MI_SIM_PHYS_NAME = "/mi_sim_physmem";
constexpr uint64_t MI_SIM_PHYS_BASE = 0x20000000ull;
// Each encoder channel's frame buffer sits at its own window of the object.
constexpr uint64_t MI_SIM_CHANNEL_WINDOW = 0x500000ull;
constexpr uint64_t MI_SIM_PHYS_SIZE = 5 * MI_SIM_CHANNEL_WINDOW;

constexpr uint64_t MiSimChannelPhys(int channel) {
  return MI_SIM_PHYS_BASE + static_cast<uint64_t>(channel) * MI_SIM_CHANNEL_WINDOW;
}
