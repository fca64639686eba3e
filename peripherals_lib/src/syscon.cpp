/*
 * Switches peripheral clocks on or off and pulses peripheral resets, one bit per slot number. Each
 * change reads the register and writes it back, so the bits of other slots keep their values. Slot
 * numbers of 64 and above are ignored without a report.
 */
#include "syscon.h"

#include "qvt_regs.h"

// The chip model gates peripherals by the register header's bit numbers.
static_assert(CLK_ROM == SYSCON_CLK_ROM_BIT && CLK_RAM0_1 == SYSCON_CLK_RAM_BIT &&
              CLK_FLASH == SYSCON_CLK_FLASH_BIT && CLK_I2C0 == SYSCON_CLK_I2C0_BIT &&
              CLK_GPIO0 == SYSCON_CLK_GPIO0_BIT && CLK_SWM == SYSCON_CLK_SWM_BIT &&
              CLK_SPI0 == SYSCON_CLK_SPI0_BIT && CLK_CRC == SYSCON_CLK_CRC_BIT &&
              CLK_IOCON == SYSCON_CLK_IOCON_BIT && CLK_I2C1 == SYSCON_CLK_I2C1_BIT &&
              CLK_GPIO_INT == SYSCON_CLK_GPIO_INT_BIT);

namespace {

// Slots below 32 live in the first register of a pair, 32 to 63 in the second.
constexpr uint32_t SLOTS_PER_REG = 32;
constexpr uint32_t SLOT_LIMIT = 2 * SLOTS_PER_REG;

}  // namespace

void Enable_Periph_Clock(uint32_t slot) {
    if (slot < SLOTS_PER_REG) {
        QVT_SYSCON->SYSAHBCLKCTRL0 |= 1u << slot;
    } else if (slot < SLOT_LIMIT) {
        // Slot 37 becomes bit 5 here. Without the subtraction the shift would reach the width of
        // the type, which is undefined.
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

// The bit is cleared and then set in two separate writes, so it ends at 1 whatever it was before.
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
