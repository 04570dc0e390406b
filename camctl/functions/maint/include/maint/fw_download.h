// The camera-module firmware download through the firmware-download process (FuncId 225 with
// 211): requests of type 10 and answers of type 11 on the control queue; a non-zero answer asks
// for another round with the module restarted into its boot loader, 0 ends the download.
#pragma once

#include <stdint.h>

// Longest wait for one answer of the firmware-download process. Past it the download is given
// up: the module back to normal operation, the system ready again, an error line.
constexpr uint32_t FW_DOWNLOAD_ANSWER_BUDGET_MS = 10u * 60u * 1000u;
constexpr uint32_t FW_DOWNLOAD_POLL_MS = 200;  // one receive attempt
constexpr char FW_DOWNLOAD_MARKER[] = "/tmp/ORVANE_FW_DL_UART_TO_FUN2";

struct FwDownloadIo {
  int (*send_request)();                                     // type 10; 1 when sent
  int (*receive_answer)(uint8_t *answer, uint32_t wait_ms);  // type 11; 1 when one came
  uint64_t (*now_ms)();                                      // monotonic clock
  void (*module_normal)();                                   // gpio_set_m343_normal_operation
  void (*module_download)();                                 // gpio_set_m343_download_mode
};
// nullptr restores the camera's (control queue, monotonic clock, GPIO lines).
void FwDownload_SetIo(const FwDownloadIo *io);

enum class FwDownloadResult { kDone, kNoAnswer, kNotSent };
// The whole exchange; the SystemInfoRecord bytes, the marker file and the save-monitor pause as
// the download goes.
FwDownloadResult FwDownload_Run();
