// Prints camctl's DHCP status classification as the camera's web utilities see it; run inside
// a camera sandbox.
#include <stdio.h>

#include "net/net_record.h"

int main() {
  printf("%d\n", orvs_getdhcpstatus());
  return 0;
}
