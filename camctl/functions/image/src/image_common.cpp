// Shared pieces of the exposure, colour and picture handlers: the peers, record access and the
// image-processor command layout.
#include <stdio.h>
#include <string.h>

#include "board/eeprom.h"
#include "camctl_locks.h"
#include "cm_link.h"
#include "handler_contract.h"
#include "image_internal.h"
#include "isp_link.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "settings/last_mem_store.h"

// Shared freeze state, read and written atomically by the picture handlers, where only 2 means
// frozen. The starting value 3 is not 2, so the picture counts as live until a freeze command
// arrives.
uint8_t gFreeze_onoff = 3;
// Second mute source, checked by the freeze handler beside the stored audio mute. Only the value 2
// forces the volume it sends to 0, so the starting 3 leaves the sound on.
uint8_t g8ImageAdio_Mute = 3;

namespace {

// Channel 2 goes to the second image-processor link and every other channel number goes to the
// first. Without ack the answer pointer is not passed on.
int IspSendDefault(int channel, void *request, uint16_t code, bool ack, void *answer) {
  if (channel == 2) {
    return ack ? SendISPCmdWithAck2(answer, request, code) : SendISPCmdNoAck2(request, code);
  }
  return ack ? SendISPCmdWithAck(answer, request, code) : SendISPCmdNoAck(request, code);
}

int ItemStageDefault(int item, const uint8_t *data, uint32_t n) {
  return Orvane_EEPROM_ID_Write_SR(item, 0, n, data);
}
int ItemReadDefault(int item, uint8_t *data, uint32_t n) {
  return Orvane_EEPROM_ID_Read_SR(item, 0, n, data);
}

// Item stage and read always start at offset 0, so an item is written or read from its first byte
// for n bytes. Each entry's position must follow ImagePort's member order.
const ImagePort kDefaultPort = {IspSendDefault,
                                CmLink_Trigger,
                                SendCMCmd,
                                nullptr,  // the pan/tilt link: installed at start-up
                                ItemStageDefault,
                                Orvane_ID_Write_SR_to_EEPROM,
                                Orvane_ID_Read_EEPROM_to_SR,
                                ItemReadDefault};
// Working copy that every helper below reads; only Image_SetPort changes it.
ImagePort g_port = kDefaultPort;
}  // namespace

// The root put before every camera path (tests only set it).
char g_image_root[256] = "";

namespace {

template <typename T>
void Keep(T &entry, T given, T fallback) {
  entry = given != nullptr ? given : fallback;
}

}  // namespace

// Starts from the defaults, so hooks from an earlier call never linger, and a null port means all
// defaults. Each null member of a given port falls back on its own. Because the default pt_command
// is null, it stays null unless supplied, and the rotation handler then fails the slot's
// completion.
void Image_SetPort(const ImagePort *port) {
  g_port = kDefaultPort;
  if (port == nullptr) return;
  Keep(g_port.isp_send, port->isp_send, kDefaultPort.isp_send);
  Keep(g_port.isp_trigger, port->isp_trigger, kDefaultPort.isp_trigger);
  Keep(g_port.cm_command, port->cm_command, kDefaultPort.cm_command);
  Keep(g_port.pt_command, port->pt_command, kDefaultPort.pt_command);
  Keep(g_port.item_stage, port->item_stage, kDefaultPort.item_stage);
  Keep(g_port.item_commit, port->item_commit, kDefaultPort.item_commit);
  Keep(g_port.item_reload, port->item_reload, kDefaultPort.item_reload);
  Keep(g_port.item_read, port->item_read, kDefaultPort.item_read);
}

const ImagePort &Image_Port() {
  return g_port;
}

