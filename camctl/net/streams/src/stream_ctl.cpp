// Start and stop loops of the streaming programs, start-all, stop-all, FreeD and UPnP.
#include "net/stream_ctl.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "camctl_locks.h"
#include "net/json_settings.h"
#include "net/net_paths.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"
#include "stream_internal.h"

std::atomic<uint8_t> Streaming_Kill_Wait_Flag{0};
std::atomic<uint8_t> gu8Rst_streaming{0};

namespace {

// Removed by stop-all only.
constexpr const char *kRtmpStateFiles[] = {"/tmp/tcmsrtmp.bin", "/tmp/sub1_tcmsrtmp.bin"};
constexpr const char *kUpnpKeyPass = "/var/wwwzq/KEY_PASS";

int real_exists(const char *path) {
  return access(path, F_OK) == 0 ? 1 : 0;
}
void real_remove(const char *path) {
  unlink(path);
}

}  // namespace

// g_stream_ops points here unless StreamCtl_SetOpsForTest replaced it; every start and stop loop
// goes through it, so tests can count spawns and signals without real processes.
extern const StreamOps kStreamRealOps = {find_procID, Stream_Spawn, Stream_SignalByName,
                                         OS_msleep,   real_remove,  real_exists};
const StreamOps *g_stream_ops = &kStreamRealOps;

namespace {

// The record is copied under Last_mem_mutex so a start works on a consistent snapshot and does not
// hold the mutex while spawning and sleeping; false when the last memory is not mapped, and
// callers then start nothing.
bool lm_snapshot(LastMemRecord *out) {
  if (pOrvane_LastMemroy == nullptr) return false;
  OSMutexLock(&Last_mem_mutex);
  *out = *pOrvane_LastMemroy;
  OSMutexUnlock(&Last_mem_mutex);
  return true;
}

struct Document {
  // Reads the settings document into a JSON_DOC_BUF_SIZE heap buffer when constructed, so each
  // start sees the current web settings.
  std::unique_ptr<char[]> text{new char[JSON_DOC_BUF_SIZE]};
  Document() { Json_ReadIniDocument(text.get()); }
  const char *get() const { return text.get(); }
  bool key_is_one(const char *key) const {
    char v[JSON_VALUE_BUF_SIZE];
    // True only for the exact value "1"; an absent key or "2" is false.
    return orvs_cjsoninqitem(text.get(), key, v) != nullptr && strcmp(v, "1") == 0;
  }
};

// Start loop: a running program is never started twice.
bool start_program(StreamProgram p, const StreamArgv &a) {
  const StreamProgramInfo &info = kStreamPrograms[p];
  for (int attempt = 0; attempt < info.start_attempts; ++attempt) {
    // find > 0 counts as running. With 50 attempts the loop spawns at most 50 times over about 10
    // s; the check after the loop catches a program that appeared during the last wait.
    if (g_stream_ops->find(info.name) > 0) return true;
    g_stream_ops->spawn(a.argv, info.quiet);
    g_stream_ops->sleep_ms(STREAM_POLL_MS);
  }
  if (g_stream_ops->find(info.name) > 0) return true;
  CAM_ERROR("%s did not appear after %d starts", info.name, info.start_attempts);
  return false;
}

void stop_program(StreamProgram p) {
  const StreamProgramInfo &info = kStreamPrograms[p];
  // A program that is not running is left alone. Otherwise one SIGINT, then up to stop_polls waits
  // of 200 ms, and SIGKILL without a further check.
  if (g_stream_ops->find(info.name) <= 0) return;
  g_stream_ops->signal(info.name, SIGINT);
  for (int poll = 0; poll < info.stop_polls; ++poll) {
    g_stream_ops->sleep_ms(STREAM_POLL_MS);
    if (g_stream_ops->find(info.name) <= 0) return;
  }
  CAM_ERROR("%s ignored SIGINT for %u ms: killed", info.name, info.stop_polls * STREAM_POLL_MS);
  g_stream_ops->signal(info.name, SIGKILL);
}

void start_with(StreamProgram p, const LastMemRecord &lm, const char *document) {
  StreamArgv a;
  if (Stream_BuildArgv(p, lm, document, &a) != 1) {
    CAM_LOG("%s: settings do not allow a start", kStreamPrograms[p].name);
    return;
  }
  start_program(p, a);
}

void on_off(StreamProgram p, uint8_t mode) {
  // Any mode but 2, 3 and 0 included, stops.
  if (mode != 2) {
    stop_program(p);
    return;
  }
  LastMemRecord lm{};
  if (!lm_snapshot(&lm)) return;
  Document doc;
  start_with(p, lm, doc.get());
}

int rtmp_run(StreamProgram p) {
  LastMemRecord lm{};
  // 255 with "NG" when the last memory is not mapped; a running program returns 0 without reading
  // settings. The flag is set to 1 even when the settings refused the start.
  if (!lm_snapshot(&lm)) {
    printf("NG\n");
    return 255;
  }
  if (g_stream_ops->find(kStreamPrograms[p].name) > 0) return 0;  // RTMP is started once
  Document doc;
  start_with(p, lm, doc.get());
  Streaming_Kill_Wait_Flag.store(1);
  return 0;
}

// The four programs of one stream, stopped in the camera's order.
void stop_stream(bool sub1) {
  stop_program(sub1 ? SP_RTSP_SUB1 : SP_RTSP_MAIN);
  stop_program(sub1 ? SP_RTMP_SUB1 : SP_RTMP_MAIN);
  stop_program(sub1 ? SP_TS_SUB1 : SP_TS_MAIN);
  stop_program(sub1 ? SP_SRT_SUB1 : SP_SRT_MAIN);
}

}  // namespace

