// Simulated media system: the "physical memory" is a shared-memory object of the encoder
// stand-in, and a mapping is a plain mmap of a window of it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mi_sim_phys.h"
#include "mi_sys.h"
#include "runtime/log.h"

extern "C" int32_t MI_SYS_Init(uint16_t dev) {
  (void)dev;
  return 0;
}

extern "C" int32_t MI_SYS_Mmap(uint64_t phys_addr, uint32_t size, void **virt_addr,
                               int32_t cached) {
  (void)cached;  // the simulated memory has no cache attribute
  if (virt_addr == nullptr || size == 0) return -1;
  *virt_addr = nullptr;
  const long page = sysconf(_SC_PAGESIZE);
  if (phys_addr < MI_SIM_PHYS_BASE || (phys_addr - MI_SIM_PHYS_BASE) % page != 0) {
    CAM_ERROR("MI_SYS_Mmap: address 0x%llx is not in media memory",
              static_cast<unsigned long long>(phys_addr));
    return -1;
  }
  const uint64_t offset = phys_addr - MI_SIM_PHYS_BASE;
  int fd = shm_open(MI_SIM_PHYS_NAME, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    CAM_ERROR("MI_SYS_Mmap: media memory %s: %s", MI_SIM_PHYS_NAME, strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || offset + size > static_cast<uint64_t>(st.st_size)) {
    CAM_ERROR("MI_SYS_Mmap: 0x%llx+0x%x is outside media memory",
              static_cast<unsigned long long>(phys_addr), size);
    close(fd);
    return -1;
  }
  void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  close(fd);
  if (p == MAP_FAILED) return -1;
  *virt_addr = p;
  return 0;
}

extern "C" int32_t MI_SYS_Munmap(void *virt_addr, uint32_t size) {
  if (virt_addr == nullptr) return -1;
  return munmap(virt_addr, size) == 0 ? 0 : -1;
}
