// The reset button: about 3 s held (six consecutive pressed readings at 500 ms) asks for a
// factory reset, once per press.
#include "system/polling.h"

bool ResetButton_Sample(ResetButtonState *state, int reading) {
  const bool pressed = reading == RESET_BUTTON_PRESSED;
  if (pressed && state->previous == RESET_BUTTON_PRESSED) {
    if (state->count < UINT8_MAX) ++state->count;  // held: never wraps back to 6
  } else {
    state->count = 1;
  }
  state->previous = reading;
  return pressed && state->count == RESET_BUTTON_HOLD_COUNT;
}
