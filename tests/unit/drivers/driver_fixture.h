// The shared chip fixture plus raw register access for the driver tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "chip_fixture.h"
#include "qvt_hal.h"
#include "qvt_regs.h"

class DrvTest : public qvt_test::ChipFixture {
  protected:
    // Raw 32-bit register access at a bus address, bypassing the drivers.
    static uint32_t reg(uint32_t addr) { return hal::busRead(addr, 4); }
    static void setReg(uint32_t addr, uint32_t v) { hal::busWrite(addr, 4, v); }
};

// Bus addresses of the system-control registers the drivers touch.
inline constexpr uint32_t SYSCON_ADDR(uint32_t ofs) {
    return QVT_SYSCON_BASE + ofs;
}
inline constexpr uint32_t A_FROOSCCTRL = SYSCON_ADDR(0x028);
inline constexpr uint32_t A_MAINCLKSEL = SYSCON_ADDR(0x050);
inline constexpr uint32_t A_MAINCLKUEN = SYSCON_ADDR(0x054);
inline constexpr uint32_t A_SYSAHBCLKDIV = SYSCON_ADDR(0x058);
inline constexpr uint32_t A_SYSAHBCLKCTRL0 = SYSCON_ADDR(0x080);
inline constexpr uint32_t A_SYSAHBCLKCTRL1 = SYSCON_ADDR(0x084);
inline constexpr uint32_t A_PRESETCTRL0 = SYSCON_ADDR(0x088);
inline constexpr uint32_t A_PRESETCTRL1 = SYSCON_ADDR(0x08C);
inline constexpr uint32_t A_PDRUNCFG = SYSCON_ADDR(0x238);