// snprintf returns the length without the terminator, so the result must be below size. Example:
// root "/tmp/t" and path "/a.bin" need 12 characters, which fit a size of 13 but not 12. Two empty
// strings give 0 as well.
int ImgHostPath(const char *camera_path, char *out, size_t size) {
  const int n = snprintf(out, size, "%s%s", g_image_root, camera_path);
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

uint8_t ImgLmGet(size_t offset) {
  return LastMem_GetByte(offset);
}

void ImgLmSet(size_t offset, uint8_t value) {
  LastMem_SetByte(offset, value);
}

// Before the image-quality record exists, reads give 0 and writes are dropped. It shares
// Last_mem_mutex with the last-memory record.
uint8_t ImgIqGet(size_t offset) {
  if (pOrvane_IQ_LastMemory == nullptr) return 0;
  OSMutexLock(&Last_mem_mutex);
  const uint8_t v = reinterpret_cast<const uint8_t *>(pOrvane_IQ_LastMemory)[offset];
  OSMutexUnlock(&Last_mem_mutex);
  return v;
}

void ImgIqSet(size_t offset, uint8_t value) {
  if (pOrvane_IQ_LastMemory == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  reinterpret_cast<uint8_t *>(pOrvane_IQ_LastMemory)[offset] = value;
  OSMutexUnlock(&Last_mem_mutex);
}

// Little-endian under one lock, so a reader never sees half a value: 0x1234 stores 0x34 at offset
// and 0x12 at offset + 1.
void ImgIqSet16(size_t offset, uint16_t value) {
  if (pOrvane_IQ_LastMemory == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  uint8_t *p = reinterpret_cast<uint8_t *>(pOrvane_IQ_LastMemory) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  OSMutexUnlock(&Last_mem_mutex);
}

namespace {
// Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// The request is zeroed, carries the version byte at index 3, and holds the four fields from
// ISP_FIELD_A on. The answer's content is never looked at; only the return value counts. An
// unacknowledged failure is returned but never marked on the slot.
int ImgIspSendFields(CmdSlot *slot, int channel, uint16_t code, const uint32_t fields[4],
                     bool ack) {
  uint8_t request[MSGSIZE_ISP] = {};
  request[3] = ISP_CMD_VERSION;
  for (int i = 0; i < 4; ++i) Put32(&request[ISP_FIELD_A + 4 * i], fields[i]);
  uint8_t answer[MSGSIZE_ISP] = {};
  const int ok = g_port.isp_send(channel, request, code, ack, ack ? answer : nullptr);
  if (ok != 1 && ack && slot != nullptr) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  return ok;
}

// Always channel 1 and unacknowledged, with no slot, so a failure shows only in the return value.
int ImgIspSend(uint16_t code, uint32_t value) {
  const uint32_t fields[4] = {0, value, 0, 0};
  return ImgIspSendFields(nullptr, 1, code, fields, false);
}

// Example: {0x12, 0x3F} gives 0x120 | 0xF = 0x12F. The second byte's high nibble is dropped, so
// results run from 0 to 0xFFF.
int ImgTwoNibbles(const uint8_t *p) {
  return (static_cast<int>(p[0]) << 4) | (p[1] & 0x0F);
}

bool ImgIsUpDown(uint8_t b) {
  return b == IMG_UP || b == IMG_DOWN || b == IMG_RESET;
}

// Only 2 and 3, the two states the handlers store, pass; every other byte is refused.
bool ImgOnOff(uint8_t b) {
  return b == 2 || b == 3;
}

// Hot keys count only when they come from the IR source on socket 1.
bool ImgFromIrSocket1(const CmdSlot *slot) {
  return slot->cmd.source == SRC_IR && slot->cmd.ir_socket == 1;
}

// Example: format 12 gives 5, and format 9 falls to the default 6.
uint8_t ImgShutterFloor(uint8_t video_format) {
  switch (video_format) {
    case 10:
    case 11:
    case 12:
    case 16:
    case 17:
    case 18:
      return 5;  // 25 and 30 frames per second
    default:
      return 6;
  }
}

bool ImgMains50(uint8_t video_format) {
  return video_format == 9 || video_format == 12 || video_format == 15 || video_format == 18 ||
         video_format == 23;
}

// The state is written before HandlerAcceptOnly runs, so it sees this command's verdict.
bool ImgAccept(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  return HandlerAcceptOnly(slot);
}

// Image_SaveCurrentMode also returns 1 when the mode has no file, so only a failed write reaches
// the slot.
void ImgSaveMode(CmdSlot *slot) {
  if (Image_SaveCurrentMode() != 1) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}
