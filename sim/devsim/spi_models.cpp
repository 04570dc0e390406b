// SPI peripherals by bus: a table of model slots. A bus without a model behaves like a board
// with nothing on that chip select: the transfer runs and every received byte is 0x00.
// Later models (motion controller on bus 2, camera module on bus 0) register in kSpiModelKinds
// and are attached at start or with "spi-attach <bus> <name>".
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "devsim.h"

namespace {

// Echo model: answers each transfer with the bytes of the previous one (a shift register).
struct EchoState {
  std::string last;
};
void *EchoCreate() {
  return new EchoState();
}
void EchoDestroy(void *s) {
  delete static_cast<EchoState *>(s);
}
int EchoTransfer(void *s, const SpiLinkConfig &, const uint8_t *tx, uint8_t *rx, uint32_t len) {
  auto *st = static_cast<EchoState *>(s);
  for (uint32_t i = 0; i < len; ++i) {
    rx[i] = i < st->last.size() ? static_cast<uint8_t>(st->last[i]) : 0;
  }
  st->last.assign(reinterpret_cast<const char *>(tx), len);
  return 0;
}
void EchoControl(void *s, int argc, char **argv, std::string *answer) {
  auto *st = static_cast<EchoState *>(s);
  if (argc >= 1 && strcmp(argv[0], "last") == 0) {
    *answer = "ok " + HexOf(reinterpret_cast<const uint8_t *>(st->last.data()), st->last.size());
  } else {
    *answer = "err usage: last";
  }
}
constexpr SpiModelOps kEchoModel = {"echo", EchoCreate, EchoDestroy, EchoTransfer, EchoControl};

}  // namespace

extern const SpiModelOps kTmc5041Model;  // tmc5041_devsim.cpp

namespace {

// Every model devsim knows, by name.
const SpiModelOps *const kSpiModelKinds[] = {&kEchoModel, &kCamModModel, &kTmc5041Model};

struct SpiModelSlot {
  const SpiModelOps *ops;
  void *state;
  bool missing;  // the bus device itself is absent
};

SpiModelSlot gSpiSlots[DEVSIM_SPI_BUSES] = {};
DevsimConfig gSpiConfig;

const SpiModelOps *KindByName(const char *name) {
  for (const SpiModelOps *k : kSpiModelKinds) {
    if (strcmp(k->name, name) == 0) return k;
  }
  return nullptr;
}

void Attach(int bus, const SpiModelOps *ops) {
  SpiModelSlot &slot = gSpiSlots[bus];
  if (slot.ops != nullptr) slot.ops->destroy(slot.state);
  slot.ops = ops;
  slot.state = ops != nullptr ? ops->create() : nullptr;
}

bool BusOk(int bus) {
  return bus >= 0 && bus < DEVSIM_SPI_BUSES;
}

}  // namespace

int SpiModels_Init(const DevsimConfig &cfg) {
  gSpiConfig = cfg;
  return 0;
}

const DevsimConfig &SpiModels_Config() {
  return gSpiConfig;
}

bool SpiBus_Missing(int bus) {
  return !BusOk(bus) || gSpiSlots[bus].missing;
}
void SpiBus_SetMissing(int bus, bool missing) {
  if (BusOk(bus)) gSpiSlots[bus].missing = missing;
}

int SpiModels_Transfer(int bus, const SpiLinkConfig &link, const uint8_t *tx, uint8_t *rx,
                       uint32_t len) {
  if (SpiBus_Missing(bus)) return -ENODEV;
  SpiModelSlot &slot = gSpiSlots[bus];
  if (slot.ops == nullptr) {
    memset(rx, 0x00, len);
    return 0;
  }
  return slot.ops->transfer(slot.state, link, tx, rx, len);
}

bool SpiModels_Control(int argc, char **argv, std::string *answer) {
  std::string verb = argv[0];
  if (verb == "spi-list") {
    std::string s = "ok";
    for (int b = 0; b < DEVSIM_SPI_BUSES; ++b) {
      s += " " + std::to_string(b) + "=" +
           (gSpiSlots[b].ops != nullptr ? gSpiSlots[b].ops->name : "none");
    }
    *answer = s;
    return true;
  }
  if (verb == "spi-attach" && argc == 3) {
    int bus = atoi(argv[1]);
    const SpiModelOps *ops = strcmp(argv[2], "none") == 0 ? nullptr : KindByName(argv[2]);
    if (!BusOk(bus) || (ops == nullptr && strcmp(argv[2], "none") != 0)) {
      *answer = "err unknown bus or model";
    } else {
      Attach(bus, ops);
      *answer = "ok";
    }
    return true;
  }
  if (verb == "spi" && argc >= 2) {
    int bus = atoi(argv[1]);
    if (!BusOk(bus) || gSpiSlots[bus].ops == nullptr) {
      *answer = "err no model";
    } else {
      gSpiSlots[bus].ops->control(gSpiSlots[bus].state, argc - 2, argv + 2, answer);
    }
    return true;
  }
  return false;
}
