// The streaming programs of a camera in a sandbox, driven over VISCA and by the web settings
// document: each program's arguments as the stand-ins recorded them, stop-all, FreeD with its
// settings copies, the RTSP port; and the web service's files checked by nginx -t.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "runtime/web_request.h"
#include "stream_camera.h"

namespace {

using namespace stream_test;

// Settings in the web document and in last-memory bytes decide each program's arguments. Values
// carrying shell syntax must reach the programs as literal text.
TEST_F(StreamCameraTest, SettingsDriveTheProgramsAndStopAllEndsThem) {
  WriteInside("/var/www/ini.json",
              R"J({"enableSRT":"1","SRTconnectmode":"Caller","SRTDesIPAddr":"198.18.0.5",
                   "SRTPort":"9000","SRTLatency":"120","SRTEncryptStatus":"AES-256",
                   "enablertmp":"1","rtmplink":"rtmp://h/live\\&a=1/","rtmpstrmkey":"k$(touch /tmp/x)",
                   "enablempeg2ts":"1","mpeg2tsaddr":"1.2.3.4;touch /tmp/y","mpeg2tsport":"5000",
                   "sub1_enableSRT":"1","sub1_SRTconnectmode":"Caller","sub1_SRTPort":"9001",
                   "enabletrackingdata":"0","trackingdataoutput":"1",
                   "trackingdataipaddr":"198.18.0.9","trackingdataport":"40000"})J");
  ASSERT_TRUE(sb_.ShmWrite(SHMKEY_LAST_MEMORY, 304, {1}));   // 44100 Hz
  ASSERT_TRUE(sb_.ShmWrite(SHMKEY_LAST_MEMORY, 347, {99}));  // a frame-rate code outside the list

  EXPECT_EQ(Command("81 01 7C 0F 02 FF"), "90 41 FF / 90 51 FF");
  EXPECT_EQ(LastCall("rtsp_h264_main"), "-c 1 8557");
  EXPECT_EQ(LastCall("rtsp_h264_sub1"), "-c 2 8556");
  EXPECT_EQ(LastCall("rtsp_h264_pano"), "-c 3 8553");
  // AES-256 becomes a 32-byte key length.
  EXPECT_EQ(LastCall("srt_main"), "6 srt://198.18.0.5:9000?latency=120?pbkeylen=32");
  EXPECT_EQ(LastCall("srt_sub1"), "<none>");  // a caller without destination
  // The JSON escape leaves a backslash before the &, which the program never receives. The stream
  // key follows the link's trailing slash with nothing between them.
  EXPECT_EQ(LastCall("rtmp_main"), "rtmp://h/live&a=1/k$(touch /tmp/x) 44100 60 0 8");
  EXPECT_EQ(LastCall("orvane_ts_h264_main"), "11 -i=1.2.3.4;touch /tmp/y -p=5000");
  // Neither file exists, so the $(...) text and the text after ";" were never run by a shell.
  EXPECT_NE(access(sb_.HostPath("/tmp/x").c_str(), F_OK), 0);
  EXPECT_NE(access(sb_.HostPath("/tmp/y").c_str(), F_OK), 0);
  // Running programs are not started twice.
  EXPECT_EQ(Command("81 01 7C 0F 02 FF"), "90 41 FF / 90 51 FF");
  EXPECT_EQ(sb_.StandinCalls("rtsp_h264_main").size(), 1u);

  // Stop-all must remove this state file as well as ending the programs.
  WriteInside("/tmp/tcmsrtmp.bin", "state");
  EXPECT_EQ(Command("81 01 7C 0F 03 FF"), "90 41 FF / 90 51 FF");
  for (const char *p : kPrograms) EXPECT_FALSE(Running(p)) << p;
  EXPECT_NE(access(sb_.HostPath("/tmp/tcmsrtmp.bin").c_str(), F_OK), 0);
  EXPECT_EQ(Command("81 01 7C 0F 04 FF"), "90 61 41 FF");

