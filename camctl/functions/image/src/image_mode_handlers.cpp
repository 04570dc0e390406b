// Image-mode selection and the advanced switch: the built-in row while advanced is off, the
// stored file of the mode while it is on, applied to the last memory and the image processor.
#include "handlers.h"
#include "image_internal.h"

namespace {

void SelectMode(uint8_t n) {
  uint8_t record[IMAGE_MODE_SIZE];
  if (ImgLmGet(IMG_LM(image_advanced)) == 2) {
    u8ReadImageMode(record, n);
  } else {
    ImageMode_Default(n, record);
  }
  ImageMode_Apply(record);
}

}  // namespace

void CAM_Image_Mode(CmdSlot *slot) {
  const uint8_t n = slot->cmd.param[0];
  if (ImgAccept(slot, n == 0 || n == 2 || n == 3)) return;
  SelectMode(n);
}

void CAM_Image_Advanced(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  const uint8_t n = ImgLmGet(IMG_LM(image_mode));
  if (ImgAccept(slot, ImgOnOff(v) && n < IMAGE_MODE_BUILT_IN)) return;
  ImgLmSet(IMG_LM(image_advanced), v);
  SelectMode(n);
}

void CAM_Image_Load(CmdSlot *slot) {
  ImgAccept(slot, false);
}

void CAM_Image_ColorMatrix(CmdSlot *slot) {
  ImgAccept(slot, false);
}