// Let code outside this file sleep, test and remove files through the same replaceable operations.
void Stream_SleepMs(uint32_t ms) {
  g_stream_ops->sleep_ms(ms);
}
int Stream_FileExists(const char *path) {
  return g_stream_ops->file_exists(path);
}
void Stream_RemoveFile(const char *path) {
  g_stream_ops->remove_file(path);
}

void vFunc_Main_RTSP_OnOff(uint8_t mode) {
  on_off(SP_RTSP_MAIN, mode);
}
void vFunc_Main_MPEG_TS_OnOff(uint8_t mode) {
  on_off(SP_TS_MAIN, mode);
}
void vFunc_Main_SRT_OnOff(uint8_t mode) {
  on_off(SP_SRT_MAIN, mode);
}
void vFunc_Sub1_RTSP_OnOff(uint8_t mode) {
  on_off(SP_RTSP_SUB1, mode);
}
void vFunc_Sub1_MPEG_TS_OnOff(uint8_t mode) {
  on_off(SP_TS_SUB1, mode);
}
void vFunc_Sub1_SRT_OnOff(uint8_t mode) {
  on_off(SP_SRT_SUB1, mode);
}
void vFunc_Pano_RTSP_OnOff(uint8_t mode) {
  on_off(SP_RTSP_PANO, mode);
}

void vFunc_Main_RTMP_OnOff(uint8_t mode) {
  // The start goes through rtmp_run so the once-only check and the flag apply here too.
  if (mode == 2) {
    orvs_main_rtmprun();
  } else {
    stop_program(SP_RTMP_MAIN);
  }
}

void vFunc_Sub1_RTMP_OnOff(uint8_t mode) {
  if (mode == 2) {
    orvs_sub1_rtmprun();
  } else {
    stop_program(SP_RTMP_SUB1);
  }
}

int orvs_main_rtmprun() {
  return rtmp_run(SP_RTMP_MAIN);
}
int orvs_sub1_rtmprun() {
  return rtmp_run(SP_RTMP_SUB1);
}

void vKill_Main_Stream() {
  // Holding gSTREAM_mutex_lock keeps a kill from interleaving with start-all and stop-all.
  OSMutexLock(&gSTREAM_mutex_lock);
  Streaming_Kill_Wait_Flag.store(0);
  stop_stream(false);
  OSMutexUnlock(&gSTREAM_mutex_lock);
}

void vKill_Sub1_Stream() {
  OSMutexLock(&gSTREAM_mutex_lock);
  Streaming_Kill_Wait_Flag.store(0);
  stop_stream(true);
  OSMutexUnlock(&gSTREAM_mutex_lock);
}

