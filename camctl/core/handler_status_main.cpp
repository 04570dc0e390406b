// Prints HANDLERS.md: every handler entry point of the function table, the FuncIds and mode
// columns it serves, and whether it is built.
#include <stdio.h>

#include "handler_status.h"

int main() {
  fputs(HandlerStatusMarkdown().c_str(), stdout);
  return 0;
}
