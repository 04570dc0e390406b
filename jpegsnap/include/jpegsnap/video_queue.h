// The video encoder service's frame queues and frame buffer, as jpegsnap and the encoder
// stand-in both see them. Everything here crosses a process boundary.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One queue per source channel of the encoder.
struct VideoChannelKey {
  uint8_t channel;
  uint32_t key;
};
constexpr VideoChannelKey kVideoChannelKeys[] = {
    {0, 0x9527}, {1, 0x5487}, {2, 0x6833}, {3, 0x7944}, {4, 0x8055},
};
constexpr int kVideoChannelCount = 5;
static_assert(sizeof(kVideoChannelKeys) / sizeof(kVideoChannelKeys[0]) == kVideoChannelCount);

// The queue key of a source channel, or 0 for a channel the encoder does not have.
constexpr uint32_t VideoQueueKey(int channel) {
  for (const VideoChannelKey &k : kVideoChannelKeys) {
    if (k.channel == channel) return k.key;
  }
  return 0;
}

// Payload of a message on a channel queue (the native long message type comes before it).
#pragma pack(push, 1)
struct VideoQueueRecord {
  uint32_t slot;          // 0: frame notification, slot index of the frame
  uint32_t lap;           // 4: frame notification, producer lap when it wrote that slot
  uint8_t reserved8[4];   // 8
  uint64_t phys_addr;     // 12: start acknowledgement, physical address of the frame buffer
  uint8_t channel;        // 20: source channel
  uint8_t channel_tag;    // 21: channel tag
  uint8_t reserved22[2];  // 22
  uint32_t jpeg_len;      // 24: frame notification, JPEG length in bytes
  uint32_t command;       // 28: request from jpegsnap
  uint8_t reserved32[156];
};
#pragma pack(pop)
static_assert(sizeof(VideoQueueRecord) == 188);
static_assert(offsetof(VideoQueueRecord, slot) == 0);
static_assert(offsetof(VideoQueueRecord, lap) == 4);
static_assert(offsetof(VideoQueueRecord, phys_addr) == 12);
static_assert(offsetof(VideoQueueRecord, channel) == 20);
static_assert(offsetof(VideoQueueRecord, channel_tag) == 21);
static_assert(offsetof(VideoQueueRecord, jpeg_len) == 24);
static_assert(offsetof(VideoQueueRecord, command) == 28);

struct VideoQueueMsg {
  long type;
  VideoQueueRecord body;
};

constexpr uint32_t VIDEO_CMD_START = 3;   // start delivering frames
constexpr uint32_t VIDEO_CMD_STOP = 2;    // stop delivering frames
constexpr uint32_t VIDEO_CMD_IFRAME = 4;  // encode the next frame as an I-frame (from camctl)

constexpr long VIDEO_MSGTYPE_REQUEST = 1;  // requests to the encoder
constexpr long VIDEO_KIND_FRAME = 2;       // frame notification
constexpr long VIDEO_KIND_ACK = 3;         // acknowledgement of a request

// Type of a message from the encoder to the reader of one channel.
constexpr long VideoMsgType(uint8_t channel_tag, uint8_t channel, long kind) {
  return static_cast<long>(channel_tag) * 65536 + static_cast<long>(channel) * 256 + kind;
}

// The shared frame buffer: eight slots, then the producer's status block.
constexpr uint32_t VIDEO_BUF_SIZE = 0x499000;
constexpr uint32_t VIDEO_SLOT_SIZE = 0x93000;
constexpr uint32_t VIDEO_SLOT_COUNT = 8;
constexpr uint32_t VIDEO_STATUS_OFFSET = 0x498000;
static_assert(VIDEO_SLOT_COUNT * VIDEO_SLOT_SIZE <= VIDEO_STATUS_OFFSET);

// The producer's status block (ipc_current_info) at VIDEO_STATUS_OFFSET.
// The producer stores the slot and lap it is about to write before it writes the slot.
#pragma pack(push, 1)
struct VideoStatusBlock {
  uint32_t word0;
  uint32_t cur_slot;  // 4: slot being written now
  uint32_t word8;
  uint32_t cur_lap;  // 12: current lap count
};
#pragma pack(pop)
static_assert(sizeof(VideoStatusBlock) == 16);
static_assert(offsetof(VideoStatusBlock, cur_slot) == 4);
static_assert(offsetof(VideoStatusBlock, cur_lap) == 12);
static_assert(VIDEO_STATUS_OFFSET + sizeof(VideoStatusBlock) <= VIDEO_BUF_SIZE);
