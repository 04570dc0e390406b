// uvcflasher on Linux: the command line over SG_IO, uvcvideo, sysfs and usbdevfs.
#include <unistd.h>

#include <cstdio>

#include "../core/stdfiles.h"
#include "../linux/linux_host.h"
#include "cli.h"

int main(int argc, char **argv) {
  uvcf::lnx::LinuxHost host;
  uvcf::lnx::SteadyClock clock;
  uvcf::StdFileSystem files;
  uvcf::cli::Backend b{&host, &clock, &files, isatty(fileno(stderr)) != 0, true};
  return uvcf::cli::RunCli(argc, argv, b, stdout, stderr);
}
