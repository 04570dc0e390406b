// The reboot command (FuncId 333) and its completion after the restart.
//
// Before rebooting, the handler leaves two marker files on flash: "reboot.msg" (one byte:
// source in the high nibble, socket index in the low nibble) and, for VISCA over IP,
// "reboot_eth.BAK" (the handler's 64-byte CmdSlot, which carries the sequence number and the
// client address). After the restart the polling task reads them, sends the completion to
// the original requester and deletes both.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr char REBOOT_MARKER_DIR[] = "/customer/orvane/usr/";
constexpr char REBOOT_MSG_FILE[] = "reboot.msg";
constexpr char REBOOT_ETH_FILE[] = "reboot_eth.BAK";
constexpr uint32_t REBOOT_SETTLE_MS = 1000;  // pause between the markers and "reboot"
// How long the handler waits for the restart to end the process. Past it the reboot is taken
// as failed: the markers are removed and the socket is given back (otherwise every command
// would stay locked behind this one).
constexpr uint32_t REBOOT_WAIT_BUDGET_MS = 60000;

void FUNCT_Sys_Reboot(CmdSlot *slot);

enum class RebootCompletionResult {
  kNone,      // no marker: no reboot was pending
  kSent,      // the completion went to the requester
  kNoReply,   // a source that is not answered after a reboot
  kRejected,  // a marker or saved slot that is missing, short or damaged: nothing sent
};
// Reads the markers, sends the completion when one is due and valid, deletes both files.
RebootCompletionResult RebootCompletion_Deliver();

// The platform actions of the handler; tests replace them (nullptr restores the defaults:
// "sync", OS_msleep, "reboot", waiting in 100 ms steps up to the budget).
struct RebootActions {
  void (*run_sync)();
  void (*sleep_ms)(uint32_t ms);
  int (*run_reboot)();
  void (*wait_for_restart)(uint32_t budget_ms);
};
void Reboot_SetActions(const RebootActions *actions);

// Tests put the marker directory under a root of their own ("" or nullptr: the camera's); the
// setter is a test seam in its own library (cam_system_test_seams), linked only into tests.
void Reboot_SetRootForTest(const char *root);
constexpr unsigned REBOOT_ROOT_LEN = 256;
extern char g_reboot_root[REBOOT_ROOT_LEN];
// Full path of a marker file (out holds at least 320 bytes).
void Reboot_MarkerPath(char *out, const char *file);
