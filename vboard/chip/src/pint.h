// Pin interrupts: eight channels on the pins PINTSEL0..7 name; edge or level detection.
#pragma once

#include "peripheral.h"

namespace chip {

class Pint : public Peripheral {
  public:
    using Peripheral::Peripheral;
    void reset() override;
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;
    void update() override;

    // A resolved pin level changed (rising when `level` is true).
    void pinEdge(PortPin pin, bool level);
    // Edges on `pin` delivered at once, without level changes (the bus lines of a frame that
    // started while no channel watched them).
    void pinPulses(PortPin pin, unsigned rises, unsigned falls);
    // A channel selects `pin` and the block is clocked: its edges are worth delivering one by one.
    bool watches(PortPin pin) const;

  private:
    bool active() const;
    uint32_t ist() const;

    uint32_t isel_ = 0, ienr_ = 0, ienf_ = 0, rise_ = 0, fall_ = 0;
    uint32_t pmctrl_ = 0, pmsrc_ = 0, pmcfg_ = 0;
};

}  // namespace chip
