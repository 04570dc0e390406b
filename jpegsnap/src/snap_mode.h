// The two snapshot modes, chosen by jpegsnap's single argument.
#pragma once

#include <stdint.h>

struct SnapMode {
  uint8_t channel;           // source channel of the encoder
  uint8_t channel_tag;       // channel tag in the message types
  const char *name;          // picture name
  const char *file[2];       // pictures, A and B
  const char *flag[2];       // flag files that name the complete picture, A and B
  const char *link;          // the current picture
  const char *file_link[2];  // one link per picture, A and B
};

constexpr SnapMode kSnapModeWide = {
    3,
    0x10,
    "Panoramic",
    {"/tmp/Panoramic_A.jpg", "/tmp/Panoramic_B.jpg"},
    {"/var/www/en_Panoramic_A", "/var/www/en_Panoramic_B"},
    "/var/www/Panoramic.jpg",
    {"/var/www/Panoramic_A.jpg", "/var/www/Panoramic_B.jpg"},
};

constexpr SnapMode kSnapModeDms = {
    2,
    0x0F,
    "dms",
    {"/tmp/dms_A.jpg", "/tmp/dms_B.jpg"},
    {"/var/www/en_dms_A", "/var/www/en_dms_B"},
    "/var/www/dms.jpg",
    {"/var/www/dms_A.jpg", "/var/www/dms_B.jpg"},
};

// "wide" selects the panoramic channel; any other word the dms channel.
const SnapMode &SnapModeFromArg(const char *arg);
