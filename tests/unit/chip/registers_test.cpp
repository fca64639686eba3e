// Register blocks seen from the bus: reset values, clock gating, reset holding, guest errors and
// the system-control clock logic.
#include <gtest/gtest.h>

#include <cstddef>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

// Checks the chip's registers through the same bus reads and writes that firmware would use,
// together with the counters that record what went wrong. Most peripheral blocks answer only when
// their clock is on and their reset is released, so tests that need them call clockAll() first and
// call it again after a reset. Since a refused read returns 0, the tests look at the guest error
// count as well as at the value to tell a real 0 from no answer.
constexpr uint32_t kSys = QVT_SYSCON_BASE;

// Takes a byte offset, normally from offsetof on the register struct, so the tests follow the
// header's layout instead of repeating addresses.
uint32_t sysReg(size_t off) {
    return kSys + static_cast<uint32_t>(off);
}

// Clocks every modelled peripheral so that their registers answer.
void clockAll(chip::Chip& c) {
    c.write(sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0)), 4, ~0u);
}

// SYSAHBCLKCTRL0 is left out of the table because clockAll() has already overwritten it; the next
// test checks its reset value on an untouched chip.
TEST(Registers, ResetValues) {
    chip::Chip c;
    clockAll(c);
    struct Case {
        const char* name;
        uint32_t addr;
        uint32_t value;
    } cases[] = {
        {"SYSCON.FROOSCCTRL", sysReg(offsetof(QVT_SYSCON_T, FROOSCCTRL)), 0x2},
        {"SYSCON.MAINCLKSEL", sysReg(offsetof(QVT_SYSCON_T, MAINCLKSEL)), 0},
        {"SYSCON.MAINCLKUEN", sysReg(offsetof(QVT_SYSCON_T, MAINCLKUEN)), 1},
        {"SYSCON.SYSAHBCLKDIV", sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKDIV)), 1},
        {"SYSCON.SYSAHBCLKCTRL1", sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL1)), 0},
        {"SYSCON.PRESETCTRL0", sysReg(offsetof(QVT_SYSCON_T, PRESETCTRL0)), 0xFFFFFFFF},
        {"SYSCON.PRESETCTRL1", sysReg(offsetof(QVT_SYSCON_T, PRESETCTRL1)), 0xFFFFFFFF},
        {"SYSCON.I2C0CLKSEL", sysReg(offsetof(QVT_SYSCON_T, I2C0CLKSEL)), 7},
        {"SYSCON.SPI0CLKSEL", sysReg(offsetof(QVT_SYSCON_T, SPI0CLKSEL)), 7},
        {"SYSCON.PINTSEL7", sysReg(offsetof(QVT_SYSCON_T, PINTSEL) + 28), 0},
        {"SYSCON.PDRUNCFG", sysReg(offsetof(QVT_SYSCON_T, PDRUNCFG)), 0xEDB0},
        {"SWM.PINASSIGN0", QVT_SWM_BASE + 0x00, 0xFFFFFFFF},
        {"SWM.PINASSIGN9", QVT_SWM_BASE + 0x24, 0xFFFFFFFF},
        {"GPIO.DIR0", QVT_GPIO_BASE + 0x2000, 0},
        {"GPIO.DIR1", QVT_GPIO_BASE + 0x2004, 0},
        {"GPIO.PIN0 (all pulled up)", QVT_GPIO_BASE + 0x2100, 0xFFFFFFFF},
        {"SPI0.CFG", QVT_SPI0_BASE + 0x00, 0},
        {"SPI0.STAT", QVT_SPI0_BASE + 0x08, SPI_STAT_TXRDY | SPI_STAT_MSTIDLE},
        {"SPI0.INTENSET", QVT_SPI0_BASE + 0x0C, 0},
        {"SPI0.TXCTRL", QVT_SPI0_BASE + 0x20, 0},
        {"SPI1.STAT", QVT_SPI1_BASE + 0x08, SPI_STAT_TXRDY | SPI_STAT_MSTIDLE},
        {"I2C0.CFG", QVT_I2C0_BASE + 0x00, 0},
        {"I2C0.STAT", QVT_I2C0_BASE + 0x04, I2C_STAT_MSTPENDING | I2C_STAT_SLVNOTSTR},
        {"I2C0.TIMEOUT", QVT_I2C0_BASE + 0x10, 0xFFFF},
        {"I2C0.MSTTIME", QVT_I2C0_BASE + 0x24, 0x77},
        {"I2C0.SLVADR0", QVT_I2C0_BASE + 0x48, I2C_SLVADR_SADISABLE},
        {"I2C1.SLVADR3", QVT_I2C1_BASE + 0x54, I2C_SLVADR_SADISABLE},
        {"I2C2.SLVQUAL0", QVT_I2C2_BASE + 0x58, 0},
        {"CRC.MODE", QVT_CRC_BASE + 0x0, 0},
        {"CRC.SEED", QVT_CRC_BASE + 0x4, 0xFFFF},
        {"PINT.ISEL", QVT_PINT_BASE + 0x00, 0},
        {"PINT.IST", QVT_PINT_BASE + 0x24, 0},
        {"NVIC.ISER", QVT_NVIC_BASE + 0x000, 0},
        {"SCB.CPUID", QVT_SCB_BASE + 0x00, 0x410CC601},
        {"SCB.VTOR", QVT_SCB_BASE + 0x08, 0},
        {"SCB.AIRCR", QVT_SCB_BASE + 0x0C, 0xFA050000},
        {"SYST.CTRL", QVT_SYSTICK_BASE + 0x0, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.read(k.addr, 4), k.value) << k.name;
    // Many of the expected values are 0, which is also what a refused access reads as. Zero errors
    // proves that each address in the table really answered.
    EXPECT_EQ(c.counters().guestErrors, 0u);
}

