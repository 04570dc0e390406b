// Control commands of the encoder stand-in, as tests send them:
//   frame [ch]          produce one frame now        -> "ok seq=N slot=S lap=L"
//   overrun [ch]        one frame, then a lap over it -> "ok seq=N slot=S lap=L"
//   ack hold|on         withhold / release start acknowledgements
//   stopack hold|on     withhold / release stop acknowledgements
//   iframeack hold|on   never acknowledge I-frame requests / acknowledge them again
//   badslot             next notification names a slot outside the buffer
//   badlen [bytes]      next notification carries this length
//   badaddr on|off      acknowledge with an address outside the frame memory
//   interval MS         automatic frames every MS milliseconds (0: only on request)
//   picture pattern|scene  the test pattern or the rendered view of the simulated camera
//   stats [ch]          "ok started=0|1 starts=N stops=N notified=N seq=N held_start=N held_stop=N"
#pragma once

#include <stddef.h>

#include "venc_state.h"

void VencCommand(VencState *st, const char *line, char *reply, size_t cap);
