// Argument vectors of the streaming programs, from the last memory and the settings document.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/json_settings.h"
#include "net/json_utils.h"
#include "net/stream_ctl.h"

// The number of start attempts decides how many times start_program spawns: once for RTMP, up to
// 50 times for the others. Stop polls of 50 at STREAM_POLL_MS 200 give 10 s before SIGKILL,
// FreeD's 20 give 4 s; with miniupnpd's 0, stop_program would send SIGKILL right after SIGINT.
const StreamProgramInfo kStreamPrograms[SP_COUNT] = {
    {"rtsp_h264_main", 50, 50, false},
    {"rtsp_h264_sub1", 50, 50, false},
    {"rtsp_h264_pano", 50, 50, false},
    {"orvane_ts_h264_main", 50, 50, true},
    {"orvane_ts_h264_sub1", 50, 50, true},
    {"srt_main", 50, 50, true},
    {"srt_sub1", 50, 50, true},
    {"rtmp_main", 1, 50, true},
    {"rtmp_sub1", 1, 50, true},
    {"freed_receive", 20, 20, true},
    {"miniupnpd", UPNP_ATTEMPTS, 0, true},
};

namespace {

// An absent key, a null document and an empty value all come back as "", so every start check
// treats them alike as not set.
std::string value_of(const char *document, const char *key) {
  char out[JSON_VALUE_BUF_SIZE];
  if (document == nullptr || orvs_cjsoninqitem(document, key, out) == nullptr) return "";
  return out;
}

void add(StreamArgv *a, const std::string &item) {
  // Items past STREAM_ARGV_MAX (12) are dropped; each item is copied, truncated to STREAM_ARG_LEN
  // - 1 characters, and argv is terminated after every add, which is why it has one slot more than
  // the item array.
  if (a->count >= STREAM_ARGV_MAX) return;
  snprintf(a->item[a->count], STREAM_ARG_LEN, "%s", item.c_str());
  a->argv[a->count] = a->item[a->count];
  ++a->count;
  a->argv[a->count] = nullptr;
}

// A settings value handed over as an argument of its own must not be taken for an option.
bool option_like(const std::string &value) {
  // A link such as "-x" handed over alone would otherwise be parsed by the program as an option.
  return !value.empty() && value[0] == '-';
}

void rtsp(StreamArgv *a, const char *name, const char *channel, bool audio, bool mcast,
          uint16_t port, uint16_t m1, uint16_t m2) {
  // Order: name, -c, channel, -s when audio is on, -m when multicast is on, the RTSP port, then
  // both multicast ports only with -m; main stream with audio, no multicast and port 554 gives
  // "rtsp_h264_main -c 1 -s 554".
  add(a, name);
  add(a, "-c");
  add(a, channel);
  if (audio) add(a, "-s");
  if (mcast) add(a, "-m");
  add(a, std::to_string(port));
  if (mcast) {
    add(a, std::to_string(m1));
    add(a, std::to_string(m2));
  }
}

}  // namespace

const char *Stream_SampleRateText(uint8_t code) {
  // Codes 2 and 3 share 16000; any unknown code, 0 included, gives 48000.
  switch (code) {
    case 1:
      return "44100";
    case 2:
    case 3:
      return "16000";
    case 4:
      return "8000";
    default:
      return "48000";
  }
}

const char *Stream_FrameRateText(uint8_t code, bool main_stream) {
  // Unknown codes fall back by stream: code 0 gives "60" for the main stream and "30" for the
  // second.
  switch (code) {
    case 16:
      return "60";
    case 2:
      return "59.94";
    case 3:
      return "50";
    case 17:
      return "30";
    case 5:
      return "29.97";
    case 6:
      return "25";
    default:
      return main_stream ? "60" : "30";
  }
}

int Stream_SrtUrl(const char *document, bool sub1, char *out, size_t size) {
  auto key = [sub1](const char *k) { return std::string(sub1 ? "sub1_" : "") + k; };
  const std::string mode = value_of(document, key("SRTconnectmode").c_str());
  const std::string dest = value_of(document, key("SRTDesIPAddr").c_str());
  const std::string enc = value_of(document, key("SRTEncryptStatus").c_str());
  const std::string port = value_of(document, key("SRTPort").c_str());
  const std::string latency = value_of(document, key("SRTLatency").c_str());
  std::string url;
  if (mode == "Caller") {
    if (dest.empty()) return 0;
    url = "srt://" + dest + ":" + port + "?latency=" + latency;
  } else {
    if (port.empty()) return 0;  // a listener needs a port to listen on
    url = "srt://@:" + port + "?mode=listener?latency=" + latency;
  }
  // Only these two exact texts add a key length; any other encryption value adds nothing.
  if (enc == "AES-128") url += "?pbkeylen=16";
  if (enc == "AES-256") url += "?pbkeylen=32";
  // The check keeps room for the terminator; on failure out is left untouched.
  if (url.size() >= size) return 0;
  memcpy(out, url.c_str(), url.size() + 1);
  return 1;
}

