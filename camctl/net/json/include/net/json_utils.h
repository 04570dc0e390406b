// Small utilities of the settings-file access layer: file checks, a program runner, text
// helpers and a one-off attachment of a System V segment.
#pragma once

#include <stdint.h>

#include "runtime/shm.h"

// 1 when the file at path exists / is readable / is writable, else 0.
int orvs_jexists(const char *path);
int orvs_jreadready(const char *path);
int orvs_jwriteready(const char *path);

// Runs argv (no shell; argv[0] looked up on PATH) with a bound of ORVS_SYSCMD_TIMEOUT_MS.
// 0 when it ends with status 0; 1 when it cannot run, ends non-zero, by a signal or times out.
constexpr uint32_t ORVS_SYSCMD_TIMEOUT_MS = 10000;
int orvs_syscmd(const char *const argv[]);

// 1 when text contains part.
int orvs_chkstr(const char *text, const char *part);

// Newly allocated (malloc) copy of text with every occurrence of from replaced by to, scanning
// left to right without overlap; an empty from copies the text. nullptr when text is missing or
// memory runs out. The caller frees the copy.
char *orvs_strreplace(const char *text, const char *from, const char *to);

// Attaches the segment of entry->key (see the camera's rules: exclusive create with size, else
// create-or-open, else an entry already attached). 1 with *address set, or 0.
int orvs_getshm(ShmEntry *entry, uint32_t size, void **address);
// Detaches an attached entry. 1 on success, 0 otherwise.
int orvs_freeshm(ShmEntry *entry);
// Copies the 768-byte last-memory segment into out. 0, or 255 when it cannot be attached.
int orvs_getlastmm(uint8_t *out);
