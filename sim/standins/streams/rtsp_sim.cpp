// The camera's RTSP programs in the simulated camera (rtsp_h264_main, rtsp_h264_sub1,
// rtsp_h264_pano; one binary under each name): a real RTSP server (GStreamer's RTSP server
// library) on the port of its argument list, serving its channel's H.264 picture of the
// simulated camera.
//
//   rtsp_h264_main -c 1|2|3 [-s] [-m] PORT [MCAST_PORT1 MCAST_PORT2]
//
// Like the recording stand-in it appends its arguments to $CAMSIM_STANDINS/<name>.log and its pid
// to <name>.pids, ends on SIGINT (or ignores SIGINT when <name>.ignore-sigint exists). The picture
// is the rendered view (sim/scene) at the channel's resolution in the last memory, read when a
// player's session starts; it is encoded only while a player has the stream set up (one shared
// encoder for all players). While a player plays, SystemInfoRecord byte 53 carries bit 0 (main)
// or bit 1 (the others); written only when the number of players changes from or to zero. An
// I-frame request of the camera's control process to the encoder channel (counted by the encoder
// stand-in in the scene record) makes the next frame an IDR.
#include <execinfo.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "runtime/last_mem.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "scene/scene_feed.h"
#include "scene/scene_params.h"
#include "scene/stream_sizes.h"
#include "standin_start.h"

namespace {

constexpr int kMaxFps = 15;  // the simulation's frame rate ceiling (CPU of the PC)

struct Server {
  int stream = 1;         // -c: 1 main, 2 second, 3 panorama
  int channel = 0;        // encoder channel 0, 1 or 4
  uint8_t state_bit = 1;  // SystemInfoRecord byte 53
  int port = 0;
  int fps = kMaxFps;
  int players = 0;
  SceneFeedRecord *feed = nullptr;
  SystemInfoRecord *sys = nullptr;
  const LastMemRecord *lm = nullptr;
  GMainLoop *loop = nullptr;
};

Server g_server;

void *Attach(uint32_t key, bool writable) {
  const int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) return nullptr;
  void *p = shmat(id, nullptr, writable ? 0 : SHM_RDONLY);
  return p == reinterpret_cast<void *>(-1) ? nullptr : p;
}

uint32_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

uint8_t Resolution(const Server &s) {
  if (s.lm == nullptr) return s.stream == 1 ? 4 : 5;
  const uint8_t *p = s.stream == 1   ? &s.lm->main_resolution
                     : s.stream == 2 ? &s.lm->sub1_resolution
                                     : &s.lm->pano_resolution;
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}

// One session's encoder input: renders a frame each time the pipeline asks.
struct Feeder {
  SceneRenderer renderer;
  int w = 0, h = 0;
  uint64_t frames = 0;
  uint32_t start_ms = 0;
  uint32_t iframe_seen = 0;
  GstElement *encoder = nullptr;
};

