#include "syscon.h"

#include "qvt_regs.h"

namespace {

// Slots below 32 live in the first register of a pair, 32 to 63 in the second.
constexpr uint32_t SLOTS_PER_REG = 32;
constexpr uint32_t SLOT_LIMIT = 2 * SLOTS_PER_REG;

}  // namespace

void Enable_Periph_Clock(uint32_t slot) {
    if (slot < SLOTS_PER_REG) {
        QVT_SYSCON->SYSAHBCLKCTRL0 |= 1u << slot;
    } else if (slot < SLOT_LIMIT) {
        QVT_SYSCON->SYSAHBCLKCTRL1 |= 1u << (slot - SLOTS_PER_REG);
    }
}

void Disable_Periph_Clock(uint32_t slot) {
    if (slot < SLOTS_PER_REG) {
        QVT_SYSCON->SYSAHBCLKCTRL0 &= ~(1u << slot);
    } else if (slot < SLOT_LIMIT) {
        QVT_SYSCON->SYSAHBCLKCTRL1 &= ~(1u << (slot - SLOTS_PER_REG));
    }
}

void Chip_SYSCON_PeriphReset(uint32_t slot) {
    if (slot < SLOTS_PER_REG) {
        const uint32_t bit = 1u << slot;
        QVT_SYSCON->PRESETCTRL0 &= ~bit;
        QVT_SYSCON->PRESETCTRL0 |= bit;
    } else if (slot < SLOT_LIMIT) {
        const uint32_t bit = 1u << (slot - SLOTS_PER_REG);
        QVT_SYSCON->PRESETCTRL1 &= ~bit;
        QVT_SYSCON->PRESETCTRL1 |= bit;
    }
}
