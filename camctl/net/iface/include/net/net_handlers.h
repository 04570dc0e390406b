// Command handlers of the network settings (function-table rows).
#pragma once

#include "runtime/cmd_record.h"

void VISCA_MAC_Write_EEPROM(CmdSlot *slot);           // 247
void FUNCT_VISCA_UVC_IP_mode(CmdSlot *slot);          // 250
void VISCA_Camera_ID_Write(CmdSlot *slot);            // 253
void FUNCT_VISCA_IP_DHCP_OnOff(CmdSlot *slot);        // 279
void FUNCT_VISCA_IP_Address_IPv4(CmdSlot *slot);      // 280
void FUNCT_VISCA_IP_Netmask(CmdSlot *slot);           // 281
void FUNCT_VISCA_IP_Getway(CmdSlot *slot);            // 282
void FUNCT_VISCA_IP_Dns(CmdSlot *slot);               // 283
void FUNCT_VISCA_Ethernet_mode(CmdSlot *slot);        // 323
void FUNCT_VISCA_1000BaseT_test_mode(CmdSlot *slot);  // 324
void FUNCT_VISCA_SET_MULTICAST_IP(CmdSlot *slot);     // 326
void FUNCT_VISCA_SET_MULTICAST_MASK(CmdSlot *slot);   // 327
void FUNCT_VISCA_IP_Dns_Secondary(CmdSlot *slot);     // 337
void FUNCT_VISCA_IP_DNSAuto_OnOff(CmdSlot *slot);     // 339

// Stops every stream process before the address changes; the stream processes are not part of
// this build yet, so it only logs.
void Net_StopAllStreams();
