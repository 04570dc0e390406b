// devsim: the device models of one simulated camera board, behind one Unix socket.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "board/devsim_proto.h"

constexpr int DEVSIM_I2C_BUSES = 5;
constexpr int DEVSIM_SPI_BUSES = 3;
constexpr size_t DEVSIM_LOG_CAPACITY = 20000;

struct DevsimConfig {
  std::string socket_path;
  std::string flash_dir;
  std::string gpio_root;
};

// ---- Transfer log ---------------------------------------------------------------------------
void XferLog_Add(const std::string &line);
void XferLog_Clear();
size_t XferLog_Size();
// Lines from index `from` on, as long as they fit in `cap` bytes; returns the next index.
size_t XferLog_Read(size_t from, size_t cap, std::string *out);
std::string HexOf(const uint8_t *data, size_t len);
// Hex for a log line: at most DEVSIM_LOG_DATA_MAX bytes, then "+N" for the bytes left out.
constexpr size_t DEVSIM_LOG_DATA_MAX = 256;
std::string LogHex(const uint8_t *data, size_t len);
// Parses an even-length hex string; false on a bad digit.
bool ParseHex(const std::string &text, std::string *bytes);

// ---- I2C models -----------------------------------------------------------------------------
int I2cModels_Init(const DevsimConfig &cfg);
// Runs one combined transfer on a bus; read payloads are appended to `rx`. 0 or -errno.
int I2cModels_Transfer(int bus, const DevsimI2cMsg *msgs, int count, const uint8_t *wdata,
                       size_t wlen, std::string *rx);
bool I2cBus_Missing(int bus);
void I2cBus_SetMissing(int bus, bool missing);
// Control commands of the I2C models (false when the verb is not theirs).
bool I2cModels_Control(int argc, char **argv, std::string *answer);

// ---- SPI models -----------------------------------------------------------------------------
struct SpiLinkConfig {
  uint8_t mode;
  uint8_t bits;
  uint32_t speed_hz;
};

// A model of one SPI peripheral. transfer fills rx (len bytes) and returns 0 or -errno;
// control answers a model-specific text command ("ok ..." or "err ...").
struct SpiModelOps {
  const char *name;
  void *(*create)();
  void (*destroy)(void *state);
  int (*transfer)(void *state, const SpiLinkConfig &link, const uint8_t *tx, uint8_t *rx,
                  uint32_t len);
  void (*control)(void *state, int argc, char **argv, std::string *answer);
};

int SpiModels_Init(const DevsimConfig &cfg);
// The configuration devsim started with (flash and GPIO directories for the models).
const DevsimConfig &SpiModels_Config();
int SpiModels_Transfer(int bus, const SpiLinkConfig &link, const uint8_t *tx, uint8_t *rx,
                       uint32_t len);
bool SpiBus_Missing(int bus);
void SpiBus_SetMissing(int bus, bool missing);
bool SpiModels_Control(int argc, char **argv, std::string *answer);

// ---- Control socket commands ----------------------------------------------------------------
std::string Control_Run(const std::string &command);
// GPIO root the gpio-get / gpio-set commands act on.
void Control_SetGpioRoot(const std::string &root);
std::string Control_GpioRoot();

// ---- Camera module (SPI bus 0) ----------------------------------------------------------------
extern const SpiModelOps kCamModModel;
// The module's serial line: the replies (hex) to one VISCA message, and the replies it gave
// later (held completions released by a control command), taken once.
std::vector<std::string> CamMod_Serial(const uint8_t *message, size_t length);
std::vector<std::string> CamMod_TakeSerialPending();
