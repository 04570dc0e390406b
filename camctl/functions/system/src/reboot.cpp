// The reboot command and its completion after the restart.
#include "system/reboot.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "dispatch_reply.h"
#include "handler_contract.h"
#include "reboot_files.h"
#include "runtime/log.h"
#include "runtime/os.h"

namespace {

constexpr size_t kPathLen = 320;
// A marker naming a socket above 1 is rejected by RebootCompletion_Deliver.
constexpr uint8_t kMaxSocketIndex = 1;  // every source has at most two sockets

void default_sync() {
  if (system("sync") != 0) CAM_ERROR("sync failed");
}

int default_reboot() {
  return system("reboot");
}

// Polls in 100 ms steps until the budget has passed. Normally the restart ends the process before
// this returns.
void default_wait(uint32_t budget_ms) {
  const uint64_t start = OS_GetTimeusc();
  while (OS_GetTimeusc() - start < static_cast<uint64_t>(budget_ms) * 1000u) OS_msleep(100);
}

constexpr RebootActions kDefaultActions = {default_sync, OS_msleep, default_reboot, default_wait};

std::mutex g_actions_mutex;
RebootActions g_actions = kDefaultActions;

// A copy is taken under the lock, so one handler run keeps the same actions throughout even if
// Reboot_SetActions runs meanwhile.
RebootActions actions() {
  std::lock_guard<std::mutex> lock(g_actions_mutex);
  return g_actions;
}

// The saved slot goes first. If removal stops between the two, reboot.msg is left without a slot,
// and a VISCA-over-IP delivery then rejects it instead of using a stale slot. A missing file
// counts as removed.
void remove_markers() {
  char path[kPathLen];
  Reboot_MarkerPath(path, REBOOT_ETH_FILE);
  if (MarkerFile_Remove(path) != 0) CAM_ERROR("cannot remove %s", path);
  Reboot_MarkerPath(path, REBOOT_MSG_FILE);
  if (MarkerFile_Remove(path) != 0) CAM_ERROR("cannot remove %s", path);
}

// The saved slot of a VISCA-over-IP reboot; false when missing, short or damaged.
bool read_saved_slot(CmdSlot *slot, uint8_t socket) {
  char path[kPathLen];
  Reboot_MarkerPath(path, REBOOT_ETH_FILE);
  if (!MarkerFile_Exists(path)) return false;
  off_t size = 0;
  // size comes from fstat. Requiring both the bytes read and the file size to equal the slot size
  // rejects a longer file as well as a short one.
  ssize_t got = MarkerFile_Read(path, slot, sizeof *slot, &size);
  if (got < 0) {
    CAM_ERROR("cannot read %s", path);
    return false;
  }
  if (got != static_cast<ssize_t>(sizeof *slot) || size != static_cast<off_t>(sizeof *slot)) {
    printf("[%s:%d][ERR] Read reboot temp data error (original size:%d, read size:%d) \r\n",
           __FILE_NAME__, __LINE__, static_cast<int>(sizeof *slot), static_cast<int>(size));
    fflush(stdout);
    return false;
  }
  // The slot must come from the same source and socket as the marker. A leftover slot from an
  // earlier request therefore cannot answer a different one.
  if (slot->cmd.source != SRC_VISCA_IP || slot->socket != socket) {
    CAM_ERROR(
        "saved reboot request does not match its marker (source %u, socket %u): no "
        "completion",
        static_cast<unsigned>(slot->cmd.source), static_cast<unsigned>(slot->socket));
    return false;
  }
  return true;
}

}  // namespace

void Reboot_SetActions(const RebootActions *a) {
  std::lock_guard<std::mutex> lock(g_actions_mutex);
  g_actions = a != nullptr ? *a : kDefaultActions;
}

char g_reboot_root[REBOOT_ROOT_LEN] = "";

void Reboot_MarkerPath(char *out, const char *file) {
  // Output is cut at 320 bytes, so an overlong root yields a truncated path rather than an
  // overflow.
  snprintf(out, kPathLen, "%s%s%s", g_reboot_root, REBOOT_MARKER_DIR, file);
}