TEST(Registers, ClockEnableResetValueKeepsOnlyCoreBlocks) {
    chip::Chip c;
    // 0x1F is bits 0 to 4, the clocks that are on without any firmware action.
    EXPECT_EQ(c.read(sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0)), 4), 0x1Fu);
    // Bit 0 (the system clock) cannot be switched off.
    c.write(sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0)), 4, 0);
    EXPECT_EQ(c.read(sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0)), 4), 1u);
}

// Each gated block: registers read 0 and ignore writes while unclocked or held in reset, with a
// guest error counted per access; once clocked and released they answer.
TEST(Registers, UnclockedOrHeldInResetBlocksDoNotRespond) {
    // Each row names a register that reads back what was written, with a value that differs from
    // its reset value; the last check of the loop depends on that difference.
    struct Case {
        const char* name;
        uint32_t reg;  // a read/write register of the block
        // The same bit number serves SYSAHBCLKCTRL0 and PRESETCTRL0, so one field drives both
        // halves of the test.
        unsigned bit;  // clock and reset bit
        uint32_t value;
    } cases[] = {
        {"SWM", QVT_SWM_BASE + 0x10, SYSCON_CLK_SWM_BIT, 0x12345678},
        {"I2C0", QVT_I2C0_BASE + 0x14, SYSCON_CLK_I2C0_BIT, 0x5},
        {"I2C1", QVT_I2C1_BASE + 0x14, SYSCON_CLK_I2C1_BIT, 0x6},
        {"I2C2", QVT_I2C2_BASE + 0x14, SYSCON_CLK_I2C2_BIT, 0x7},
        {"SPI0", QVT_SPI0_BASE + 0x04, SYSCON_CLK_SPI0_BIT, 0x1234},
        {"SPI1", QVT_SPI1_BASE + 0x04, SYSCON_CLK_SPI1_BIT, 0x4321},
        {"CRC", QVT_CRC_BASE + 0x0, SYSCON_CLK_CRC_BIT, 0x36},
        {"GPIO0", QVT_GPIO_BASE + 0x2000, SYSCON_CLK_GPIO0_BIT, 0x4000},
        {"GPIO1", QVT_GPIO_BASE + 0x2004, SYSCON_CLK_GPIO1_BIT, 0x8000},
        {"PINT", QVT_PINT_BASE + 0x04, SYSCON_CLK_GPIO_INT_BIT, 0x3},
    };
    const uint32_t clk = sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0));
    const uint32_t rst = sysReg(offsetof(QVT_SYSCON_T, PRESETCTRL0));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new chip for each block starts the error count at 0 and leaves the other gated blocks
        // unclocked.
        chip::Chip c;
        // Unclocked.
        c.write(k.reg, 4, k.value);
        EXPECT_EQ(c.read(k.reg, 4), 0u);
        // One error for the write and one for the read.
        EXPECT_EQ(c.counters().guestErrors, 2u);
        // Clocked: it answers.
        c.write(clk, 4, c.read(clk, 4) | (1u << k.bit));
        // The earlier write was dropped, so the value has to be written again now that the block
        // is clocked.
        c.write(k.reg, 4, k.value);
        EXPECT_EQ(c.read(k.reg, 4), k.value);
        // Held in reset: the register went back to its reset value and does not answer.
        c.write(rst, 4, ~(1u << k.bit));
        EXPECT_EQ(c.read(k.reg, 4), 0u);
        c.write(k.reg, 4, k.value);
        // The accesses to the clocked block added nothing; the read and the write during reset
        // bring the count from 2 to 4.
        EXPECT_EQ(c.counters().guestErrors, 4u);
        c.write(rst, 4, ~0u);
        // A 0 bit in PRESETCTRL0 holds a block in reset and a 1 releases it. Finding the old value
        // here would mean that the pulse did not clear the register or that the write made during
        // reset got through.
        EXPECT_NE(c.read(k.reg, 4), k.value) << "the reset pulse restored the reset value";
        EXPECT_EQ(c.counters().guestErrors, 4u);
    }
}

