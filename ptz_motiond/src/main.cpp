// ptz_motiond: the pan/tilt process, started by camctl.
#include "pt_cmd.h"

int main() {
  return PtMotiondMain();
}
