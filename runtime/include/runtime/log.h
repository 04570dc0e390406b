// Diagnostic lines in the camera's style: "[file:line]" prefixes, yellow milestones, red
// configuration errors. Everything goes to stdout or stderr; the sandbox keeps them per process.
#pragma once

#include <stdio.h>

#define CAM_YELLOW "\033[1;33m"
#define CAM_WHITE "\033[1;37m"
#define CAM_RED "\033[0;31m"
#define CAM_RESET "\033[0m"

#define CAM_LOG(fmt, ...) \
  do { fprintf(stdout, "[%s:%d] " fmt "\n", __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); fflush(stdout); } while (0)
#define CAM_MILESTONE(fmt, ...) \
  do { fprintf(stdout, CAM_YELLOW "[%s:%d] " fmt CAM_WHITE "\n", __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); fflush(stdout); } while (0)
#define CAM_ERROR(fmt, ...) \
  do { fprintf(stderr, CAM_RED "[%s:%d] " fmt CAM_RESET "\n", __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); } while (0)
