// Safe replacement of the files the camera writes for the web server, the stream programs and
// the web service: the new content goes into a temporary file beside the target, is flushed to
// the device, takes the replaced file's mode and owner (the readers run as other users; a new
// file gets 0640), and is renamed over the target; then the directory is flushed. A reader, or
// a power cut at any moment, sees the old or the new content, never a mix or no file.
#pragma once

#include <stddef.h>
#include <sys/types.h>

constexpr mode_t NET_FILE_NEW_MODE = 0640;

// Paths given here are host paths (already resolved with NetPath_Resolve).
// Returns 0, or -1 with errno set; on failure the target is unchanged and no temporary is left.
int NetFile_Replace(const char *path, const void *data, size_t length);

// Points the symbolic link path at target by creating a link beside it and renaming it over
// path (never a moment without path). 0 or -1 with errno.
int NetFile_ReplaceSymlink(const char *path, const char *target);

// Reads at most size - 1 bytes of the file into buffer and terminates it. Returns the number of
// bytes read, or -1 when the file cannot be opened or read. *file_length (optional) receives the
// file's whole length.
long NetFile_Read(const char *path, char *buffer, size_t size, long *file_length = nullptr);

// Steps of a replacement, reported to a test hook (a test kills the writer at each of them).
enum NetFileStep : int {
  NET_STEP_TEMP_CREATED = 1,
  NET_STEP_WRITTEN,
  NET_STEP_FLUSHED,
  NET_STEP_RENAMED,
  NET_STEP_DIR_FLUSHED,
};
using NetFileStepHook = void (*)(NetFileStep step, const char *path);
void NetFile_SetStepHookForTest(NetFileStepHook hook);