void FUNCT_Sys_Reboot(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const RebootActions act = actions();
  char path[kPathLen];

  // The slot is written and synced before reboot.msg, so by the time the marker exists the slot it
  // refers to is already on flash.
  if (slot->cmd.source == SRC_VISCA_IP) {
    Reboot_MarkerPath(path, REBOOT_ETH_FILE);
    if (MarkerFile_Write(path, slot, sizeof *slot) != 0) {
      printf("[%s:%d][ERR] Failed to write the reboot temp data to nand flash (error) \r\n",
             __FILE_NAME__, __LINE__);
      fflush(stdout);
    }
    if (act.run_sync != nullptr) act.run_sync();
  }

  // Source in the high nibble, socket in the low nibble: source value 3 with socket 1 gives 0x31.
  const uint8_t marker = static_cast<uint8_t>((slot->cmd.source << 4) | (slot->socket & 0x0F));
  Reboot_MarkerPath(path, REBOOT_MSG_FILE);
  const int written = MarkerFile_Write(path, &marker, 1);
  if (written != 0) {
    // MarkerFile_Write returns -1 when the temporary cannot be created and -2 when writing,
    // flushing or renaming fails.
    printf(written == -1 ? "Error creating reboot.msg\n" : "Error writing to reboot.msg\n");
    fflush(stdout);
  }

  if (act.sleep_ms != nullptr) act.sleep_ms(REBOOT_SETTLE_MS);
  CAM_MILESTONE("reboot requested by source %u", static_cast<unsigned>(slot->cmd.source));
  // A missing run_reboot hook, or one that returns 0, leads to the wait. Only a nonzero result
  // skips it.
  if (act.run_reboot != nullptr && act.run_reboot() != 0) {
    // No restart is coming: waiting out the budget would only hold the socket.
    CAM_ERROR("reboot failed to run: reboot markers removed, request not executable");
  } else {
    if (act.wait_for_restart != nullptr) act.wait_for_restart(REBOOT_WAIT_BUDGET_MS);
    CAM_ERROR("no restart within %u ms: reboot markers removed, request not executable",
              REBOOT_WAIT_BUDGET_MS);
  }

  // Still running: the restart did not happen. Nothing may answer this request after some
  // later restart, the socket must not stay busy with every function locked behind it, and
  // the requester learns that its reboot was not carried out.
  remove_markers();
  // Reached only when the process outlived the reboot, either way.
  HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

RebootCompletionResult RebootCompletion_Deliver() {
  char path[kPathLen];
  Reboot_MarkerPath(path, REBOOT_MSG_FILE);
  // With no reboot.msg there is nothing to clean up, so no file is touched.
  if (!MarkerFile_Exists(path)) return RebootCompletionResult::kNone;

  // Stays kRejected unless a branch below sends or decides not to reply.
  RebootCompletionResult result = RebootCompletionResult::kRejected;
  uint8_t marker = 0;
  ssize_t got = MarkerFile_Read(path, &marker, 1, nullptr);
  if (got == -1) {
    printf("Error opening reboot.msg\n");
  } else if (got != 1) {
    printf("Error reading reboot.msg\n");
  } else {
    // 0x21 reads as source 2, socket 1.
    const uint8_t source = marker >> 4;
    const uint8_t socket = marker & 0x0F;
    if (source != SRC_SERIAL_VISCA && source != SRC_VISCA_IP) {
      result = RebootCompletionResult::kNoReply;
    } else if (socket > kMaxSocketIndex) {
      CAM_ERROR("reboot marker 0x%02x names no socket: no completion", marker);
    } else if (source == SRC_SERIAL_VISCA) {
      // A serial requester needs only source and socket, so no saved slot is read.
      Orvane_Msg_Send(source, KIND_COMMAND, socket, REPLY_COMPLETION);
      result = RebootCompletionResult::kSent;
    } else {
      CmdSlot saved;
      // A VISCA-over-IP reply needs the saved sequence number and client address. Without a valid
      // slot, nothing is sent.
      if (read_saved_slot(&saved, socket)) {
        Orvane_Msg_Send_VISCA_IP(source, KIND_COMMAND, socket, REPLY_COMPLETION, saved.cmd.seq,
                                 saved.cmd.client);
        result = RebootCompletionResult::kSent;
      }
    }
  }
  fflush(stdout);
  // Markers are removed on every path past the existence check, rejected and no-reply included, so
  // a bad marker is never processed again after a later restart.
  remove_markers();
  // Flushes the removals so the markers do not reappear after a sudden power loss.
  sync();
  if (result == RebootCompletionResult::kSent) CAM_LOG("reboot completion sent");
  return result;
}