void NeedData(GstElement *appsrc, guint, gpointer user) {
  Feeder *f = static_cast<Feeder *>(user);
  Server &s = g_server;
  SceneFeedRecord state{};
  if (s.feed != nullptr) state = SceneFeedRead(s.feed);
  // A new I-frame request: the encoder makes the next frame a key frame.
  if (state.iframe_seq[s.channel] != f->iframe_seen) {
    f->iframe_seen = state.iframe_seq[s.channel];
    if (f->encoder != nullptr) {
      GstPad *pad = gst_element_get_static_pad(f->encoder, "src");
      gst_pad_send_event(pad,
                         gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
      gst_object_unref(pad);
      printf("rtsp_sim: I-frame request %u\n", f->iframe_seen);
    }
  }
  bool frozen = false;
  const SceneParams p = SceneParamsFromFeed(state, NowMs() - f->start_ms, &frozen);
  const SceneImage &img = f->renderer.Render(p, frozen, f->w, f->h);
  const size_t ysz = img.y.size(), csz = img.u.size();
  GstBuffer *buf = gst_buffer_new_allocate(nullptr, ysz + 2 * csz, nullptr);
  gst_buffer_fill(buf, 0, img.y.data(), ysz);
  gst_buffer_fill(buf, ysz, img.u.data(), csz);
  gst_buffer_fill(buf, ysz + csz, img.v.data(), csz);
  const GstClockTime dur = gst_util_uint64_scale_int(1, GST_SECOND, s.fps);
  GST_BUFFER_PTS(buf) = f->frames * dur;
  GST_BUFFER_DURATION(buf) = dur;
  ++f->frames;
  GstFlowReturn ret;
  g_signal_emit_by_name(appsrc, "push-buffer", buf, &ret);
  gst_buffer_unref(buf);
}

void FreeFeeder(gpointer p) {
  delete static_cast<Feeder *>(p);
}

void MediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer) {
  Server &s = g_server;
  const StreamSize size = StreamResolutionSize(Resolution(s));
  GstElement *bin = gst_rtsp_media_get_element(media);
  GstElement *src = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "src");
  Feeder *f = new Feeder;
  f->w = size.w;
  f->h = size.h;
  f->start_ms = NowMs();
  if (s.feed != nullptr) f->iframe_seen = __atomic_load_n(&s.feed->iframe_seq[s.channel], 0);
  f->encoder = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "enc");
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                      G_TYPE_INT, size.w, "height", G_TYPE_INT, size.h, "framerate",
                                      GST_TYPE_FRACTION, s.fps, 1, nullptr);
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(caps);
  g_object_set_data_full(G_OBJECT(media), "feeder", f, FreeFeeder);
  g_signal_connect(src, "need-data", G_CALLBACK(NeedData), f);
  gst_object_unref(src);
  if (f->encoder != nullptr) gst_object_unref(f->encoder);  // the bin keeps it
  gst_object_unref(bin);
  printf("rtsp_sim: encoding %dx%d at %d fps\n", size.w, size.h, s.fps);
}

// The play bit of this stream in SystemInfoRecord byte 53, written on changes only.
void SetPlaying(bool on) {
  Server &s = g_server;
  if (s.sys == nullptr) s.sys = static_cast<SystemInfoRecord *>(Attach(SHMKEY_SYSTEM, true));
  if (s.sys == nullptr) return;
  if (on) {
    __atomic_fetch_or(&s.sys->stream_state, s.state_bit, __ATOMIC_ACQ_REL);
  } else {
    __atomic_fetch_and(&s.sys->stream_state, static_cast<uint8_t>(~s.state_bit), __ATOMIC_ACQ_REL);
  }
  printf("rtsp_sim: %s\n", on ? "playing" : "no player");
}

void PlayerGone(GstRTSPClient *client) {
  if (g_object_get_data(G_OBJECT(client), "playing") == nullptr) return;
  g_object_set_data(G_OBJECT(client), "playing", nullptr);
  if (--g_server.players == 0) SetPlaying(false);
}

void OnPlay(GstRTSPClient *client, GstRTSPContext *, gpointer) {
  if (g_object_get_data(G_OBJECT(client), "playing") != nullptr) return;
  g_object_set_data(G_OBJECT(client), "playing", GINT_TO_POINTER(1));
  if (g_server.players++ == 0) SetPlaying(true);
}

void OnTeardown(GstRTSPClient *client, GstRTSPContext *, gpointer) {
  PlayerGone(client);
}

void OnClosed(GstRTSPClient *client, gpointer) {
  PlayerGone(client);
}

void ClientConnected(GstRTSPServer *, GstRTSPClient *client, gpointer) {
  g_signal_connect(client, "play-request", G_CALLBACK(OnPlay), nullptr);
  g_signal_connect(client, "teardown-request", G_CALLBACK(OnTeardown), nullptr);
  g_signal_connect(client, "closed", G_CALLBACK(OnClosed), nullptr);
}

