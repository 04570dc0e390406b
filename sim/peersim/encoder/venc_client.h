// Test-side client of the encoder stand-in's control socket.
#pragma once

#include <stddef.h>

// Sends one command line and reads the reply line (without newline) into reply.
// Returns 0, or -1 when the stand-in could not be reached or did not answer in timeout_ms.
int VencControl(const char *sock_path, const char *command, char *reply, size_t cap,
                int timeout_ms);
