/*
 * Maps the argument to a mode; a null or unknown argument picks dms.
 */
#include "snap_mode.h"

#include <string.h>

const SnapMode &SnapModeFromArg(const char *arg) {
  if (arg != nullptr && strcmp(arg, "wide") == 0) return kSnapModeWide;
  return kSnapModeDms;
}