TEST(Registers, GuestErrorsAreCountedNotFatal) {
    chip::Chip c;
    // With the clocks on, an error below comes from the access itself and not from a gated block.
    clockAll(c);
    struct Case {
        const char* what;
        uint32_t addr;
        unsigned size;
        bool write;
    } cases[] = {
        {"unmodelled SYSCON offset", kSys + 0x300, 4, false},
        {"unmodelled SPI offset", QVT_SPI0_BASE + 0x40, 4, true},
        {"byte access to an SPI register", QVT_SPI0_BASE + 0x08, 1, false},
        {"unaligned word", QVT_RAM_BASE + 2, 4, false},
        {"unmapped address", 0x60000000, 4, false},
        {"store to flash", 0x100, 4, true},
        {"store to ROM", QVT_ROM_BASE, 4, true},
        {"read of write-only INTENCLR", QVT_I2C0_BASE + 0x0C, 4, false},
        {"write of read-only RXDAT", QVT_SPI0_BASE + 0x14, 4, true},
        {"halfword access to the NVIC", QVT_NVIC_BASE, 2, false},
    };
    // Running total of expected errors. It grows by one per row, so an access that counts twice or
    // not at all fails at its own row.
    uint64_t n = 0;
    for (const Case& k : cases) {
        if (k.write) {
            c.write(k.addr, k.size, 0xFFFFFFFF);
        } else {
            EXPECT_EQ(c.read(k.addr, k.size), 0u) << k.what;
        }
        EXPECT_EQ(c.counters().guestErrors, ++n) << k.what;
    }
    // The log holds one entry for each counted error.
    EXPECT_EQ(c.guestErrorLog().size(), n);
    EXPECT_EQ(c.flash()[0x100], 0xFF) << "the store to flash changed nothing";
}

TEST(Registers, RegisterAccessesAreCounted) {
    chip::Chip c;
    // Starts the count from zero so that the two accesses to MAINCLKSEL are all it can show.
    c.resetCounters();
    c.read(sysReg(offsetof(QVT_SYSCON_T, MAINCLKSEL)), 4);
    c.write(sysReg(offsetof(QVT_SYSCON_T, MAINCLKSEL)), 4, 0);
    c.read(QVT_RAM_BASE, 4);  // memory is not a register
    EXPECT_EQ(c.counters().registerAccesses, 2u);
}

// The main clock selection takes effect only on a 0 -> 1 transition of MAINCLKUEN; the CPU clock
// follows the FRO set through the power API and SYSAHBCLKDIV.
TEST(Registers, MainClockSelectionAndCpuClock) {
    chip::Chip c;
    const uint32_t sel = sysReg(offsetof(QVT_SYSCON_T, MAINCLKSEL));
    const uint32_t uen = sysReg(offsetof(QVT_SYSCON_T, MAINCLKUEN));
    const uint32_t div = sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKDIV));
    EXPECT_EQ(c.cpuHz(), 15000000u) << "the FRO output is halved after reset";
    // The frequency argument is in kHz. romCall() returns true when the address is a ROM function,
    // which says nothing about whether the frequency was accepted.
    ASSERT_TRUE(c.romCall(c.setFroEntry(), 30000, 0));
    EXPECT_EQ(c.cpuHz(), 30000000u);
    EXPECT_EQ(c.requestedFroKHz(), 30000u);
    EXPECT_EQ(c.read(sysReg(offsetof(QVT_SYSCON_T, FROOSCCTRL)), 4) & 3, 2u);

    c.write(sel, 4, 2);  // low-power oscillator, not yet applied
    EXPECT_EQ(c.cpuHz(), 30000000u);
    c.write(uen, 4, 1);  // no 0 -> 1 transition: still not applied
    EXPECT_EQ(c.cpuHz(), 30000000u);
    // MAINCLKUEN is 1 after reset, so a 0 has to be written first to make the rising edge
    // possible.
    c.write(uen, 4, 0);
    c.write(uen, 4, 1);
    EXPECT_EQ(c.read(uen, 4) & 1, 1u);
    EXPECT_EQ(c.cpuHz(), 1000000u);

    c.write(sel, 4, 0);
    c.write(uen, 4, 0);
    c.write(uen, 4, 1);
    // The divider acts at once, without a MAINCLKUEN edge: 30 MHz / 3 = 10 MHz.
    c.write(div, 4, 3);
    EXPECT_EQ(c.cpuHz(), 10000000u);

    // The examples' 24 MHz, and a frequency the power API does not offer.
    ASSERT_TRUE(c.romCall(c.setFroEntry(), 24000, 0));
    // The divider of 3 is still set, so 24 MHz gives 8 MHz.
    EXPECT_EQ(c.cpuHz(), 8000000u);
    const uint64_t errors = c.counters().guestErrors;
    ASSERT_TRUE(c.romCall(c.setFroEntry(), 25000, 0));
    // The refused 25 MHz request leaves the old clock running and shows up only as one more guest
    // error.
    EXPECT_EQ(c.cpuHz(), 8000000u);
    EXPECT_EQ(c.counters().guestErrors, errors + 1);
}

