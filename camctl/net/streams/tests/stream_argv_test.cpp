// Argument vectors of the streaming programs: every value one argument, as the programs
// expect them, and the settings that keep a program from starting.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "net/stream_ctl.h"
#include "settings/last_mem_store.h"

namespace {

// Joins the arguments with "|" for comparison. It also checks that argv ends with a null pointer
// at count, as execvp requires.
std::string Joined(const StreamArgv &a) {
  std::string s;
  for (int i = 0; i < a.count; ++i) s += std::string(i ? "|" : "") + a.argv[i];
  EXPECT_EQ(a.argv[a.count], nullptr);
  return s;
}

LastMemRecord Defaults() {
  return kLastMemFactoryDefault;
}

// Each case edits the factory-default last memory and gives a settings document, which may be null
// or unparsable. A return of 1 means the program starts with the expected argv, and 0 means it is
// not started. Values holding shell characters or leading dashes show that each setting stays one
// argument, or is refused when it would read as an option.
TEST(StreamArgv, ProgramsFromTheLastMemoryAndTheSettings) {
  struct Case {
    const char *name;
    StreamProgram program;
    void (*edit)(LastMemRecord &);
    const char *document;
    const char *argv;  // nullptr: not started
  } cases[] = {
      {"main RTSP", SP_RTSP_MAIN, nullptr, "{}", "rtsp_h264_main|-c|1|8557"},
      {"second RTSP", SP_RTSP_SUB1, nullptr, "{}", "rtsp_h264_sub1|-c|2|8556"},
      {"panorama RTSP", SP_RTSP_PANO, nullptr, "{}", "rtsp_h264_pano|-c|3|8553"},
      {"main RTSP, audio, multicast", SP_RTSP_MAIN,
       [](LastMemRecord &r) { r.audio_enable = 2, r.rtsp_mcast_main = 2; }, "{}",
       "rtsp_h264_main|-c|1|-s|-m|8557|6004|6006"},
      {"second RTSP, multicast", SP_RTSP_SUB1, [](LastMemRecord &r) { r.rtsp_mcast_sub1 = 2; },
       "{}", "rtsp_h264_sub1|-c|2|-m|8556|6032|6034"},
      {"panorama never has audio", SP_RTSP_PANO,
       [](LastMemRecord &r) { r.audio_enable = 2, r.rtsp_mcast_pano = 2; }, "{}",
       "rtsp_h264_pano|-c|3|-m|8553|6022|6024"},
      {"MPEG-TS, value kept whole", SP_TS_MAIN, nullptr,
       R"({"mpeg2tsaddr":"1.2.3.4;touch /tmp/y","mpeg2tsport":"5000"})",
       "orvane_ts_h264_main|11|-i=1.2.3.4;touch /tmp/y|-p=5000"},
      {"second MPEG-TS with audio", SP_TS_SUB1, [](LastMemRecord &r) { r.audio_enable = 2; },
       R"({"sub1_mpeg2tsaddr":"239.0.0.1","sub1_mpeg2tsport":"5002","mpeg2tsaddr":"x"})",
       "orvane_ts_h264_sub1|12|-i=239.0.0.1|-p=5002|-s"},
      {"MPEG-TS without port", SP_TS_MAIN, nullptr, R"({"mpeg2tsaddr":"1.2.3.4"})", nullptr},
      {"SRT caller", SP_SRT_MAIN, nullptr,
       R"({"SRTconnectmode":"Caller","SRTDesIPAddr":"198.18.0.5","SRTPort":"9000",
           "SRTLatency":"120","SRTEncryptStatus":"AES-256"})",
       "srt_main|6|srt://198.18.0.5:9000?latency=120?pbkeylen=32"},
      {"SRT caller without destination", SP_SRT_MAIN, nullptr,
       R"({"SRTconnectmode":"Caller","SRTPort":"9000"})", nullptr},
      {"second SRT listener", SP_SRT_SUB1, nullptr,
       R"({"sub1_SRTconnectmode":"Listener","sub1_SRTPort":"9001","sub1_SRTLatency":"80",
           "sub1_SRTEncryptStatus":"AES-128"})",
       "srt_sub1|7|srt://@:9001?mode=listener?latency=80?pbkeylen=16"},
      {"SRT listener without port", SP_SRT_MAIN, nullptr, R"({"SRTLatency":"80"})", nullptr},
      {"RTMP", SP_RTMP_MAIN,
       [](LastMemRecord &r) { r.audio_sample_rate = 1, r.main_frame_rate = 99; },
       R"J({"rtmplink":"rtmp://h/live\\&a=1/","rtmpstrmkey":"k$(touch /tmp/x)"})J",
       "rtmp_main|rtmp://h/live&a=1/k$(touch /tmp/x)|44100|60|0|8"},
      {"second RTMP", SP_RTMP_SUB1,
       [](LastMemRecord &r) { r.audio_sample_rate = 4, r.sub1_frame_rate = 99; },
       R"({"sub1_rtmplink":"rtmp://h/app","sub1_rtmpstrmkey":"s"})",
       "rtmp_sub1|rtmp://h/app/s|8000|30|1|9"},
      {"RTMP link taken for an option", SP_RTMP_MAIN, nullptr,
       R"({"rtmplink":"-o/tmp/x","rtmpstrmkey":"k"})", nullptr},
      {"FreeD to an address", SP_FREED, nullptr,
       R"({"trackingdataoutput":"1","trackingdataipaddr":"198.18.0.9","trackingdataport":"40000"})",
       "freed_receive|-t|1|-i|198.18.0.9|-p|40000"},
      {"FreeD off the network", SP_FREED, nullptr,
       R"({"trackingdataoutput":"0","trackingdataipaddr":"x"})", "freed_receive|-t|0"},
      {"FreeD option-like port", SP_FREED, nullptr,
       R"({"trackingdataoutput":"1","trackingdataipaddr":"a","trackingdataport":"-x"})", nullptr},
      {"UPnP", SP_UPNP, nullptr, nullptr, "miniupnpd|-f|/etc/miniupnpd/miniupnpd.conf|-i|eth0"},
      {"unparsable settings", SP_SRT_MAIN, nullptr, "{\"SRTPort\":", nullptr},
  };
  for (const auto &c : cases) {
    LastMemRecord lm = Defaults();
    if (c.edit != nullptr) c.edit(lm);
    StreamArgv a;
    int rc = Stream_BuildArgv(c.program, lm, c.document, &a);
    // For refused programs only the return code is checked; the vector is not inspected.
    if (c.argv == nullptr) {
      EXPECT_EQ(rc, 0) << c.name;
      continue;
    }
    ASSERT_EQ(rc, 1) << c.name;
    EXPECT_EQ(Joined(a), c.argv) << c.name;
  }
}

