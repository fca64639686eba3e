// Register-level effects of the I2C transport's set-up and shutdown, and of the generic I2C
// init/de-init.
#include <cstddef>
#include <vector>

#include "i2c_common_qvt.h"
#include "qvt_regs.h"
#include "sl_hostif_i2c.h"
#include "syscon.h"
#include "transport_fixture.h"

namespace transport_test {
namespace {

// Turns a structure offset into the absolute address that reg() and chip.write() take, so the
// checks follow the register layout without going through the driver.
constexpr uint32_t sysconReg(size_t offset) {
    return QVT_SYSCON_BASE + offset;
}
constexpr uint32_t kClkCtrl0 = sysconReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0));
constexpr uint32_t kResetCtrl0 = sysconReg(offsetof(QVT_SYSCON_T, PRESETCTRL0));
constexpr uint32_t kI2c0ClkSel = sysconReg(offsetof(QVT_SYSCON_T, I2C0CLKSEL));

constexpr uint32_t i2cReg(uint32_t base, size_t offset) {
    return base + static_cast<uint32_t>(offset);
}
// The slave address registers are consecutive 32-bit words, so entry 2 lies 8 bytes after entry 0.
constexpr uint32_t slvAdr(uint32_t base, unsigned n) {
    return i2cReg(base, offsetof(QVT_I2C_T, SLVADR)) + 4 * n;
}

class I2cSetupTest : public TransportTest {};

TEST_F(I2cSetupTest, MuxingOfBusZero) {
    setupMuxingI2C(0);

    EXPECT_EQ(reg(kI2c0ClkSel), FCLKSEL_MAIN_CLK);
    EXPECT_EQ(reg(kClkCtrl0) & 0xA0u, 0xA0u) << "I2C0 and switch-matrix clocks";
    // The reset bit is active low: a set bit means the block has been released from reset.
    EXPECT_NE(reg(kResetCtrl0) & (1u << RESET_I2C0), 0u) << "left in reset";
    // PINASSIGN5: byte 0 is I2C0_SDA (function 20), byte 1 is I2C0_SCL (function 21).
    const uint32_t pinAssign5 = reg(QVT_SWM_BASE + 5 * 4);
    EXPECT_EQ(pinAssign5 & 0xFF, TARTET_I2CSDA);
    EXPECT_EQ((pinAssign5 >> 8) & 0xFF, TARTET_I2CSCL);
    EXPECT_EQ(reg(i2cReg(QVT_I2C0_BASE, offsetof(QVT_I2C_T, CLKDIV))), 5u);
    EXPECT_EQ(reg(i2cReg(QVT_I2C0_BASE, offsetof(QVT_I2C_T, MSTTIME))) & 0x7Eu, 0u);
}

TEST_F(I2cSetupTest, OperationsOnOtherBusNumbersTouchNoRegister) {
    struct Case {
        const char* what;
        void (*op)(int);
        int bus;
    };
    // The operations differ in the buses they serve: muxing ignores 1 and 2, while the shutdown
    // test below uses the interface operations on both. Negative numbers and numbers past the last
    // bus must be turned away before any register access.
    const Case cases[] = {
        {"setupMuxingI2C", setupMuxingI2C, 1},
        {"setupMuxingI2C", setupMuxingI2C, 2},
        {"setupMuxingI2C", setupMuxingI2C, -1},
        {"setupInterfaceI2C", setupInterfaceI2C, 3},
        {"startHostIfI2C", startHostIfI2C, -1},
        {"loopHostIfI2C", loopHostIfI2C, 3},
        {"shutdownInterfaceI2C", shutdownInterfaceI2C, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << "(" << c.bus << ")");
        // Cleared just before the call, so accesses made by the fixture or an earlier case do not
        // count.
        chip.resetCounters();

        c.op(c.bus);

        EXPECT_EQ(chip.counters().registerAccesses, 0u);
    }
}

TEST_F(I2cSetupTest, InterfaceEnablesThreeAddressesAndSlaveEvents) {
    verdict.allow("guestErrors", "the monitor function set by hand, to see other CFG bits kept");
    setupMuxingI2C(0);
    // Planted after the muxing has clocked the block and before the slave set-up; if the set-up
    // overwrote CFG instead of adding its bit, MONEN would be lost.
    chip.write(i2cReg(QVT_I2C0_BASE, offsetof(QVT_I2C_T, CFG)), 4, I2C_CFG_MONEN);

    setupInterfaceI2C(0);
    startHostIfI2C(0);

    // Bit 0 is clear in all three values, which leaves the address enabled; shutdown sets that
    // bit.
    EXPECT_EQ(reg(slvAdr(QVT_I2C0_BASE, 0)), 0x30u);
    EXPECT_EQ(reg(slvAdr(QVT_I2C0_BASE, 1)), 0x80u);
    EXPECT_EQ(reg(slvAdr(QVT_I2C0_BASE, 2)), 0x60u);
    // The mask picks bits 8 and 15, and both must be on. Other interrupt enables are not checked.
    EXPECT_EQ(reg(i2cReg(QVT_I2C0_BASE, offsetof(QVT_I2C_T, INTENSET))) & 0x8100u, 0x8100u);
    EXPECT_EQ(reg(i2cReg(QVT_I2C0_BASE, offsetof(QVT_I2C_T, CFG))), I2C_CFG_MONEN | I2C_CFG_SLVEN)
        << "slave function added, other bits kept";
}

