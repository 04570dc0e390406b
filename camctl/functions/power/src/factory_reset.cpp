// Factory reset (FuncId 209; the reset button asks for it too). 0, 253, 254: defaults that keep
// the network and system settings, applied at once; 1, 2, 3: defaults that keep only identity
// and protocol settings, saved, then a reboot whose completion reaches the requester after the
// restart.
//
// The default records are built privately and copied in under Last_mem_mutex in one step, so a
// save monitor tick never sees (or saves) a half-built record.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ai/ai_memory.h"
#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "isp_link.h"
#include "net/web_service.h"
#include "power_internal.h"
#include "runtime/log.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"
#include "system/reboot.h"

// Where the image modes live and how the full reset restarts (power_internal.h).
const char *g_image_mode_dir = IMAGE_MODE_DIR;
void (*g_reboot)(CmdSlot *) = FUNCT_Sys_Reboot;

namespace {

bool Accepted(uint8_t v) {
  return v <= 3 || v == 253 || v == 254;
}

bool Full(uint8_t v) {
  return v >= 1 && v <= 3;
}

// Removes everything below the open directory fd; links are removed, never followed.
int ClearAt(int fd) {
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return -1;
  }
  int rc = 0;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      rc = -1;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || ClearAt(sub) != 0) rc = -1;
      if (unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0) rc = -1;
    } else if (unlinkat(dirfd(d), e->d_name, 0) != 0) {
      rc = -1;
    }
  }
  closedir(d);
  return rc;
}

void ResetAiMemory() {
  if (g_pAI_LastMem == nullptr) return;
  AiLastMemRecord rec{};
  vAICfg_AI_LastMem_Load_Default(&rec);
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) return;
    *g_pAI_LastMem = rec;
    if (!u8AICfg_SaveAILastMem(&rec)) CAM_ERROR("AI defaults not saved");
    g_tsAI_LastMem_cmp = *g_pAI_LastMem;
  }
  s32AICfg_SyncTrackSetting();
}

// Builds both default records privately from the current ones, then copies them in.
void LoadDefaults(uint8_t lm_mode) {
  if (pOrvane_LastMemroy == nullptr || pOrvane_IQ_LastMemory == nullptr) return;
  LastMemRecord lm;
  IqLastMemRecord iq;
  OSMutexLock(&Last_mem_mutex);
  lm = *pOrvane_LastMemroy;
  iq = *pOrvane_IQ_LastMemory;
  OSMutexUnlock(&Last_mem_mutex);
  IQLastMem_Load_Default(&iq);
  LastMem_Load_Default(&lm, lm_mode);
  OSMutexLock(&Last_mem_mutex);
  *pOrvane_LastMemroy = lm;
  *pOrvane_IQ_LastMemory = iq;
  OSMutexUnlock(&Last_mem_mutex);
}

}  // namespace

int FactoryReset_ClearDir(const char *dir) {
  int rc = 0;
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    rc = ClearAt(fd);
  } else if (errno != ENOENT) {
    rc = -1;
  }
  if (mkdir(dir, 0755) != 0 && errno != EEXIST) rc = -1;
  return rc;
}

void FunTbl_FactoryReset(CmdSlot *slot) {
  const uint8_t what = slot->cmd.param[0];
  slot->cmd.ack_state = Accepted(what) ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  const PowerOps &ops = PowerOpsInUse();
  CAM_MILESTONE("factory reset %u", what);
  SysInfoSet(SYSINFO_OFF(factory_reset), 1);
  if (FactoryReset_ClearDir(g_image_mode_dir) != 0) CAM_ERROR("image modes not fully discarded");
  if (Full(what)) {
    if (restart_zqweb_func() != 0) CAM_ERROR("web service restart request not sent");
    delete_web_saved_image();
    LoadDefaults(LASTMEM_DEFAULT_KEEP_ID);
    ResetAiMemory();
    uint8_t request[72] = {};
    uint8_t answer[72] = {};
    request[3] = 1;
    request[4] = 1;
    if (SendISPCmdWithAck2(answer, request, ISP_REQ_FACTORY_RESET) != 1)
      CAM_LOG("image processor did not answer the factory reset");
    ops.sleep_ms(FACTORY_RESET_SAVE_PAUSE_MS);
    LastMemRecord copy;
    OSMutexLock(&Last_mem_mutex);
    copy = *pOrvane_LastMemroy;
    OSMutexUnlock(&Last_mem_mutex);
    if (!u8SaveLastMem(&copy)) CAM_ERROR("factory defaults not saved");
    sync();
    ops.sleep_ms(FACTORY_RESET_SYNC_PAUSE_MS);
    g_reboot(slot);
    // Still here: the restart never came. The camera keeps running with its defaults.
    CAM_ERROR("factory reset: no restart came, the camera goes on");
    SysInfoSet(SYSINFO_OFF(factory_reset), 0);
    return;
  }
  LoadDefaults(LASTMEM_DEFAULT_KEEP_NET);
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
  Apply_LastMemory(slot, 1);
  SysInfoSet(SYSINFO_OFF(factory_reset), 0);
}