// A crash leaves its stack in the program's log.
void OnFatal(int sig) {
  char msg[64];
  const int n = snprintf(msg, sizeof msg, "rtsp_sim: fatal signal %d\n", sig);
  ssize_t ignored = write(STDERR_FILENO, msg, static_cast<size_t>(n));
  (void)ignored;
  void *frames[32];
  backtrace_symbols_fd(frames, backtrace(frames, 32), STDERR_FILENO);
  signal(sig, SIG_DFL);
  raise(sig);
}

gboolean OnSigint(gpointer) {
  printf("rtsp_sim: SIGINT, stopping\n");
  g_main_loop_quit(g_server.loop);
  return G_SOURCE_REMOVE;
}

const char *MountOf(int stream) {
  return stream == 1 ? "/main" : (stream == 2 ? "/sub1" : "/pano");
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const StandinStart start = StandinRecordStart(argc, argv);
  const std::string &name = start.name;

  Server &s = g_server;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
      s.stream = atoi(argv[++i]);
    } else if (argv[i][0] != '-' && s.port == 0) {
      s.port = atoi(argv[i]);  // the first number after the options: the RTSP port
    }
  }
  if (s.stream < 1 || s.stream > 3 || s.port <= 0 || s.port > 65535) {
    fprintf(stderr, "%s: usage: %s -c 1|2|3 [-s] [-m] PORT\n", name.c_str(), name.c_str());
    return 2;
  }
  s.channel = s.stream == 1 ? 0 : (s.stream == 2 ? 1 : 4);
  s.state_bit = s.stream == 1 ? 1 : 2;
  s.fps = s.stream == 1 ? kMaxFps : 10;

  // SIGINT ends the server through the main loop unless the test asked it to hang.
  const bool ignore = start.ignore_sigint;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (ignore) signal(SIGINT, SIG_IGN);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) signal(sig, OnFatal);
  setenv("GST_DEBUG", "2", 0);  // warnings and errors of the pipeline in the log

  // The plugin registry is kept beside the program (scanned once for every camera and start)
  // unless the caller chose one.
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string registry(exe);
    registry = registry.substr(0, registry.rfind('/') + 1) + "gst-registry.bin";
    setenv("GST_REGISTRY", registry.c_str(), 0);
  }
  gst_init(&argc, &argv);
  s.loop = g_main_loop_new(nullptr, FALSE);
  if (!ignore) g_unix_signal_add(SIGINT, OnSigint, nullptr);
  s.feed = SceneFeedOpen();
  s.lm = static_cast<const LastMemRecord *>(Attach(SHMKEY_LAST_MEMORY, false));
  // A server killed while a player played left its bit set: nobody plays a new server.
  s.sys = static_cast<SystemInfoRecord *>(Attach(SHMKEY_SYSTEM, true));
  if (s.sys != nullptr &&
      (__atomic_load_n(&s.sys->stream_state, __ATOMIC_ACQUIRE) & s.state_bit) != 0) {
    SetPlaying(false);
  }

  GstRTSPServer *server = gst_rtsp_server_new();
  const std::string service = std::to_string(s.port);
  gst_rtsp_server_set_service(server, service.c_str());
  GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
  GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
  const std::string launch =
      "( appsrc name=src ! x264enc name=enc tune=zerolatency speed-preset=ultrafast "
      "key-int-max=" +
      std::to_string(2 * s.fps) +
      " bitrate=2000 threads=1 ! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 "
      "config-interval=1 )";
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  g_signal_connect(factory, "media-configure", G_CALLBACK(MediaConfigure), nullptr);
  gst_rtsp_mount_points_add_factory(mounts, MountOf(s.stream), factory);
  g_object_unref(mounts);
  g_signal_connect(server, "client-connected", G_CALLBACK(ClientConnected), nullptr);
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    fprintf(stderr, "%s: cannot listen on port %d\n", name.c_str(), s.port);
    return 1;
  }
  printf("rtsp_sim: %s serving rtsp://<camera>:%d%s\n", name.c_str(), s.port, MountOf(s.stream));
  g_main_loop_run(s.loop);
  if (s.players > 0) SetPlaying(false);
  g_object_unref(server);
  g_main_loop_unref(s.loop);
  return 0;
}
