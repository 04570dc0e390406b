// The outside-world operations of the stream control (replaceable by tests), shared by its files.
#pragma once

#include <stdint.h>

void Stream_SleepMs(uint32_t ms);
int Stream_FileExists(const char *path);
void Stream_RemoveFile(const char *path);
