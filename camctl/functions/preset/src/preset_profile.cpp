// Export and import of the preset profile (web pages): every preset, image mode, the settings
// document and the last memories in one file. An import checks everything before it changes
// anything, then replaces each part whole (temporary file and rename, directories built beside
// the old ones and exchanged) and reboots the camera.
#include "preset/preset_profile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ai/ai_memory.h"
#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "net/json_settings.h"
#include "net/web_service.h"
#include "preset/preset.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// The export writes here through a temporary file beside it; any old file is removed before the
// first try.
constexpr const char *kSaveFile = "/tmp/save_profile.bin";
// Diagnostics are appended here by ExportLog; the file is never truncated.
constexpr const char *kSaveLog = "/tmp/saveprofilelog.bin";
// The import is accepted only while this file exists, and ImportEnd deletes it after a refusal.
constexpr const char *kLoadFile = "/tmp/load_profile.bin";
// This parent of both settings directories is synced after each exchange so that the swapped names
// reach storage.
constexpr const char *kSettingsA = "/setting_A";
// path and in_tar differ only by the leading slash, because Profile_ReadArchive refuses absolute
// entry names. DirFiles skips dot names, so a staging directory is never exported.
struct ProfileDir {
  const char *path;     // "/setting_A/Preset"
  const char *in_tar;   // "setting_A/Preset"
  const char *staging;  // beside it, never mirrored (dot name)
  ProfileArchive kind;
};
// Index 0 goes with PROFILE_PRESET_TAR and index 1 with PROFILE_IMAGE_TAR on import, while the
// export places tar[0] and tar[1] straight after the settings document, so this order and the
// section order must agree.
constexpr ProfileDir kDirs[2] = {
    {"/setting_A/Preset", "setting_A/Preset", "/setting_A/.Preset.new", ProfileArchive::kPresets},
    {"/setting_A/ImageMode", "setting_A/ImageMode", "/setting_A/.ImageMode.new",
     ProfileArchive::kImageModes},
};
// Each try writes the temporary file, reads it back, compares the bytes and renames it.
constexpr int kWriteTries = 3;
constexpr uint32_t kCopyPauseMs = 5;
constexpr size_t kFileMax = 4096;  // bigger files are not settings records: left out of an export

