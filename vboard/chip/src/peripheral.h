// Base of every modelled block: a register map at a bus base, reset() and update().
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace chip {

using Ctx = Chip::Impl;

// Offset of a register inside its register-block structure (qvt_regs.h), so the model's map
// is the firmware's map.
#define QVT_OFF(T, field) static_cast<uint32_t>(offsetof(T, field))

class Peripheral {
  public:
    explicit Peripheral(Ctx& ctx) : ctx_(ctx) {}
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    // Register values as after a reset of the block.
    virtual void reset() = 0;
    // Access at byte offset `off` from the block base; size 1, 2 or 4.
    virtual uint32_t read(uint32_t off, unsigned size) = 0;
    virtual void write(uint32_t off, unsigned size, uint32_t value) = 0;
    // Recomputes status-derived outputs (interrupt lines) from the state.
    virtual void update() {}

  protected:
    Ctx& ctx_;
};

}  // namespace chip
