// camctl, the control process.
#include "startup.h"

int main() {
  return CamctlMain();
}