// O_NOFOLLOW refuses a symbolic link as the last path part, and only a regular file of at most max
// bytes is read. A read returning 0 before the stat size is reached fails the call. An empty file
// succeeds with an empty vector, which is why the export tests json.empty() on its own.
bool ReadWhole(const char *path, size_t max, std::vector<uint8_t> *out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < out->size()) {
      const ssize_t n = read(fd, out->data() + got, out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) got += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

bool WriteSynced(const char *path, const uint8_t *data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // fsync is evaluated before "&& ok", so it still runs after a failed write; the call returns
  // true only when the writes, fsync and close all succeeded.
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

// Flushes the directory itself so that a rename in it is kept; failures are ignored.
void SyncDir(const char *dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A file replaced whole: temporary file beside it, flushed, renamed over it.
bool ReplaceFile(const char *path, const uint8_t *data, size_t size) {
  // The temporary file sits in the same directory, so the rename replaces the old file within one
  // filesystem and a reader sees either the old or the new content.
  const std::string temp = std::string(path) + ".tmp";
  if (!WriteSynced(temp.c_str(), data, size) || rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The part before the last slash: "/a/b.json" gives "/a", and "/b.json" gives an empty string,
  // which is turned into "/".
  const std::string dir = std::string(path).substr(0, std::string(path).rfind('/'));
  SyncDir(dir.empty() ? "/" : dir.c_str());
  return true;
}

// ENOENT counts as removed, so an entry that vanished during the walk does not fail it; -1 stops
// nftw.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Removes a tree without following links (library calls, no shell).
bool RemoveTree(const char *path) {
  struct stat st;
  // lstat does not follow a link at the top, and a path that is already missing counts as success.
  if (lstat(path, &st) != 0) return errno == ENOENT;
  // FTW_DEPTH visits children before their directory, so remove only meets emptied directories;
  // FTW_PHYS keeps links from being followed.
  return nftw(path, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// The regular files of a settings directory, as the export takes them.
std::vector<ProfileFile> DirFiles(const char *dir) {
  std::vector<ProfileFile> files;
  DIR *d = opendir(dir);
  if (d == nullptr) return files;
  while (dirent *e = readdir(d)) {
    // Dot names cover "." and ".." as well as the staging directories.
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    ProfileFile f{e->d_name, {}};
    // Files that are not regular, cannot be read or are over kFileMax are logged and left out
    // instead of failing the export.
    if (ReadWhole(path.c_str(), kFileMax, &f.bytes)) {
      files.push_back(std::move(f));
    } else {
      CAM_LOG("profile export: %s left out", path.c_str());
    }
  }
  closedir(d);
  return files;
}

// stage and tries fill the two counters of the log line; the sizes are cast to int for printing.
void ExportLog(int stage, int tries, size_t total, size_t flen, int line) {
  FILE *f = fopen(kSaveLog, "a");
  if (f == nullptr) return;
  fprintf(f, "%s : counter1:%d , counter2:%d ,totalen:%d,flen:%d[L%d] - \n", "SavePresetProfile",
          stage, tries, static_cast<int>(total), static_cast<int>(flen), line);
  fclose(f);
}

// The whole record is copied while holding the mutex, so the copy matches what writers that take
// the same mutex have left.
template <typename T>
void CopyLocked(pthread_mutex_t *mutex, const T *from, T *to) {
  OSMutexLock(mutex);
  memcpy(to, from, sizeof *to);
  OSMutexUnlock(mutex);
}

// ---- Import -------------------------------------------------------------------------------------

void ImportEnd(CmdSlot *slot, const char *why) {
  CAM_ERROR("preset profile refused: %s", why);
  unlink(kLoadFile);
  vLastMem_SetPause(LASTMEM_PAUSE_PROFILE_IMPORT, false);
  SysInfoSet(SYSINFO_OFF(module_busy), 0);
  HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

// Builds the directory beside the old one and exchanges the two at once; the old one is removed.
bool ReplaceDir(const ProfileDir &dir, const std::vector<ProfileFile> &files) {
  // The staging name is cleared first so that files left by an interrupted import cannot mix in;
  // mkdir fails if anything is still there.
  if (!RemoveTree(dir.staging) || mkdir(dir.staging, 0755) != 0) return false;
  for (const ProfileFile &f : files) {
    const std::string path = std::string(dir.staging) + "/" + f.name;
    // A failed write returns with the staging directory still present; that is what
    // Preset_RemoveImportLeftovers looks for.
    if (!WriteSynced(path.c_str(), f.bytes.data(), f.bytes.size())) return false;
  }
  SyncDir(dir.staging);
  // RENAME_EXCHANGE swaps both names in one step, so staging then holds the old files. ENOENT
  // means there was no old directory, and a plain rename takes its place.
  if (renameat2(AT_FDCWD, dir.staging, AT_FDCWD, dir.path, RENAME_EXCHANGE) != 0) {
    if (errno != ENOENT || rename(dir.staging, dir.path) != 0) return false;
  }
  SyncDir(kSettingsA);
  // Once the exchange is done the replacement counts as complete; a staging copy that cannot be
  // removed is only logged.
  if (!RemoveTree(dir.staging)) CAM_ERROR("%s not removed", dir.staging);
  return true;
}

}  // namespace

// Any entry at a staging name, whatever its type, is removed; the result of the removal is not
// checked.
void Preset_RemoveImportLeftovers() {
  for (const ProfileDir &d : kDirs) {
    struct stat st;
    if (lstat(d.staging, &st) != 0) continue;
    CAM_LOG("%s left by an interrupted profile import: removed", d.staging);
    RemoveTree(d.staging);
  }
}

void VISCA_WebSavePresetProfile(CmdSlot *slot) {
  // The export is always accepted; every failure is reported through the completion instead.
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  std::vector<uint8_t> json;
  // The settings document must exist, be non-empty and stay within PROFILE_JSON_MAX, the same
  // bound Profile_Build and Profile_Parse apply.
  if (!ReadWhole(INI_JSON_PATH, PROFILE_JSON_MAX, &json) || json.empty()) {
    ExportLog(0, 0, 0, json.size(), __LINE__);
    CAM_ERROR("profile export: %s missing or over %zu bytes", INI_JSON_PATH, PROFILE_JSON_MAX);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  std::vector<uint8_t> tar[2];
  for (int i = 0; i < 2; ++i) {
    // A failure here comes from the archive writer, for example when Append refuses to grow past
    // PROFILE_MAX.
    if (!Profile_WriteArchive(kDirs[i].in_tar, DirFiles(kDirs[i].path), &tar[i])) {
      ExportLog(i, 0, json.size(), tar[i].size(), __LINE__);
      CAM_ERROR("profile export: archive of %s not made", kDirs[i].path);
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
  }
  // The records are zero-initialised, so a record that is not mapped (or an AI lock that fails)
  // still exports at full fixed size, as zeros.
  LastMemRecord lm{};
  IqLastMemRecord iq{};
  AiLastMemRecord ai{};
  // Each record is copied under its own lock, with a short pause between copies.
  if (pOrvane_LastMemroy != nullptr) CopyLocked(&Last_mem_mutex, pOrvane_LastMemroy, &lm);
  OS_msleep(kCopyPauseMs);
  if (pOrvane_IQ_LastMemory != nullptr) CopyLocked(&Last_mem_mutex, pOrvane_IQ_LastMemory, &iq);
  OS_msleep(kCopyPauseMs);
  if (g_pAI_LastMem != nullptr) {
    AiLock lock(AI_LOCK_LASTMEM);
    if (lock.ok()) memcpy(&ai, g_pAI_LastMem, sizeof ai);
  }
  OS_msleep(kCopyPauseMs);
  ProfileView v{};
  // These three fill sections 0..2 in order, which is why kDirs follows the tar section order.
  const std::vector<uint8_t> *parts[3] = {&json, &tar[0], &tar[1]};
  for (int i = 0; i < 3; ++i) {
    v.section[i] = parts[i]->data();
    v.length[i] = static_cast<uint32_t>(parts[i]->size());
  }
  v.section[PROFILE_LASTMEM] = reinterpret_cast<const uint8_t *>(&lm);
  v.length[PROFILE_LASTMEM] = sizeof lm;
  v.section[PROFILE_IQ] = reinterpret_cast<const uint8_t *>(&iq);
  v.length[PROFILE_IQ] = sizeof iq;
  v.section[PROFILE_AI] = reinterpret_cast<const uint8_t *>(&ai);
  v.length[PROFILE_AI] = sizeof ai;
  std::vector<uint8_t> profile;
  // total only feeds the log and error lines; Profile_Build does its own bound check.
  const size_t total = json.size() + tar[0].size() + tar[1].size() + sizeof lm + sizeof iq +
                       sizeof ai + PROFILE_HEADER_SIZE;
  if (!Profile_Build(v, &profile)) {
    ExportLog(2, 0, total, tar[1].size(), __LINE__);
    CAM_ERROR("profile export: %zu bytes, over %zu", total, PROFILE_MAX);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  // The old export is removed first, so after three failed tries no profile file is left rather
  // than a stale one.
  unlink(kSaveFile);
  const std::string temp = std::string(kSaveFile) + ".tmp";
  for (int tries = 1; tries <= kWriteTries; ++tries) {
    std::vector<uint8_t> back;
    if (WriteSynced(temp.c_str(), profile.data(), profile.size()) &&
        ReadWhole(temp.c_str(), PROFILE_MAX, &back) && back == profile &&
        rename(temp.c_str(), kSaveFile) == 0) {
      return;
    }
    unlink(temp.c_str());
    // Only the last failed try is logged, with the size that was read back.
    if (tries == kWriteTries) ExportLog(2, tries, total, back.size(), __LINE__);
  }
  CAM_ERROR("profile export: %s not written", kSaveFile);
  HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

void VISCA_WebLoadPresetProfile(CmdSlot *slot) {
  // Acceptance depends only on the load file existing; its content is checked after the busy flag
  // and the last-memory pause are set, and ImportEnd reverses both.
  slot->cmd.ack_state = access(kLoadFile, F_OK) == 0 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  SysInfoSet(SYSINFO_OFF(module_busy), 1);
  vLastMem_SetPause(LASTMEM_PAUSE_PROFILE_IMPORT, true);
  // Everything is checked before anything changes.
  std::vector<uint8_t> data;
  // The read is bounded by PROFILE_MAX, the same limit Profile_Parse enforces.
  if (!ReadWhole(kLoadFile, PROFILE_MAX, &data)) return ImportEnd(slot, "file");
  ProfileView v{};
  const char *why = "";
  if (!Profile_Parse(data.data(), data.size(), &v, &why)) return ImportEnd(slot, why);
  std::vector<ProfileFile> files[2];
  for (int i = 0; i < 2; ++i) {
    const size_t s = i == 0 ? PROFILE_PRESET_TAR : PROFILE_IMAGE_TAR;
    if (!Profile_ReadArchive(v.section[s], v.length[s], kDirs[i].kind, &files[i], &why)) {
      return ImportEnd(slot, why);
    }
  }
  const auto *json = reinterpret_cast<const uint8_t *>(v.section[PROFILE_JSON]);
  // Only the text up to the first zero byte is written, which is the part Profile_Parse made sure
  // parses.
  const size_t json_len = strnlen(reinterpret_cast<const char *>(json), v.length[PROFILE_JSON]);
  // The settings document: the web service's copy, then both settings areas.
  if (!ReplaceFile(INI_JSON_PATH, json, json_len)) return ImportEnd(slot, "ini.json");
  // The document is saved to both settings areas; any result other than 1 from either one ends the
  // import.
  if (u8SaveToFlash_and_Check(INI_JSN_PATH_A, json, static_cast<uint32_t>(json_len)) != 1 ||
      u8SaveToFlash_and_Check(INI_JSN_PATH_B, json, static_cast<uint32_t>(json_len)) != 1) {
    return ImportEnd(slot, "INI.JSN");
  }
  // Runs after the settings document is in place and before the preset and image-mode directories
  // are replaced.
  preset_profile_loaded_func();
  for (int i = 0; i < 2; ++i) {
    if (!ReplaceDir(kDirs[i], files[i])) return ImportEnd(slot, kDirs[i].path);
  }
  // A last memory is applied only when its section is present at its fixed size. The unit's own
  // MAC address and serial number are put into the imported record, and the live and comparison
  // copies are both set under the mutex before the record is saved.
  if (v.length[PROFILE_LASTMEM] == PROFILE_LM_SIZE && pOrvane_LastMemroy != nullptr) {
    LastMemRecord rec;
    memcpy(&rec, v.section[PROFILE_LASTMEM], sizeof rec);
    OSMutexLock(&Last_mem_mutex);
    memcpy(rec.mac_addr, pOrvane_LastMemroy->mac_addr, sizeof rec.mac_addr);
    memcpy(rec.serial_number, pOrvane_LastMemroy->serial_number, sizeof rec.serial_number);
    *pOrvane_LastMemroy = rec;
    gOrvane_LastMemroy_cmp = rec;
    OSMutexUnlock(&Last_mem_mutex);
    if (u8SaveLastMem(&rec) != 1) return ImportEnd(slot, "last memory");
    // A zeroed internal slot carries the imported camera ID to the ID handler.
    CmdSlot name;
    memset(&name, 0, sizeof name);
    name.cmd.source = SRC_INTERNAL;
    name.cmd.kind = KIND_COMMAND;
    memcpy(name.cmd.param, rec.camera_id, sizeof rec.camera_id);
    VISCA_Camera_ID_Write(&name);
  }
  // The IQ and AI records, like the last memory, are applied only when their sections are present
  // at their fixed sizes.
  if (v.length[PROFILE_IQ] == PROFILE_IQ_SIZE) {
    IqLastMemRecord iq;
    memcpy(&iq, v.section[PROFILE_IQ], sizeof iq);
    if (u8SaveIQLastMem(&iq) != 1) return ImportEnd(slot, "IQ last memory");
  }
  if (v.length[PROFILE_AI] == PROFILE_AI_SIZE) {
    AiLastMemRecord ai;
    memcpy(&ai, v.section[PROFILE_AI], sizeof ai);
    if (u8AICfg_SaveAILastMem(&ai) != 1) return ImportEnd(slot, "AI last memory");
  }
  printf("LoadPresetProfile setp 9\n");
  fflush(stdout);
  // The reboot follows every save, and module_busy and the last-memory pause are not cleared on
  // this path.
  FUNCT_Sys_Reboot(slot);
}
