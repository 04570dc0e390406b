// visca_netd: the camera's VISCA-over-IP server, started by camctl.
#include "netd.h"

int main() {
  return NetdMain();
}
