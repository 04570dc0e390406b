// The launcher as the camera's boot loader (--eth0 boot), without camctl: eth0 down and
// unaddressed with the camera's MAC, a fresh EEPROM carrying that MAC, the boot-loader variable
// "ethaddr" taking over at the next boot.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "network_camera.h"

namespace {

using namespace net_test;

std::vector<uint8_t> EepromMacItem(const camsim::Sandbox &sb) {
  std::ifstream chip(sb.FlashPath("eeprom/eeprom.bin"), std::ios::binary);
  chip.seekg(256);
  std::vector<uint8_t> item(7);
  chip.read(reinterpret_cast<char *>(item.data()), 7);
  return item;
}

TEST(BootLoaderNetworkTest, Eth0LeftDownWithTheCamerasMac) {
  camsim::Sandbox sb;
  camsim::SandboxOptions o;
  o.programs = {"sh:sleep 600"};
  o.extra_args = {"--eth0", "boot", "--mac", "02:aa:bb:cc:dd:0e"};
  o.power_cut_boots_again = false;
  std::string err;
  ASSERT_TRUE(sb.Start(o, &err)) << err;
  EXPECT_EQ(Eth0Mac(sb), "02-aa-bb-cc-dd-0e");
  EXPECT_EQ(Eth0Cidr(sb), "");
  EXPECT_EQ(Inside(sb, {"cat", "/sys/class/net/eth0/operstate"}), "down");
  EXPECT_EQ(EepromMacItem(sb),
            (std::vector<uint8_t>{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x0e, 0xe2}));  // sums to 0

  // The boot loader's variable wins from the next boot on; the EEPROM is not touched again.
  ASSERT_EQ(sb.Run({"/etc/fw_setenv", "ethaddr", "02:11:22:33:44:55"}).status, 0);
  ASSERT_TRUE(sb.PowerCut());
  ASSERT_TRUE(sb.PowerOn());
  EXPECT_EQ(Eth0Mac(sb), "02-11-22-33-44-55");
  EXPECT_EQ(EepromMacItem(sb)[0], 0x02);
  EXPECT_EQ(EepromMacItem(sb)[1], 0xaa);
}

}  // namespace
