// Client of a stand-in's control socket (tests and tools): sends one line and returns the whole
// answer, "" when the stand-in cannot be reached or does not answer within timeout_ms.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

std::string PeerControl(const std::string &socket_path, const std::string &line,
                        int timeout_ms = 5000);

// One record line of a "records" answer: its monotonic stamp and text.
struct PeerRecordLine {
  uint64_t at_ms;
  std::string text;
};
// The record lines of a "records" answer ("ok N" then "<at_ms> <text>" lines).
std::vector<PeerRecordLine> PeerParseRecords(const std::string &answer);
