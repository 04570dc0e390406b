// Control of the camera's streaming programs: RTSP (main, second, panorama), MPEG-TS, SRT and
// RTMP (main, second), the FreeD receiver and the UPnP daemon. camctl keeps no handle on them:
// it finds them in the process list, starts them with arguments from the last memory and the
// web settings document (each value one argument, never through a shell), stops them with
// SIGINT and, after 10 s, SIGKILL, and its monitor thread relaunches any that died.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>

#include "runtime/last_mem.h"

enum StreamProgram : int {
  SP_RTSP_MAIN = 0,
  SP_RTSP_SUB1,
  SP_RTSP_PANO,
  SP_TS_MAIN,
  SP_TS_SUB1,
  SP_SRT_MAIN,
  SP_SRT_SUB1,
  SP_RTMP_MAIN,
  SP_RTMP_SUB1,
  SP_FREED,
  SP_UPNP,
  SP_COUNT,
};

struct StreamProgramInfo {
  const char *name;    // process name, also argv[0]
  int start_attempts;  // start loop: look up, start, wait STREAM_POLL_MS
  int stop_polls;      // polls after SIGINT before SIGKILL
  bool quiet;          // output discarded
};
extern const StreamProgramInfo kStreamPrograms[SP_COUNT];

constexpr uint32_t STREAM_POLL_MS = 200;
constexpr int STREAM_ARGV_MAX = 12;
constexpr size_t STREAM_ARG_LEN = 1024;

struct StreamArgv {
  char item[STREAM_ARGV_MAX][STREAM_ARG_LEN];
  const char *argv[STREAM_ARGV_MAX + 1];
  int count;
};

// Builds the argument vector of program p from the last memory and the settings document
// text (nullptr or unparsable = every key empty). Returns 1 when the program is to be started
// with out, 0 when its settings do not allow a start (an SRT caller without destination, an SRT
// listener without port, an MPEG-TS stream without address or port, a value that would be read
// as an option).
int Stream_BuildArgv(StreamProgram p, const LastMemRecord &lm, const char *document,
                     StreamArgv *out);

// Texts of the RTMP arguments.
const char *Stream_SampleRateText(uint8_t code);
const char *Stream_FrameRateText(uint8_t code, bool main_stream);
// SRT URL of the main (sub1 = false) or second stream; 0 when not to be started.
int Stream_SrtUrl(const char *document, bool sub1, char *out, size_t size);
// RTMP target: link with "\&" turned into "&" and one trailing "/" dropped, "/", stream key.
int Stream_RtmpTarget(const char *link, const char *key, char *out, size_t size);

// ---- Processes --------------------------------------------------------------------------------

// First process whose first command-line word contains name: its pid, or -1.
int find_procID(const char *name);
int findProcID(const char *name);
int orvs_findprocID2(const char *name);
// Starts argv detached (double fork, default signal dispositions and an empty mask, own
// session; output to /dev/null when quiet). 0 when the program was handed to exec, else -1.
int Stream_Spawn(const char *const argv[], bool quiet);
// Sends sig to every process find_procID would find for name.
void Stream_SignalByName(const char *name, int sig);

// What the control code does to the outside world; tests replace it.
struct StreamOps {
  int (*find)(const char *name);
  int (*spawn)(const char *const argv[], bool quiet);
  void (*signal)(const char *name, int sig);
  void (*sleep_ms)(uint32_t ms);
  void (*remove_file)(const char *path);
  int (*file_exists)(const char *path);
};
void StreamCtl_SetOpsForTest(const StreamOps *ops);  // nullptr restores the real ones

// ---- Start and stop ---------------------------------------------------------------------------

// mode 2 starts, any other stops; they read the last memory and the document when they run.
void vFunc_Main_RTSP_OnOff(uint8_t mode);
void vFunc_Main_RTMP_OnOff(uint8_t mode);
void vFunc_Main_MPEG_TS_OnOff(uint8_t mode);
void vFunc_Main_SRT_OnOff(uint8_t mode);
void vFunc_Sub1_RTSP_OnOff(uint8_t mode);
void vFunc_Sub1_RTMP_OnOff(uint8_t mode);
void vFunc_Sub1_MPEG_TS_OnOff(uint8_t mode);
void vFunc_Sub1_SRT_OnOff(uint8_t mode);
void vFunc_Pano_RTSP_OnOff(uint8_t mode);
// 255 when the last memory cannot be read, else 0.
int orvs_main_rtmprun();
int orvs_sub1_rtmprun();

void vKill_Main_Stream();
void vKill_Sub1_Stream();
void Stream_StartAll();
void Stream_StopAll();
void Stream_RestartAll();

// 1 after start-all or an RTMP start, 0 after stop-all or a stream kill.
extern std::atomic<uint8_t> Streaming_Kill_Wait_Flag;
// Request to restart every stream at the monitor's next tick while the camera is on.
extern std::atomic<uint8_t> gu8Rst_streaming;

void FreeD_Program_Ctrl(uint8_t mode);  // 2 start, 3 stop
void ChangeUpnpOnOff(uint8_t mode);     // 2 on, 3 off, 4 restart
constexpr int UPNP_ATTEMPTS = 10;

// ---- Monitor, queues, overlay -----------------------------------------------------------------

constexpr uint32_t STREAM_QUEUE_KEYS[3] = {0x9527, 0x5487, 0x8055};
extern int g_stream_queue_ids[3];
void stream_ipc_create();

constexpr int STREAM_MONITOR_RELAUNCH_TICKS = 60;
struct StreamMonitorState {
  int tick = 1;
};
// One tick of the stream monitor (ends with its one-second sleep).
void Stream_MonitorTick(StreamMonitorState *state);
void *Streaming_MonitorThread(void *);
// Starts the monitor thread "Stream_Monitor". 0 or an error code.
int Stream_StartMonitor();

// The overlay settings ("overlaytlselindex", ...) as the menu operations '5'..':' carry them.
constexpr size_t OVERLAY_TEXT_LEN = 30;
constexpr size_t OVERLAY_PART_LEN = 15;
struct OverlayOp {
  char code;
  char payload[OVERLAY_PART_LEN + 1];
  uint8_t length;
};
// Fills ops (at least 6) from the document; returns how many.
int Stream_OverlayOps(const char *document, OverlayOp *ops);
// Menu operation sender of the image processor's menu link (installed by that link).
using StreamMenuSender = int (*)(char code, const void *payload, size_t length);
void Stream_SetMenuSender(StreamMenuSender sender);
void update_stream_overlay();

// Force I-frame: for bit 0, 1, 2 of mask (main, second, third stream) a request on that stream's
// queue, each answer awaited within one shared budget of polls STREAM_IFRAME_POLL_MS apart
// (30 s). 0 when every addressed stream answered.
constexpr uint32_t STREAM_IFRAME_POLL_MS = 10;
constexpr uint32_t STREAM_IFRAME_POLLS = 3000;
int Stream_ForceIFrame(uint8_t mask, uint32_t polls);
long Stream_IFrameAnswerType(uint16_t code);

// 1 when eth0's carrier is up and the stream bits of SystemInfoRecord byte 53 say streaming.
uint8_t u8FUNCT_GetIP_StreamRunning();
