/*
 * Sets up the AI tests: the four AI segment pointers point at the fixture's own records, the
 * error-code files get a private directory under the settings root, and the AI queue is emptied.
 * TearDown detaches the pointers before the base fixture ends, so no later test reaches freed
 * records.
 */
#include "ai_fixture.h"

#include <stdlib.h>
#include <sys/msg.h>

#include <string>

#include "board/errcode.h"
#include "runtime/msgq.h"

void AiFixture::SetUp() {
  SettingsFixture::SetUp();
  ErrCode_SetDir((root_ + "/errcode").c_str());
  ErrCodeFile_init();
  g_pAI_Info = &info_;
  g_pAI_LastMem = &ai_;
  g_pAI_TrackSet = &ts_;
  g_pAI_TrackCali = &cali_;
  g_bAI_LastMem_Avail.store(0);
  g_bAI_LastMemBak_Avail.store(0);
  // Clears the preset reader and saver, so presets read as zero and no saver runs.
  AiCfg_SetPresetAccess(nullptr, nullptr);
  OrvaneMsgCreate(MSGKEY_AI);
  OrvaneMsgClear(MSGKEY_AI);
  live_.pict_mirror = 3;
  live_.pict_flip = 3;
}

void AiFixture::TearDown() {
  g_pAI_Info = nullptr;
  g_pAI_LastMem = nullptr;
  g_pAI_TrackSet = nullptr;
  g_pAI_TrackCali = nullptr;
  ErrCode_SetDir(nullptr);
  SettingsFixture::TearDown();
}

// Drains without blocking until the queue reports no message.
std::vector<AiCmdMsg> AiFixture::TakeAiCommands() {
  std::vector<AiCmdMsg> out;
  AiCmdMsg m;
  while (OrvaneMsgGet_NonBlocking(MSGKEY_AI, MSGTYPE_AI_CMD, &m, sizeof m) == 1) out.push_back(m);
  return out;
}

AiLastMemRecord MakeAiRecord(uint8_t seed) {
  // Starts from the defaults. Seed 1, for example, gives speed[0] = 1 and gesture = 2, and
  // stamping makes the checksum valid.
  AiLastMemRecord r = g_tsAI_LastMem_Default;
  r.speed[0] = seed;
  r.gesture = static_cast<uint8_t>(seed + 1);
  r.zone_everywhere = AiBox{seed, 2, 300, 400};
  r.lost_ptz[1] = AiPtz{static_cast<int16_t>(seed * 10), -5, 1000};
  vAICfg_Stamp(&r);
  return r;
}
