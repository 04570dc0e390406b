// The network part of camctl's start-up, and the start-up routines it uses.
#pragma once

#include <stdint.h>

// Chooses the MAC address from EEPROM item 25 and the MAC file, repairing whichever is wrong.
// The operations table lets tests script the EEPROM, the file and the programs.
struct MacInitOps {
  void *ctx;
  int (*eeprom_read)(void *ctx, uint8_t mac[6]);         // 1 when the item read is good
  int (*eeprom_write)(void *ctx, const uint8_t mac[6]);  // 1 on success
  int (*file_read)(void *ctx, uint8_t mac[6]);           // 1 six bytes read, 0 no file
  int (*file_write)(void *ctx, const uint8_t mac[6]);    // 1 on success
  void (*file_remove)(void *ctx);
  int (*run)(void *ctx, const char *const argv[]);  // fw_setenv and ifconfig, bounded
};
void MAC_Address_Choose(const MacInitOps &ops, uint8_t mac[6]);
// The factory default MAC (a build setting), used when neither EEPROM nor file holds one.
extern const uint8_t NET_FACTORY_MAC[6];
// The camera's MAC start-up: the choice above, then the record (and its comparison copy).
void MAC_Address_Init();

// Host name from the model name (sethostname in this UTS namespace) and the model name copied
// into the system record; the DHCP client sends the same host name.
void vCreateHostName();
// Model name of identity item 2, or the default model name when it is unreadable or empty.
void FunTbl_ModelName_Get(uint8_t name[12]);

// The address start-up: DHCP mode writes the default set into the record (the monitor sets the
// interface up); static mode brings eth0 up and applies the user's values.
void Net_StartupAddress();
// Starts the "DHCP_Monitor" thread. 0 on success.
int Net_StartDhcpMonitor();

constexpr const char *NET_MAC_FILE = "/setting_A/MAC_Addr.bin";