void Stream_StartAll() {
  LastMemRecord lm{};
  // The snapshot is taken before the stream mutex, so Last_mem_mutex is never held inside it. The
  // RTSP programs start from last-memory switches equal to 2, the others from document keys equal
  // to "1", main stream first, then second, then panorama.
  if (!lm_snapshot(&lm)) return;
  OSMutexLock(&gSTREAM_mutex_lock);
  Document doc;
  if (lm.rtsp_main_on == 2) start_with(SP_RTSP_MAIN, lm, doc.get());
  if (doc.key_is_one("enableSRT")) start_with(SP_SRT_MAIN, lm, doc.get());
  if (doc.key_is_one("enablertmp")) start_with(SP_RTMP_MAIN, lm, doc.get());
  if (doc.key_is_one("enablempeg2ts")) start_with(SP_TS_MAIN, lm, doc.get());
  if (lm.rtsp_sub1_on == 2) start_with(SP_RTSP_SUB1, lm, doc.get());
  if (doc.key_is_one("sub1_enableSRT")) start_with(SP_SRT_SUB1, lm, doc.get());
  if (doc.key_is_one("sub1_enablertmp")) start_with(SP_RTMP_SUB1, lm, doc.get());
  if (doc.key_is_one("sub1_enablempeg2ts")) start_with(SP_TS_SUB1, lm, doc.get());
  if (lm.rtsp_pano_on == 2) start_with(SP_RTSP_PANO, lm, doc.get());
  Streaming_Kill_Wait_Flag.store(1);
  OSMutexUnlock(&gSTREAM_mutex_lock);
}

void Stream_StopAll() {
  OSMutexLock(&gSTREAM_mutex_lock);
  Streaming_Kill_Wait_Flag.store(0);
  stop_stream(false);
  stop_stream(true);
  stop_program(SP_RTSP_PANO);
  // Removing a state file that does not exist does no harm.
  for (const char *path : kRtmpStateFiles) g_stream_ops->remove_file(path);
  OSMutexUnlock(&gSTREAM_mutex_lock);
}

void Stream_RestartAll() {
  // The stream mutex is released between the stop and the start.
  Stream_StopAll();
  Stream_StartAll();
}

void FreeD_Program_Ctrl(uint8_t mode) {
  if (mode == 2) {
    LastMemRecord lm{};
    // The snapshot result is not needed: the FreeD vector uses only the document.
    lm_snapshot(&lm);
    Document doc;
    StreamArgv a;
    if (Stream_BuildArgv(SP_FREED, lm, doc.get(), &a) == 1) {
      // The count checks guard the indices, which hold ip and port only when the output is not
      // "0".
      printf("IP: %s\n", a.count > 4 ? a.argv[4] : "");
      printf("port: %s\n", a.count > 6 ? a.argv[6] : "");
      start_program(SP_FREED, a);
    } else {
      CAM_ERROR("freed_receive: tracking-data settings refused");
    }
  } else if (mode == 3) {
    stop_program(SP_FREED);
  }
  // The message queue is cleared in every mode, unknown modes included.
  OrvaneMsgClear(MSGKEY_FREED);
}

void ChangeUpnpOnOff(uint8_t mode) {
  const char *name = kStreamPrograms[SP_UPNP].name;
  char marker[NET_PATH_MAX];
  // While the marker file exists no start is made; stopping still works.
  bool key_pass = NetPath_Resolve(kUpnpKeyPass, marker, sizeof marker) != nullptr &&
                  g_stream_ops->file_exists(marker) == 1;
  StreamArgv a;
  LastMemRecord lm{};
  // A zeroed record and a null document are enough, as the UPnP vector reads neither.
  Stream_BuildArgv(SP_UPNP, lm, nullptr, &a);
  auto start = [&](uint32_t wait_ms) {
    // Up to UPNP_ATTEMPTS (10) spawns wait_ms apart, ending as soon as the daemon is found; there
    // is no check after the last wait.
    for (int attempt = 0; attempt < UPNP_ATTEMPTS; ++attempt) {
      if (g_stream_ops->find(name) > 0) return;
      g_stream_ops->spawn(a.argv, true);
      g_stream_ops->sleep_ms(wait_ms);
    }
  };
  // Stopping is bounded as well: a daemon that outlives its rounds is killed.
  auto stop = [&](uint32_t wait_ms) {
    bool was_running = false;
    // Rounds 0 to 9 send SIGTERM, rounds 10 and 11 SIGKILL, and the loop breaks after round 11's
    // wait: at most 12 signals. The result tells whether the daemon was found running at all.
    for (int round = 0; g_stream_ops->find(name) > 0; ++round) {
      was_running = true;
      g_stream_ops->signal(name, round < UPNP_ATTEMPTS ? SIGTERM : SIGKILL);
      g_stream_ops->sleep_ms(wait_ms);
      if (round > UPNP_ATTEMPTS) {
        CAM_ERROR("%s does not end", name);
        break;
      }
    }
    return was_running;
  };
  if (mode == 2) {
    if (!key_pass) start(2000);
  } else if (mode == 3) {
    stop(2000);
  } else if (mode == 4) {
    // A restart starts the daemon only when the stop found it running.
    if (stop(1000) && !key_pass) start(1000);
  }
}