TEST_F(I2cSetupTest, ShutdownDisablesAddressesSlaveAndClock) {
    verdict.allow("guestErrors", "the monitor function set by hand, to see other CFG bits kept");
    struct Case {
        int bus;
        uint32_t base;
        uint32_t clkBit;
    };
    // Bus 2 is expected to act on I2C0's registers and clock, so its row repeats the values of bus
    // 0.
    const Case cases[] = {
        {0, QVT_I2C0_BASE, CLK_I2C0},
        {1, QVT_I2C1_BASE, CLK_I2C1},
        {2, QVT_I2C0_BASE, CLK_I2C0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.bus);
        // The generic init brings up the block here because setupMuxingI2C does nothing for buses
        // 1 and 2.
        Chip_I2C_Init(pI2CArray[c.bus]);
        setupInterfaceI2C(c.bus);
        startHostIfI2C(c.bus);
        // Sets both function bits, so the final CFG check shows that shutdown clears SLVEN and
        // nothing else.
        chip.write(i2cReg(c.base, offsetof(QVT_I2C_T, CFG)), 4, I2C_CFG_SLVEN | I2C_CFG_MONEN);

        shutdownInterfaceI2C(c.bus);

        // Must be checked before the clock is switched back on below. clkBit is a bit position,
        // not a mask.
        EXPECT_EQ(reg(kClkCtrl0) & (1u << c.clkBit), 0u);
        Enable_Periph_Clock(c.clkBit);  // to look at the registers again
        // The address stays in the register with the disable bit added: 0x30 | 1 is 0x31.
        EXPECT_EQ(reg(slvAdr(c.base, 0)), 0x31u);
        EXPECT_EQ(reg(slvAdr(c.base, 1)), 0x81u);
        EXPECT_EQ(reg(slvAdr(c.base, 2)), 0x61u);
        EXPECT_EQ(reg(i2cReg(c.base, offsetof(QVT_I2C_T, CFG))), I2C_CFG_MONEN);
    }
}

TEST_F(I2cSetupTest, ClockIdOfBlock) {
    struct Case {
        QVT_I2C_T* block;
        CHIP_SYSCON_CLOCK_CTRL_T clock;
    };
    // Of these inputs only QVT_I2C1 selects its own clock; QVT_I2C2 and a null block both fall
    // back to CLK_I2C0.
    const Case cases[] = {
        {QVT_I2C0, CLK_I2C0},
        {QVT_I2C1, CLK_I2C1},
        {QVT_I2C2, CLK_I2C0},
        {nullptr, CLK_I2C0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(I2C_GetClockID(c.block), c.clock);
    }
}

TEST_F(I2cSetupTest, GenericInitClocksAndResetsTheBlock) {
    struct Case {
        QVT_I2C_T* block;
        uint32_t base;
        uint32_t bit;  // clock and reset slot
    };
    // One position serves both the clock and the reset register: 5 gives mask 0x20, 21 gives
    // 0x200000.
    const Case cases[] = {{QVT_I2C0, QVT_I2C0_BASE, 5}, {QVT_I2C1, QVT_I2C1_BASE, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.base);
        Chip_I2C_Init(c.block);
        // Leaves a mark for the second init to wipe. The assertion proves the write arrived;
        // otherwise the reset pulse check below could pass without any reset.
        chip.write(slvAdr(c.base, 0), 4, 0x30);
        ASSERT_EQ(reg(slvAdr(c.base, 0)), 0x30u);

        Chip_I2C_Init(c.block);

        EXPECT_NE(reg(kClkCtrl0) & (1u << c.bit), 0u);
        EXPECT_NE(reg(kResetCtrl0) & (1u << c.bit), 0u) << "left in reset";
        EXPECT_NE(reg(slvAdr(c.base, 0)), 0x30u) << "no reset pulse";

        Chip_I2C_DeInit(c.block);

        EXPECT_EQ(reg(kClkCtrl0) & (1u << c.bit), 0u);
    }
}

TEST_F(I2cSetupTest, IrqPinIsPort0Pin15) {
    // Starts with values that differ from both expected ones, so a function that wrote nothing
    // would fail.
    SL_PORTPIN_T pin{7, 7};
    IRQ_Pin_Config(&pin);
    EXPECT_EQ(pin.port, 0);
    EXPECT_EQ(pin.pin, 15);
    // Passes if the call returns; there is no result to compare.
    IRQ_Pin_Config(nullptr);  // no pin record: nothing to fill
}

}  // namespace
}  // namespace transport_test
