// Resource ids of the dialogs.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_UVCFLASHER_DIALOG 102
#define IDD_USB_TREE 131
#define IDC_UPGRADE_FIRMWARE 1008
#define IDC_LOG 1009
#define IDC_USB_TREE 1012
#define IDC_ABOUT_ICON 1013
#define IDC_PROGRESS_TEXT 1014
// Its low four bits are zero, so the masked WM_SYSCOMMAND comparison in the main dialog matches
// it.
#define IDM_ABOUTBOX 0x0010
