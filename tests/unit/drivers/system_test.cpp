/*
 * Checks the clock set-up and the clock variables computed from the registers. The init tests put
 * the registers in a known state, call the set-up and read back the registers and the frequency
 * asked of the chip model. The table test writes the oscillator, power-down, selector and divider
 * registers, calls SystemCoreClockUpdate and compares the five global clock variables, which keep
 * their values until the next update.
 */
#include "system.h"

#include "driver_fixture.h"

namespace {

constexpr uint32_t SETUP_CLOCKS = (1u << 7) | (1u << 18);  // switch matrix, IOCON

class DrvSystemTest : public DrvTest {};

TEST_F(DrvSystemTest, InitRunsTheMainClockFromTheFroAt30MHzUndivided) {
    // Start from another main clock and divider, and with the set-up clocks on.
    setReg(A_MAINCLKSEL, 3);
    setReg(A_MAINCLKUEN, 0);
    setReg(A_MAINCLKUEN, 1);
    setReg(A_SYSAHBCLKDIV, 4);
    setReg(A_SYSAHBCLKCTRL0, reg(A_SYSAHBCLKCTRL0) | SETUP_CLOCKS);
    // The two set-up clocks are masked out of the expected value although they are on at this
    // point, so the later comparison demands that SystemInit switches them off.
    const uint32_t otherClocks = reg(A_SYSAHBCLKCTRL0) & ~SETUP_CLOCKS;

    SystemInit();

    EXPECT_EQ(chip().requestedFroKHz(), SYSTEM_FRO_KHZ_SBL);
    EXPECT_EQ(chip().requestedFroKHz(), 30000u);
    EXPECT_EQ(reg(A_MAINCLKSEL) & 0x3u, 0u);
    EXPECT_EQ(reg(A_MAINCLKUEN) & 0x1u, 1u);
    EXPECT_EQ(reg(A_SYSAHBCLKDIV), 1u);
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), otherClocks);
    EXPECT_EQ(chip().cpuHz(), 30000000u);
}

TEST_F(DrvSystemTest, InitLeavesTheSetupClocksOffWhenTheyWereOff) {
    setReg(A_SYSAHBCLKCTRL0, reg(A_SYSAHBCLKCTRL0) & ~SETUP_CLOCKS);
    const uint32_t before = reg(A_SYSAHBCLKCTRL0);
    SystemInit();
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before);
}

TEST_F(DrvSystemTest, FroFrequencyIsPassedToThePowerApi) {
    for (uint32_t khz : {18000u, 24000u, 30000u}) {
        SystemInitFro(khz);
        EXPECT_EQ(chip().requestedFroKHz(), khz);
    }
}

// The first row of numbers is written to the registers, the second is expected in the clock
// variables, in Hz. In "clkin", selector 1 gives a 12 MHz main clock and divider 3 brings the AHB
// clock to 4 MHz.
struct ClockCase {
    const char* name;
    uint32_t frooscctrl, pdruncfg, mainclksel, div;
    uint32_t fro, froDiv, lposc, main, ahb;
};

// Either FRO bit alone must bring fro_clk and fro_div_clk to 0: "froOff" sets one of them and
// "froOutOff" the other.
constexpr uint32_t FROOUT_PD = 1u << 0, FRO_PD = 1u << 1, LPOSC_PD = 1u << 6;

const ClockCase kClockCases[] = {
    {"fro30", 2, 0, 0, 1, 30000000, 15000000, 1000000, 30000000, 30000000},
    {"fro30sel3", 3, 0, 0, 1, 30000000, 15000000, 1000000, 30000000, 30000000},
    {"fro18div2", 0, 0, 0, 2, 18000000, 9000000, 1000000, 18000000, 9000000},
    {"fro24half", 1, 0, 3, 1, 24000000, 12000000, 1000000, 12000000, 12000000},
    {"clkin", 2, 0, 1, 3, 30000000, 15000000, 1000000, 12000000, 4000000},
    {"lposc", 2, 0, 2, 1, 30000000, 15000000, 1000000, 1000000, 1000000},
    {"lposcOff", 2, LPOSC_PD, 2, 1, 30000000, 15000000, 0, 0, 0},
    {"froOff", 2, FRO_PD, 0, 1, 0, 0, 1000000, 0, 0},
    {"froOutOff", 1, FROOUT_PD, 3, 1, 0, 0, 1000000, 0, 0},
    {"froOffClkin", 2, FRO_PD | FROOUT_PD | LPOSC_PD, 1, 1, 0, 0, 0, 12000000, 12000000},
    {"div0", 2, 0, 0, 0, 30000000, 15000000, 1000000, 30000000, 0},
    // Dividers that leave a remainder: the quotient is truncated, as an exact division gives.
    {"fro24div7", 1, 0, 0, 7, 24000000, 12000000, 1000000, 24000000, 3428571},
    {"fro30div255", 2, 0, 0, 255, 30000000, 15000000, 1000000, 30000000, 117647},
    {"fro18half254", 0, 0, 3, 254, 18000000, 9000000, 1000000, 9000000, 35433},
    {"lposcDiv3", 2, 0, 2, 3, 30000000, 15000000, 1000000, 1000000, 333333},
};

TEST_F(DrvSystemTest, CoreClockUpdateFollowsTheRegisters) {
    verdict.allow("guestErrors", "a case sets SYSAHBCLKDIV to 0, which stops the CPU clock");
    for (const auto& c : kClockCases) {
        SCOPED_TRACE(c.name);
        // Only the two frequency bits are replaced; the rest of the register keeps its value.
        setReg(A_FROOSCCTRL, (reg(A_FROOSCCTRL) & ~0x3u) | c.frooscctrl);
        setReg(A_PDRUNCFG, (reg(A_PDRUNCFG) & ~(FROOUT_PD | FRO_PD | LPOSC_PD)) | c.pdruncfg);
        setReg(A_MAINCLKSEL, c.mainclksel);
        setReg(A_SYSAHBCLKDIV, c.div);
        // These stop the test if a register did not take its input, as the clock values below
        // would then be compared against the wrong set-up.
        ASSERT_EQ(reg(A_FROOSCCTRL) & 0x3u, c.frooscctrl);
        ASSERT_EQ(reg(A_PDRUNCFG) & (FROOUT_PD | FRO_PD | LPOSC_PD), c.pdruncfg);
        ASSERT_EQ(reg(A_MAINCLKSEL) & 0x3u, c.mainclksel);
        ASSERT_EQ(reg(A_SYSAHBCLKDIV), c.div);

        SystemCoreClockUpdate();

        EXPECT_EQ(fro_clk, c.fro);
        EXPECT_EQ(fro_div_clk, c.froDiv);
        EXPECT_EQ(lposc_clk, c.lposc);
        EXPECT_EQ(main_clk, c.main);
        EXPECT_EQ(system_ahb_clk, c.ahb);
    }
}

TEST_F(DrvSystemTest, CoreClockUpdateAfterInitGives30MHzEverywhere) {
    setReg(A_PDRUNCFG, reg(A_PDRUNCFG) & ~(FROOUT_PD | FRO_PD | LPOSC_PD));
    setReg(A_FROOSCCTRL, (reg(A_FROOSCCTRL) & ~0x3u) | FRO_FREQ_VAL);
    SystemInit();
    SystemCoreClockUpdate();
    EXPECT_EQ(main_clk, 30000000u);
    EXPECT_EQ(system_ahb_clk, 30000000u);
}

}  // namespace
