// The three operations of the SoC's media system library that jpegsnap uses. On the camera
// they come from the SoC vendor's library; in the simulated build from mi_sys_sim.cpp, which
// maps the frame memory that the encoder stand-in owns.
#pragma once

#include <stdint.h>

extern "C" {
// Brings up the media system of device dev. jpegsnap calls it once with 0.
int32_t MI_SYS_Init(uint16_t dev);
// Maps size bytes of physical memory at phys_addr; cached selects a cached mapping.
// Stores the virtual address in *virt_addr and returns 0 on success.
int32_t MI_SYS_Mmap(uint64_t phys_addr, uint32_t size, void **virt_addr, int32_t cached);
// Unmaps a mapping made by MI_SYS_Mmap.
int32_t MI_SYS_Munmap(void *virt_addr, uint32_t size);
}