  // FreeD on: the document says so, both settings copies equal it, the receiver runs.
  EXPECT_EQ(Command("81 01 06 1F 10 02 FF"), "90 41 FF / 90 51 FF");
  const std::string doc = ReadAll(sb_.HostPath("/var/www/ini.json"));
  // The rewritten document puts a tab after each key's colon, so this match depends on that
  // layout.
  EXPECT_NE(doc.find("\"enabletrackingdata\":\t\"1\""), std::string::npos) << doc;
  EXPECT_EQ(ReadAll(sb_.HostPath("/setting_A/INI.JSN")), doc);
  EXPECT_EQ(ReadAll(sb_.HostPath("/setting_B/INI.JSN")), doc);
  EXPECT_EQ(LastCall("freed_receive"), "-t 1 -i 198.18.0.9 -p 40000");
  EXPECT_TRUE(Running("freed_receive"));
  std::vector<uint8_t> freed;
  // System byte 38 follows the last FreeD parameter: 2 after on, 3 after off.
  ASSERT_TRUE(sb_.ShmRead(SHMKEY_SYSTEM, 38, 1, &freed));
  EXPECT_EQ(freed[0], 2);
  EXPECT_EQ(Command("81 01 06 1F 10 03 FF"), "90 41 FF / 90 51 FF");
  EXPECT_FALSE(Running("freed_receive"));
  ASSERT_TRUE(sb_.ShmRead(SHMKEY_SYSTEM, 38, 1, &freed));
  EXPECT_EQ(freed[0], 3);
}

TEST_F(StreamCameraTest, RtspPortChangeRestartsTheStreams) {
  EXPECT_EQ(Command("81 01 7C 0F 02 FF"), "90 41 FF / 90 51 FF");
  EXPECT_EQ(LastCall("rtsp_h264_main"), "-c 1 8557");
  // Main and second on the same port: refused, nothing changes.
  EXPECT_EQ(Command("81 01 7C 2D 21 6C 21 6C 00 00 FF"), "90 61 41 FF");
  EXPECT_EQ(Command("81 01 7C 2D 23 28 00 00 00 00 FF"), "90 41 FF / 90 51 FF");
  EXPECT_TRUE(sb_.WaitForStandinCall("rtsp_h264_main", "-c 1 9000", kRestartMs))
      << sb_.ReadLog("camctl");
  EXPECT_TRUE(Running("rtsp_h264_main"));
  std::vector<uint8_t> port;
  // Stored little-endian: 9000 = 0x2328 gives the bytes 28 23 at offsets 385 and 386.
  ASSERT_TRUE(sb_.ShmRead(SHMKEY_LAST_MEMORY, 385, 2, &port));
  EXPECT_EQ(port, (std::vector<uint8_t>{0x28, 0x23}));
}

TEST_F(StreamCameraTest, ForceIFrameAsksTheEncoderOfEachStream) {
  // 03 is refused; 07 asks all three encoders in order; 02 repeats only the 0x1101 call.
  EXPECT_EQ(Command("81 01 CA 03 FF"), "90 61 41 FF");
  EXPECT_EQ(Command("81 01 CA 07 FF"), "90 41 FF / 90 51 FF");
  EXPECT_EQ(sb_.StandinCalls("venc_sim"),
            (std::vector<std::string>{"0x9527 0x1100 4", "0x5487 0x1101 4", "0x8055 0x1104 4"}));
  EXPECT_EQ(Command("81 01 CA 02 FF"), "90 41 FF / 90 51 FF");
  EXPECT_EQ(sb_.StandinCalls("venc_sim").back(), "0x5487 0x1101 4");
}

