// The host side of the hardware access layer over the chip model: register proxies reach the
// right bus address, memory addresses resolve into the model, host buffers reach the boot ROM
// through alias addresses, and the test controls (cycle budget, resets, interrupts) work.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "chip/chip.h"
#include "chip_fixture.h"
#include "qvt_hal.h"
#include "qvt_regs.h"

namespace {

using qvt_test::ChipFixture;
using qvt_test::RunEnd;

// Firmware-style code runs here against the chip model: register proxies and memory pointers turn
// into bus addresses, and the results are checked on the model directly through chip(). Accesses
// also move the model's clock, which is what lets a cycle budget end a loop and an interrupt
// handler run in the middle of straight-line code. Calls that would not return on hardware leave
// by exception, and runFor() turns that into a RunEnd value. Cycle cost, budget and handlers are
// set through hal functions rather than on the chip object, so tests that change the cost or set a
// budget directly put it back at their end.
class Hal : public ChipFixture {};

// The table takes addresses of proxies without reading them, and addrOf() maps these back to the
// bus. For B[1][15] the second port starts 32 bytes in, so the offset is 32 + 15 = 0x2F.
TEST_F(Hal, RegisterProxiesHitTheirBusAddress) {
    QVT_SYSCON->SYSAHBCLKCTRL0 = 0xFFFFFFFF;
    struct Case {
        const char* name;
        const volatile void* reg;
        uint32_t addr;
    } cases[] = {
        {"SYSCON.PDRUNCFG", &QVT_SYSCON->PDRUNCFG, 0x40048238},
        {"SYSCON.PINTSEL[3]", &QVT_SYSCON->PINTSEL[3], 0x40048184},
        {"SWM.PINASSIGN[4]", &QVT_SWM->PINASSIGN[4], 0x4000C010},
        {"GPIO.DIRSET[1]", &QVT_GPIO_PORT->DIRSET[1], 0xA0002384},
        {"GPIO.B[1][15]", &QVT_GPIO_PORT->B[1][15], 0xA000002F},
        {"SPI1.TXDAT", &QVT_SPI1->TXDAT, 0x4005C01C},
        {"I2C2.SLVADR[2]", &QVT_I2C2->SLVADR[2], 0x40070050},
        {"CRC.WRDATA8", &QVT_CRC->WRDATA8, 0x50000008},
        {"PINT.IST", &QVT_PINT->IST, 0xA0004024},
        {"NVIC.IPR[2]", &QVT_NVIC->IPR[2], 0xE000E408},
        {"SCB.AIRCR", &QVT_SCB->AIRCR, 0xE000ED0C},
        {"SYSTICK.LOAD", &QVT_SYSTICK->LOAD, 0xE000E014},
    };
    for (const Case& k : cases)
        EXPECT_EQ(hal::addrOf(k.reg), k.addr) << k.name;

    // Writes and reads go to the model.
    QVT_SPI0->DLY = 0x1234;
    EXPECT_EQ(chip().read(QVT_SPI0_BASE + 4, 4), 0x1234u);
    QVT_I2C1->SLVADR[2] = 0x60;
    EXPECT_EQ(chip().read(QVT_I2C1_BASE + 0x50, 4), 0x60u);
    QVT_GPIO_PORT->DIRSET[1] = 1u << 15;
    QVT_GPIO_PORT->B[1][15] = 1;
    EXPECT_TRUE(pin(1, 15));
    EXPECT_EQ(static_cast<uint32_t>(QVT_GPIO_PORT->PIN[1]) & (1u << 15), 1u << 15);
    QVT_SYSCON->SYSAHBCLKCTRL0 |= 1u << SYSCON_CLK_CRC_BIT;
    QVT_CRC->MODE = 0x36;
    QVT_CRC->SEED = 0xFFFFFFFF;
    QVT_CRC->WRDATA8 = '1';
    // The low byte goes in first: the value is 0x3332, so '2' follows the '1' written before and
    // '3' comes last. Swapping the halves would change the checksum.
    QVT_CRC->WRDATA16 = static_cast<uint16_t>('2' | '3' << 8);
    EXPECT_EQ(static_cast<uint32_t>(QVT_CRC->SUM), 0x884863D2u) << "CRC-32 of \"123\"";
    EXPECT_EQ(chip().counters().guestErrors, 0u);
}

TEST_F(Hal, EveryBusAccessAdvancesTheClock) {
    hal::setCyclesPerAccess(7);
    const uint64_t t = chip().now();
    (void)static_cast<uint32_t>(QVT_SYSCON->MAINCLKSEL);
    QVT_SYSCON->MAINCLKSEL = 0;
    // One read and one write at 7 cycles each make 14; now() itself costs nothing.
    EXPECT_EQ(chip().now() - t, 14u);
    // The budget test further down counts on 4 cycles per access.
    hal::setCyclesPerAccess(4);
}

TEST_F(Hal, MemoryAddressesResolveIntoTheModel) {
    *QVT_ADDR(volatile uint32_t, 0x10000000) = 0x44;
    EXPECT_EQ(chip().read(0x10000000, 4), 0x44u);
    chip().flash()[0x1F00] = 0x81;
    EXPECT_EQ(*QVT_ADDR(const uint8_t, 0x1F00), 0x81);
    // The pointer is the model's own storage, not a copy, so writes through it and through the bus
    // meet in the same bytes.
    EXPECT_EQ(QVT_ADDR(uint8_t, 0x0F001FF8), chip().rom().data() + 0x1FF8);
    EXPECT_THROW(hal::memPtr(0x20000000), std::out_of_range);
    // Model memory has its own bus address.
    EXPECT_EQ(hal_busAddr(QVT_ADDR(uint32_t, 0x10000010)), 0x10000010u);
    EXPECT_EQ(hal_busAddr(&chip().flash()[0x2000]), 0x2000u);
}

// The boot ROM reads the command words and the source buffer of a copy from host statics.
TEST_F(Hal, HostBuffersReachTheBootRomThroughAliases) {
    static struct {
        uint32_t cmd;
        uint32_t par[4];
        uint32_t stat;
        uint32_t res[4];
    } iap;
    alignas(4) static uint8_t block[512];
    // The pattern wraps at 256 but, as 7 is odd, holds each byte value once per 256 bytes, so a
    // shifted copy would not compare equal.
    for (int i = 0; i < 512; ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    const uint32_t a1 = hal_busAddr(block);
    EXPECT_EQ(hal_busAddr(block), a1) << "stable";
    EXPECT_GE(a1, chip::kAliasBase);
    // An alias covers the buffer as one linear range, so offsets carry over in both directions, as
    // the ROM needs when it walks the source.
    EXPECT_EQ(hal_busAddr(block + 100), a1 + 100);
    EXPECT_EQ(hal::memPtr(a1 + 3), block + 3);

    iap.cmd = 50;
    iap.par[0] = iap.par[1] = 8;
    hal_callRom2(chip::kIapEntry, &iap.cmd, &iap.stat);
    ASSERT_EQ(iap.stat, 0u);
    iap.cmd = 51;
    iap.par[0] = 0x2000;
    iap.par[1] = hal_busAddr(block);
    iap.par[2] = 512;
    // The first call left 0 here; a nonzero preset makes sure the 0 checked below was written by
    // the second call.
    iap.stat = 0xFFFF;
    hal_callRom2(chip::kIapEntry, &iap.cmd, &iap.stat);
    ASSERT_EQ(iap.stat, 0u);
    EXPECT_EQ(std::memcmp(&chip().flash()[0x2000], block, 512), 0);
    // Not a ROM function.
    EXPECT_THROW(hal_callRom2(0x00002001, &iap.cmd, &iap.stat), std::logic_error);
}

TEST_F(Hal, PowerApiThroughThePointerChase) {
    // Each word read from ROM is itself a bus address and must go through QVT_ADDR again before it
    // can be followed: root pointer, then entry 3 for the power table, then entry 2 for the
    // function.
    const uint32_t romApi = *QVT_ADDR(const uint32_t, 0x0F001FF8);
    const uint32_t powerApi = QVT_ADDR(const uint32_t, romApi)[3];
    const uint32_t setFro = QVT_ADDR(const uint32_t, powerApi)[2];
    hal_callRom1(setFro, 30000);
    EXPECT_EQ(chip().requestedFroKHz(), 30000u);
    EXPECT_EQ(chip().cpuHz(), 30000000u);
}

TEST_F(Hal, BudgetStopsAnEndlessLoop) {
    // The loop must touch a register, since the budget can stop it only at a bus access.
    const RunEnd end = runFor(10000, [] {
                           for (;;)
                               (void)static_cast<uint32_t>(QVT_SYSCON->MAINCLKSEL);
                       }).end;
    EXPECT_EQ(end, RunEnd::TimedOut);
    // With 40 cycles left, the tenth read ends exactly on the limit and still counts; the eleventh
    // throws before the increment.
    hal::setCycleBudget(chip().now() + 40);
    int reads = 0;
    try {
        for (;;) {
            (void)static_cast<uint32_t>(QVT_SYSCON->MAINCLKSEL);
            ++reads;
        }
    } catch (const hal::BudgetExhausted&) {
    }
    EXPECT_EQ(reads, 10) << "4 cycles per access";
    // Without this the spent budget would stay in force for later accesses.
    hal::clearCycleBudget();
}

TEST_F(Hal, WhatNeverReturnsThrows) {
    EXPECT_EQ(runFor(1000, [] { hal_systemReset(); }).end, RunEnd::Reset);
    EXPECT_TRUE(chip().resetRequested());
    const auto r = runFor(1000, [] { hal_startApplication(0x10001000, 0x2101); });
    EXPECT_EQ(r.end, RunEnd::AppStarted);
    EXPECT_EQ(r.sp, 0x10001000u);
    EXPECT_EQ(r.pc, 0x2101u);
}

TEST_F(Hal, PowerCutStopsTheFirmware) {
    // Static, because the lambda captures nothing and can still reach it.
    static struct { uint32_t cmd, par[4], stat, res[4]; } iap;
    chip().failPowerAfterFlashOps(1);
    const auto r = runFor(1000000, [] {
        iap.cmd = 50;
        iap.par[0] = iap.par[1] = 9;
        hal_callRom2(chip::kIapEntry, &iap.cmd, &iap.stat);
        iap.cmd = 52;
        hal_callRom2(chip::kIapEntry, &iap.cmd, &iap.stat);
        QVT_SYSCON->MAINCLKSEL = 0;  // never reached
    });
    EXPECT_EQ(r.end, RunEnd::PowerLost);
    EXPECT_TRUE(chip().powerLost());
}

// At namespace scope because the handler is a plain function with no context argument; the test
// zeroes it before use.
int g_handled = 0;
void countingHandler() {
    ++g_handled;
    // Drops the pending bit, so one request gives one run.
    QVT_NVIC->ICPR[0] = 1u << 5;
}

TEST_F(Hal, InterruptHandlersRunWhenTheModelWouldTakeThem) {
    g_handled = 0;
    hal::setIrqHandler(5, countingHandler);
    QVT_NVIC->ISER[0] = 1u << 5;
    hal_disableIrq();
    // The request stays pending while interrupts are masked, which is why the unmasking alone is
    // enough to run the handler.
    QVT_NVIC->ISPR[0] = 1u << 5;
    EXPECT_EQ(g_handled, 0) << "masked";
    hal_enableIrq();
    EXPECT_EQ(g_handled, 1) << "taken right after unmasking";
    QVT_NVIC->ISPR[0] = 1u << 5;
    // With interrupts on, the handler has run before the register write returns to the test.
    EXPECT_EQ(g_handled, 2);
    QVT_NVIC->ICER[0] = 1u << 5;
    QVT_NVIC->ISPR[0] = 1u << 5;
    EXPECT_EQ(g_handled, 2) << "disabled in the NVIC";
}

TEST(HalDetached, AccessWithoutAModelIsAnError) {
    // A plain TEST without the fixture, so no model gets attached again before the access.
    hal::attach(nullptr);
    EXPECT_THROW((void)static_cast<uint32_t>(QVT_SYSCON->MAINCLKSEL), std::logic_error);
}

}  // namespace