int Stream_RtmpTarget(const char *link, const char *key, char *out, size_t size) {
  if (link == nullptr || key == nullptr) return 0;
  char *replaced = orvs_strreplace(link, "\\&", "&");
  if (replaced == nullptr) return 0;
  std::string target = replaced;
  free(replaced);
  if (!target.empty() && target.back() == '/') target.pop_back();
  target += "/";
  target += key;
  if (target.size() >= size) return 0;
  memcpy(out, target.c_str(), target.size() + 1);
  return 1;
}

int Stream_BuildArgv(StreamProgram p, const LastMemRecord &lm, const char *document,
                     StreamArgv *out) {
  // Reset first so a refused build leaves an empty, terminated vector.
  out->count = 0;
  out->argv[0] = nullptr;
  const bool audio = lm.audio_enable == 2;
  // Only the TS, SRT and RTMP programs read "sub1_" keys; the RTSP programs are told their stream
  // by a fixed channel argument instead.
  const bool sub1 = p == SP_TS_SUB1 || p == SP_SRT_SUB1 || p == SP_RTMP_SUB1;
  auto key = [sub1](const char *k) { return std::string(sub1 ? "sub1_" : "") + k; };
  const char *name = kStreamPrograms[p].name;
  switch (p) {
    case SP_RTSP_MAIN:
      rtsp(out, name, "1", audio, lm.rtsp_mcast_main == 2, lm.rtsp_port_main, lm.mcast_port1_main,
           lm.mcast_port2_main);
      return 1;
    case SP_RTSP_SUB1:
      rtsp(out, name, "2", audio, lm.rtsp_mcast_sub1 == 2, lm.rtsp_port_sub1, lm.mcast_port1_sub1,
           lm.mcast_port2_sub1);
      return 1;
    case SP_RTSP_PANO:
      // The panorama stream never gets audio.
      rtsp(out, name, "3", false, lm.rtsp_mcast_pano == 2, lm.rtsp_port_pano, lm.mcast_port1_pano,
           lm.mcast_port2_pano);
      return 1;
    case SP_TS_MAIN:
    case SP_TS_SUB1: {
      const std::string address = value_of(document, key("mpeg2tsaddr").c_str());
      const std::string port = value_of(document, key("mpeg2tsport").c_str());
      // Both values are required; they are joined into "-i=" and "-p=" arguments, so a leading
      // dash in them cannot start an argument of its own.
      if (address.empty() || port.empty()) return 0;
      add(out, name);
      add(out, sub1 ? "12" : "11");
      add(out, "-i=" + address);
      add(out, "-p=" + port);
      if (audio) add(out, "-s");
      return 1;
    }
    case SP_SRT_MAIN:
    case SP_SRT_SUB1: {
      char url[STREAM_ARG_LEN];
      if (Stream_SrtUrl(document, sub1, url, sizeof url) != 1) return 0;
      add(out, name);
      add(out, sub1 ? "7" : "6");
      // The whole URL, with its query parts, goes as one argument.
      add(out, url);
      return 1;
    }
    case SP_RTMP_MAIN:
    case SP_RTMP_SUB1: {
      const std::string link = value_of(document, key("rtmplink").c_str());
      const std::string stream_key = value_of(document, key("rtmpstrmkey").c_str());
      char target[STREAM_ARG_LEN];
      // Only the link is checked for a leading dash; the stream key is appended behind it and
      // never starts the target.
      if (option_like(link) ||
          Stream_RtmpTarget(link.c_str(), stream_key.c_str(), target, sizeof target) != 1) {
        return 0;
      }
      add(out, name);
      add(out, target);
      add(out, Stream_SampleRateText(lm.audio_sample_rate));
      add(out, Stream_FrameRateText(sub1 ? lm.sub1_frame_rate : lm.main_frame_rate, !sub1));
      add(out, sub1 ? "1" : "0");
      add(out, sub1 ? "9" : "8");
      return 1;
    }
    case SP_FREED: {
      // Output "0" sends no tracking data, so address and port are added only for other outputs;
      // name -t output -i ip -p port puts ip at index 4 and port at index 6.
      const std::string output = value_of(document, "trackingdataoutput");
      const std::string ip = value_of(document, "trackingdataipaddr");
      const std::string port = value_of(document, "trackingdataport");
      if (option_like(output)) return 0;
      add(out, name);
      add(out, "-t");
      add(out, output);
      if (output != "0") {
        if (option_like(ip) || option_like(port)) return 0;
        add(out, "-i");
        add(out, ip);
        add(out, "-p");
        add(out, port);
      }
      return 1;
    }
    case SP_UPNP:
      // UPnP reads neither the record nor the document, so callers may pass a zeroed record and a
      // null document.
      add(out, name);
      add(out, "-f");
      add(out, "/etc/miniupnpd/miniupnpd.conf");
      add(out, "-i");
      add(out, "eth0");
      return 1;
    // SP_COUNT is no program and falls through to the refusal.
    case SP_COUNT:
      break;
  }
  return 0;
}