TEST_F(StreamCameraTest, AudioDelayStoredEncoderSwitchRefused) {
  // The three nibbles form the delay: 01 0F 04 is 0x1F4 = 500, stored after byte 305 as four
  // little-endian bytes F4 01 00 00. 0x1F5 = 501 and 00 00 00 are refused.
  EXPECT_EQ(Command("81 01 04 6A 00 00 00 FF"), "90 61 41 FF");
  EXPECT_EQ(Command("81 01 04 6A 01 0F 05 FF"), "90 61 41 FF");
  EXPECT_EQ(Command("81 01 04 6A 01 0F 04 FF"), "90 41 FF / 90 51 FF");
  std::vector<uint8_t> delay;
  ASSERT_TRUE(sb_.ShmRead(SHMKEY_LAST_MEMORY, 305, 5, &delay));
  EXPECT_EQ(std::vector<uint8_t>(delay.begin() + 1, delay.end()),
            (std::vector<uint8_t>{0xF4, 0x01, 0x00, 0x00}));
  // The parameter of 6F lands in byte 305, here 2.
  EXPECT_EQ(Command("81 01 04 6F 02 FF"), "90 41 FF / 90 51 FF");
  ASSERT_TRUE(sb_.ShmRead(SHMKEY_LAST_MEMORY, 305, 1, &delay));
  EXPECT_EQ(delay[0], 2);
  EXPECT_EQ(Command("81 01 7C 4B 00 FF"), "90 61 41 FF");
}

TEST_F(StreamCameraTest, WebFilesFromTheSettingsPassNginxTest) {
  // The web service wrote the files of its default settings at boot.
  ASSERT_TRUE(sb_.WaitForStandinCall("services", "nginx-t 0", cam_test::kBootMs))
      << sb_.ReadLog("services");
  // An out-of-range address and a referer name that would close a block in nginx.conf, among valid
  // entries.
  WriteInside("/var/www/ini.json",
              R"({"user":{"user1":"admin","user2":"op"},"passwd":{"passwd1":"pw","passwd2":"x"},
                  "authority":{"authority1":"0","authority2":"2"},
                  "iplimit1":"192.168.1.77,30,deny","iplimit2":"10.20.30.40,12,allow",
                  "iplimit3":"999.1.1.1,32,deny","iplimitpolicy":"deny",
                  "referername1":"cam.local","refererport1":"80","referername2":"x; }",
                  "refererport2":"80","httpport":"80"})");
  // The request goes out as the raw bytes of the struct on the web queue.
  WebSvcRequest req{};
  req.word0 = WEB_REQ_WORD0;
  req.word1 = WEB_REQ_WORD1;
  req.code = WEB_REQ_PRESET_PROFILE_LOADED;
  std::vector<uint8_t> payload(reinterpret_cast<uint8_t *>(&req),
                               reinterpret_cast<uint8_t *>(&req) + sizeof req);
  ASSERT_TRUE(sb_.QueueSend(MSGKEY_WEB, MSGTYPE_WEB_REQ, payload));
  // The service records the request first. The loop then waits until "nginx-t 0" is again its last
  // recorded call, after the files are regenerated.
  ASSERT_TRUE(sb_.WaitForStandinCall("services", "request 1", cam_test::kBootMs));
  auto calls = [&] { return sb_.StandinCalls("services"); };
  for (int i = 0; i < 100 && calls().back() != "nginx-t 0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(calls().back(), "nginx-t 0") << sb_.ReadLog("services");
  EXPECT_EQ(ReadAll(sb_.HostPath("/etc/nginx/htdigestAdminOnly")),
            "admin:Secure:213691206247e45f5b6872acfc7d9fc7\n");
  const std::string conf = ReadAll(sb_.HostPath("/etc/nginx/nginx.conf"));
  EXPECT_NE(conf.find("        192.168.1.76/30 1;\n        10.16.0.0/12 0;\n        default 1;\n"),
            std::string::npos)
      << conf;
  // The referer name containing "; }" is left out entirely rather than copied.
  EXPECT_EQ(conf.find("x; }"), std::string::npos);
}

}  // namespace
