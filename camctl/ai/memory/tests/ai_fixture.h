// The settings area of SettingsFixture plus the four AI records in memory, a private error-code
// directory and the AI command queue.
#pragma once

#include <vector>

#include "ai/ai_memory.h"
#include "settings_fixture.h"

class AiFixture : public SettingsFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // AI commands waiting on the AI queue, oldest first (drains it).
  std::vector<AiCmdMsg> TakeAiCommands();

  AiInfoRecord info_{};
  AiLastMemRecord ai_{};
  AiTrackSetRecord ts_{};
  AiTrackCaliRecord cali_{};
};

// A stamped AI record whose fields differ with seed.
AiLastMemRecord MakeAiRecord(uint8_t seed);