// Unknown frame-rate codes (0 and 99 here) give 60 for the main stream and 30 for the second.
// Sample-rate codes 2 and 3 both give 16000, and 5 gives 48000 like 0. RtmpTarget removes the
// backslash before each '&' and joins link and key with a single slash, dropping only one trailing
// slash of the link.
TEST(StreamArgv, RtmpTextsAndTarget) {
  struct Rate {
    uint8_t code;
    const char *main, *sub1;
  } rates[] = {{16, "60", "60"},      {2, "59.94", "59.94"}, {3, "50", "50"}, {17, "30", "30"},
               {5, "29.97", "29.97"}, {6, "25", "25"},       {0, "60", "30"}, {99, "60", "30"}};
  for (const auto &r : rates) {
    EXPECT_STREQ(Stream_FrameRateText(r.code, true), r.main) << int(r.code);
    EXPECT_STREQ(Stream_FrameRateText(r.code, false), r.sub1) << int(r.code);
  }
  const char *samples[] = {"48000", "44100", "16000", "16000", "8000", "48000"};
  for (uint8_t code = 0; code < 6; ++code) {
    EXPECT_STREQ(Stream_SampleRateText(code), samples[code]) << int(code);
  }
  struct Target {
    const char *link, *key, *target;
  } targets[] = {
      {"rtmp://h/live/", "k", "rtmp://h/live/k"},
      {"rtmp://h/live//", "k", "rtmp://h/live//k"},  // one slash dropped
      {"rtmp://h/a\\&b\\&c", "k", "rtmp://h/a&b&c/k"},
      {"", "k", "/k"},
  };
  for (const auto &t : targets) {
    char out[256];
    ASSERT_EQ(Stream_RtmpTarget(t.link, t.key, out, sizeof out), 1) << t.link;
    EXPECT_STREQ(out, t.target) << t.link;
  }
}

}  // namespace

namespace {

TEST(StreamOverlay, MenuOperationsFromTheSettings) {
  std::string text(300, ' ');
  // The letters cycle A to Z, so a split at the wrong offset changes the compared halves.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
  const std::string doc = "{\"overlaytlselindex\":\"2\",\"overlaytltext\":\"" + text +
                          "\",\"overlaytrselindex\":\"1\",\"overlaytrtext\":\"ignored\"}";
  OverlayOp ops[6];
  ASSERT_EQ(Stream_OverlayOps(doc.c_str(), ops), 4);
  EXPECT_EQ(ops[0].code, '5');
  EXPECT_EQ(ops[0].length, 1);
  EXPECT_EQ(ops[0].payload[0], 2);
  EXPECT_EQ(ops[1].code, '6');
  // The 300-character text is cut to the 30 the overlay holds and split into halves of 15
  // characters each.
  EXPECT_EQ(std::string(ops[1].payload, ops[1].length), text.substr(0, 15));
  EXPECT_EQ(ops[2].code, '7');
  EXPECT_EQ(std::string(ops[2].payload, ops[2].length), text.substr(15, 15));
  EXPECT_EQ(ops[3].code, '8');
  // Mode 1 on the right side emits only its mode operation, so its text is never sent.
  EXPECT_EQ(ops[3].payload[0], 1);

  // A short right text in user mode: the second half is empty (zeros).
  ASSERT_EQ(Stream_OverlayOps(R"({"overlaytlselindex":"0","overlaytrselindex":"2",
                                  "overlaytrtext":"Cam 1"})",
                              ops),
            4);
  // Left mode 0 emits only its mode operation, so the right side's operations start at index 1.
  EXPECT_EQ(ops[0].code, '5');
  EXPECT_EQ(ops[1].code, '8');
  EXPECT_EQ(ops[2].code, '9');
  EXPECT_EQ(std::string(ops[2].payload), "Cam 1");
  EXPECT_EQ(ops[3].code, ':');
  // The zeros come from the zero-filled padding buffer behind the 5-character text.
  EXPECT_EQ(std::string(ops[3].payload, 15), std::string(15, '\0'));
}

}  // namespace
