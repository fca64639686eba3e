/*
 * Runs the peripheral clock and reset calls and checks them by reading the control registers back.
 * Each test takes register values before a call and compares the values after it with those plus
 * or minus the expected bit, so a stray change to another bit also fails. Slots past the two
 * registers must leave both of them as they were.
 */
#include "syscon.h"

#include "driver_fixture.h"

namespace {

struct SlotCase {
    uint32_t slot;
    uint32_t ctrl0Bit;  // bit expected in SYSAHBCLKCTRL0 / PRESETCTRL0 (0: none)
    uint32_t ctrl1Bit;  // bit expected in SYSAHBCLKCTRL1 / PRESETCTRL1 (0: none)
};

// A zero in both columns means neither register may change: the expected value is then before | 0,
// which is before itself. The last four slots, from 64 up to the largest 32-bit number, use this.
const SlotCase kSlots[] = {
    {CLK_ROM, 1u << 1, 0},
    {CLK_I2C0, 1u << 5, 0},
    {CLK_SPI0, 1u << 11, 0},
    {CLK_CRC, 1u << 13, 0},
    {CLK_IOCON, 1u << 18, 0},
    {CLK_GPIO_INT, 1u << 28, 0},
    {CLK_CAPT, 0, 1u << 0},
    {CLK_PLU, 0, 1u << 5},
    {64, 0, 0},
    {65, 0, 0},
    {0x80000000u, 0, 0},
    {0xFFFFFFFFu, 0, 0},
};

class DrvSysconTest : public DrvTest {};

TEST_F(DrvSysconTest, EnableSetsOnlyTheSlotBitAndDisableClearsIt) {
    for (const auto& c : kSlots) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        // Start from every bit of interest clear so that a set bit is the call's doing.
        setReg(A_SYSAHBCLKCTRL0, reg(A_SYSAHBCLKCTRL0) & ~c.ctrl0Bit);
        setReg(A_SYSAHBCLKCTRL1, reg(A_SYSAHBCLKCTRL1) & ~c.ctrl1Bit);
        const uint32_t before0 = reg(A_SYSAHBCLKCTRL0);
        const uint32_t before1 = reg(A_SYSAHBCLKCTRL1);

        Enable_Periph_Clock(c.slot);
        EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before0 | c.ctrl0Bit);
        EXPECT_EQ(reg(A_SYSAHBCLKCTRL1), before1 | c.ctrl1Bit);

        Disable_Periph_Clock(c.slot);
        EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before0);
        EXPECT_EQ(reg(A_SYSAHBCLKCTRL1), before1);
    }
}

TEST_F(DrvSysconTest, DisableKeepsTheOtherClocks) {
    Enable_Periph_Clock(CLK_SWM);
    Enable_Periph_Clock(CLK_CRC);
    Enable_Periph_Clock(CLK_PLU);
    const uint32_t before0 = reg(A_SYSAHBCLKCTRL0);
    const uint32_t before1 = reg(A_SYSAHBCLKCTRL1);

    Disable_Periph_Clock(CLK_CRC);
    // Bit 13 is the CRC clock, and line by line the other register must stay equal to its old
    // value.
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before0 & ~(1u << 13));
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL1), before1);
    EXPECT_NE(reg(A_SYSAHBCLKCTRL0) & (1u << 7), 0u);

    Disable_Periph_Clock(CLK_PLU);
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before0 & ~(1u << 13));
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL1), before1 & ~(1u << 5));
}

TEST_F(DrvSysconTest, ResetPulseLeavesThePeripheralOutOfResetWithItsRegistersCleared) {
    Enable_Periph_Clock(CLK_CRC);
    QVT_CRC->MODE = 0x36;
    // The value must be seen in the register first, or the zero read after the reset would prove
    // nothing.
    ASSERT_EQ(static_cast<uint32_t>(QVT_CRC->MODE), 0x36u);
    const uint32_t preset0 = reg(A_PRESETCTRL0);
    const uint32_t preset1 = reg(A_PRESETCTRL1);

    Chip_SYSCON_PeriphReset(RESET_CRC);

    EXPECT_EQ(static_cast<uint32_t>(QVT_CRC->MODE), 0u);
    // The bit is ORed into the old value, so it must end set even if it was clear before the
    // pulse.
    EXPECT_EQ(reg(A_PRESETCTRL0), preset0 | (1u << 13));
    EXPECT_EQ(reg(A_PRESETCTRL1), preset1);
}

TEST_F(DrvSysconTest, ResetPulseOfAnUnknownSlotChangesNothing) {
    const uint32_t preset0 = reg(A_PRESETCTRL0);
    const uint32_t preset1 = reg(A_PRESETCTRL1);
    for (uint32_t slot : {64u, 100u, 0xFFFFFFFFu}) {
        Chip_SYSCON_PeriphReset(slot);
        EXPECT_EQ(reg(A_PRESETCTRL0), preset0) << slot;
        EXPECT_EQ(reg(A_PRESETCTRL1), preset1) << slot;
    }
}

}  // namespace
