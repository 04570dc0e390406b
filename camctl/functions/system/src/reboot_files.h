// Small marker files on flash, written and read without following symbolic links.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Replaces path with exactly length bytes: a temporary file beside it, flushed, renamed over
// the target, then the directory flushed. 0 on success, -1 on failure (errno kept).
int MarkerFile_Write(const char *path, const void *data, size_t length);

// Reads up to capacity bytes. Returns the bytes read, -1 when the file cannot be opened
// (errno ENOENT: there is none), -2 when it cannot be read. *file_size (optional) receives the
// size of the file.
ssize_t MarkerFile_Read(const char *path, void *buffer, size_t capacity, off_t *file_size);

// True when path names something (a file, or a link, which is never followed).
bool MarkerFile_Exists(const char *path);

// Removes the entry itself (a link is removed, never its target). 0, or -1 when it could not
// be removed (a missing file counts as removed).
int MarkerFile_Remove(const char *path);