// The power API is reached by the firmware's pointer chase through the ROM tables, and each
// ROM function address holds a `bx lr`.
TEST(Registers, RomTablesLeadToTheSetFroFunction) {
    chip::Chip c;
    const uint32_t romApi = c.read(chip::kRomApiPointer, 4);
    // Entry 3 of the first table points to the power table, whose entry 2 is the function. Entries
    // are 4 bytes, so the offsets are 12 and 8.
    const uint32_t powerApi = c.read(romApi + 3 * 4, 4);
    const uint32_t setFro = c.read(powerApi + 2 * 4, 4);
    EXPECT_EQ(setFro, c.setFroEntry());
    EXPECT_EQ(setFro & 1u, 1u) << "Thumb bit";
    for (uint32_t fn : {setFro, chip::kIapEntry, chip::kIapEntry6x}) {
        EXPECT_TRUE(c.isRomFunction(fn));
        // The Thumb bit marks the instruction set and is not part of the address, so it is masked
        // off to read the halfword.
        EXPECT_EQ(c.read(fn & ~1u, 2), 0x4770u) << std::hex << fn;
    }
    EXPECT_EQ(c.read(0x1FFF1FF8, 4), romApi) << "the QVT6x ROM carries the same pointer";
    EXPECT_FALSE(c.isRomFunction(0x0F001001));
    // An address outside the ROM functions is refused with false, so the caller can tell it from a
    // handled call.
    EXPECT_FALSE(c.romCall(0x00002001, 0, 0));
}

TEST(Registers, SystemResetKeepsRamAndFlashPowerOnClearsRam) {
    chip::Chip c;
    clockAll(c);
    c.write(QVT_RAM_BASE + 0x40, 4, 0xCAFEF00D);
    // Sets the flash byte directly, since a store over the bus would be refused as a guest error.
    c.flash()[0x2000] = 0x12;
    c.write(QVT_SPI0_BASE + 0x04, 4, 0x55);
    // The write only raises the request; the chip keeps its state until systemReset() is called.
    c.write(QVT_SCB_BASE + 0x0C, 4, 0x05FA0004);
    ASSERT_TRUE(c.resetRequested());
    c.systemReset();
    EXPECT_FALSE(c.resetRequested());
    EXPECT_EQ(c.read(QVT_RAM_BASE + 0x40, 4), 0xCAFEF00Du);
    EXPECT_EQ(c.read(sysReg(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0)), 4), 0x1Fu);
    // The reset switched the SPI clock off again. Without this call the 0 read next would come
    // from the gated block and prove nothing about the register.
    clockAll(c);
    EXPECT_EQ(c.read(QVT_SPI0_BASE + 0x04, 4), 0u);

    c.powerOnReset(chip::RamInit::Zero);
    EXPECT_EQ(c.read(QVT_RAM_BASE + 0x40, 4), 0u);
    EXPECT_EQ(c.flash()[0x2000], 0x12);
    c.powerOnReset(chip::RamInit::Garbage);
    // Garbage can contain zero bytes by chance, so the test asks for more than half to be nonzero
    // instead of all of them.
    size_t nonZero = 0;
    for (uint8_t b : c.ram())
        nonZero += b != 0;
    EXPECT_GT(nonZero, c.ram().size() / 2) << "garbage RAM after power-on";
}

// A write counts only with 0x05FA in the upper half; without it the reset request is ignored and
// recorded as a guest error. The register reads back 0xFA05 there, so writing back a value just
// read does not carry the key.
TEST(Registers, AircrNeedsItsKey) {
    chip::Chip c;
    c.write(QVT_SCB_BASE + 0x0C, 4, 0x00000004);
    EXPECT_FALSE(c.resetRequested());
    EXPECT_EQ(c.counters().guestErrors, 1u);
    c.write(QVT_SCB_BASE + 0x0C, 4, 0x05FA0004);
    EXPECT_TRUE(c.resetRequested());
}

}  // namespace
