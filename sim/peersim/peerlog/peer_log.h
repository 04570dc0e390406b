// Records of a stand-in: one text line per thing it was told, each with the monotonic time
// (milliseconds, CLOCK_MONOTONIC, the clock every process of the sandbox shares) at which it
// arrived. The stand-in's control socket hands them to tests ("records FROM").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct PeerRecord {
  uint64_t at_ms;
  std::string text;
};

class PeerLog {
 public:
  // Adds a record stamped now; returns its stamp.
  uint64_t Add(const std::string &text);
  size_t size() const { return records_.size(); }
  // "ok N" then the records from index on, one per line as "<at_ms> <text>".
  std::string Dump(size_t from) const;

 private:
  std::vector<PeerRecord> records_;
};

uint64_t PeerNowMs();

// Hex of bytes, separated by blanks ("01 0A FF").
std::string PeerHex(const uint8_t *bytes, size_t n);

// Listening Unix stream socket at path (an old one is removed); -1 on failure.
int PeerControlListen(const char *path);
// Serves one connection of the listening socket: reads one line (bounded wait), writes what
// handle returns and closes.
template <typename Handle>
void PeerControlServe(int listen_fd, Handle handle);

// Implementation detail of PeerControlServe.
int PeerControlAccept(int listen_fd, std::string *line);
void PeerControlAnswer(int fd, const std::string &reply);

template <typename Handle>
void PeerControlServe(int listen_fd, Handle handle) {
  std::string line;
  const int fd = PeerControlAccept(listen_fd, &line);
  if (fd < 0) return;
  PeerControlAnswer(fd, handle(line));
}
