// Helpers shared by the exposure, colour and picture handlers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "image/image.h"
#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"

#define IMG_LM(field) offsetof(LastMemRecord, field)
#define IMG_IQ(field) offsetof(IqLastMemRecord, field)

const ImagePort &Image_Port();

// One byte of the last memory / image-quality record, under Last_mem_mutex.
uint8_t ImgLmGet(size_t offset);
void ImgLmSet(size_t offset, uint8_t value);
uint8_t ImgIqGet(size_t offset);
void ImgIqSet(size_t offset, uint8_t value);
void ImgIqSet16(size_t offset, uint16_t value);

// Image-processor command on channel 1 with the value in the field at byte 8.
int ImgIspSend(uint16_t code, uint32_t value);
// With up to four 32-bit fields at 4, 8, 12, 16; ack: wait for the answer. A missing answer of an
// acknowledged command fails the slot's completion (when slot is given).
int ImgIspSendFields(CmdSlot *slot, int channel, uint16_t code, const uint32_t fields[4], bool ack);

// Parameter helpers: (p[i] << 4) | (p[i+1] & 15), computed in int so a high first byte is never
// folded away.
int ImgTwoNibbles(const uint8_t *p);
// Up/down/reset byte.
enum : uint8_t { IMG_UP = 2, IMG_DOWN = 3, IMG_RESET = 0 };
bool ImgIsUpDown(uint8_t b);
bool ImgOnOff(uint8_t b);
bool ImgFromIrSocket1(const CmdSlot *slot);

// The shutter floor and the mains family of a video format.
uint8_t ImgShutterFloor(uint8_t video_format);
bool ImgMains50(uint8_t video_format);

// Camera path → host path (test root); 0 when it does not fit.
int ImgHostPath(const char *camera_path, char *out, size_t size);

// Acceptance: sets the state (1 or 8) and tells whether the handler must return now.
bool ImgAccept(CmdSlot *slot, bool ok);
// Save image mode at the end of a handler; a failed write fails the slot's completion.
void ImgSaveMode(CmdSlot *slot);
