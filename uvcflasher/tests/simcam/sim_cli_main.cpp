// uvcflasher_simcli: the command line of uvcflasher over the simulated camera instead of the
// Linux devices. Built only with the tests, for the end-to-end test of the command line.
//   uvcflasher_simcli --sim-start rom|updater|uboot|video --sim-report FILE <command> ...
// The camera expects the usb_updater.bin and u-boot.bin of the current directory; the report
// lists what it holds afterwards: every loaded image (address, length, MD5), the boot-loader
// commands and the protocol violations seen.
#include <nettle/md5.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../cli/cli.h"
#include "../../core/stdfiles.h"
#include "sim_camera.h"

namespace {

std::vector<uint8_t> ReadAll(const char *path) {
  std::vector<uint8_t> v;
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return v;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

void WriteReport(const char *path, const uvcf::sim::SimCamera &cam) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) return;
  fprintf(f, "stage %d\n", static_cast<int>(cam.stage()));
  for (const auto &[addr, image] : cam.memory) {
    uint8_t md5[16];
    struct md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, image.size(), image.data());
    md5_digest(&ctx, 16, md5);
    fprintf(f, "image %08x %zu ", addr, image.size());
    for (uint8_t b : md5) fprintf(f, "%02x", b);
    fputc('\n', f);
  }
  for (const std::string &c : cam.commands) fprintf(f, "command %s\n", c.c_str());
  for (const std::string &e : cam.errors) fprintf(f, "error %s\n", e.c_str());
  fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  std::string start = "rom";
  const char *report = nullptr;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--sim-", 6) == 0; i += 2) {
    if (strcmp(argv[i], "--sim-start") == 0) start = argv[i + 1];
    if (strcmp(argv[i], "--sim-report") == 0) report = argv[i + 1];
  }
  uvcf::sim::VirtualClock clock;
  uvcf::sim::SimCamera cam(clock);
  cam.updater_image = ReadAll("usb_updater.bin");
  cam.uboot_image = ReadAll("u-boot.bin");
  if (start == "video") {
    cam.StartInVideoMode();
    cam.xu_answers = {-1, 0};
  } else {
    cam.StartInDownloadMode(start == "uboot"     ? uvcf::kStateUboot
                            : start == "updater" ? uvcf::kStateUpdater
                                                 : uvcf::kStateRom);
  }
  cam.flag_reply = {28, 3};
  for (const char *c = "Set UFU Firmware Update OK"; *c; ++c)
    cam.flag_reply.push_back(static_cast<uint8_t>(*c));
  uvcf::StdFileSystem files;
  uvcf::cli::Backend b{&cam, &clock, &files, false, true};
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int k = i; k < argc; ++k) args.push_back(argv[k]);
  int rc = uvcf::cli::RunCli(static_cast<int>(args.size()), args.data(), b, stdout, stderr);
  if (report != nullptr) WriteReport(report, cam);
  return rc;
}
