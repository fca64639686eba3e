// Switch matrix: which pin each movable function uses.
#pragma once

#include <array>

#include "peripheral.h"

namespace chip {

class Swm : public Peripheral {
  public:
    using Peripheral::Peripheral;
    void reset() override;
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // Pin of movable function `func` (kNoPin when unassigned).
    PortPin pinOf(uint32_t func) const;
    // True when any movable function is assigned to `pin` (the GPIO output is then cut off).
    bool pinHasFunction(PortPin pin) const { return pin < kPinCount && ((fnPins_ >> pin) & 1u); }
    uint64_t functionPins() const { return fnPins_; }  // bit per pin, as pinHasFunction

  private:
    void recompute();

    std::array<uint32_t, 10> pinassign_{};
    uint32_t pinenable0_ = 0;
    uint64_t fnPins_ = 0;  // bit per pin that carries a movable function
};

}  // namespace chip
