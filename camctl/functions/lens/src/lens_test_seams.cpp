// Test seam of the lens handlers: the PTZ-assist watch forgets the last move. Built into a library
// that only tests link.
#include "lens/lens.h"

extern bool g_lens_was_moving;

void Lens_ResetPtzAssistForTest() {
  g_lens_was_moving = false;
}
