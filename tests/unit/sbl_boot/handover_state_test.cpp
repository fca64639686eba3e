// What an application finds when the boot loader hands over: after the reset-time check, and
// after the host's BOOT command.
#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "qvt_regs.h"
#include "sl_main.h"
#include "syscon.h"

namespace boot_test {
namespace {

constexpr uint32_t kSysAhbClkCtrl0 = QVT_SYSCON_BASE + 0x080;
constexpr uint32_t kMainClkSel = QVT_SYSCON_BASE + 0x050;
constexpr uint32_t kIser = QVT_NVIC_BASE + 0x000;
constexpr uint32_t kSysTickCtrl = QVT_SYSTICK_BASE + 0x0;
constexpr uint32_t kSpi0Cfg = QVT_SPI0_BASE + 0x00;

constexpr uint32_t bit(uint32_t n) {
    return 1u << n;
}

class Handover : public BootFlow {
  protected:
    // Leaves the core in a state a reset would not: an interrupt line enabled, the system tick
    // running, interrupts masked. The hand-over after the reset-time check must not touch it.
    void disturbCore() {
        chip.write(kIser, 4, bit(QVT_SPI0_IRQn) | bit(QVT_I2C0_IRQn));
        chip.write(kSysTickCtrl, 4, SYSTICK_CTRL_ENABLE);
        chip.setPrimask(true);
    }
};

TEST_F(Handover, StateAfterTheResetTimeCheck) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({}));
    disturbCore();

    const RunResult r = runFromReset();
    ASSERT_EQ(r.outcome, Outcome::AppStarted);

    const uint32_t clocks = read32(kSysAhbClkCtrl0);
    EXPECT_NE(clocks & bit(CLK_SWM), 0u) << "switch matrix clock on";
    EXPECT_EQ(clocks & bit(CLK_IOCON), 0u) << "IOCON clock off";
    EXPECT_EQ(clocks & bit(CLK_GPIO0), 0u) << "GPIO port 0 clock off";
    EXPECT_NE(clocks & bit(20), 0u) << "GPIO port 1 clock on";
    EXPECT_EQ(read32(kMainClkSel) & 3u, 0u) << "main clock on the internal oscillator";
    EXPECT_EQ(chip.requestedFroKHz(), 30000u);

    EXPECT_TRUE(drivesPin(P1_15, true)) << "LED pin an output driven high";
    EXPECT_TRUE(pinIsInput(P0_14)) << "IRQ line sampled as an input";
    EXPECT_FALSE(wasLow(P1_15)) << "LED never on";

    EXPECT_EQ(read32(kIser), bit(QVT_SPI0_IRQn) | bit(QVT_I2C0_IRQn));
    EXPECT_EQ(read32(kSysTickCtrl) & SYSTICK_CTRL_ENABLE, SYSTICK_CTRL_ENABLE);
    EXPECT_TRUE(chip.primask());
    EXPECT_EQ(chip.vtor(), 0u) << "the boot loader's vector table stays in force";
}

TEST_F(Handover, StateAfterTheBootCommand) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({.setup = spiPinSetup(IMG_AP_WAIT)}));
    disturbCore();
    HostScript host(chip, HostScript::Bus::Spi, P0_14,
                    {{.request = {SH_CMD_WHO_AM_I}, .responseLen = 4}, {.request = {SH_CMD_BOOT}}});

    const RunResult r = runFromReset(3 * kDefaultBudgetCycles);
    ASSERT_EQ(r.outcome, Outcome::AppStarted);
    EXPECT_EQ(r.pc, kAppPc);
    ASSERT_TRUE(host.exchanges()[0].answered);

    const uint32_t clocks = read32(kSysAhbClkCtrl0);
    EXPECT_EQ(clocks & bit(CLK_SPI0), 0u) << "SPI0 clock off";
    EXPECT_NE(clocks & bit(CLK_SWM), 0u);
    EXPECT_EQ(clocks & bit(CLK_IOCON), 0u);
    EXPECT_EQ(clocks & bit(CLK_GPIO0), 0u);
    EXPECT_EQ(read32(kMainClkSel) & 3u, 0u);

    // Look at the SPI configuration with the clock on again: disabled, the slave set-up kept.
    chip.write(kSysAhbClkCtrl0, 4, clocks | bit(CLK_SPI0));
    EXPECT_EQ(read32(kSpi0Cfg) & SPI_CFG_SPI_EN, 0u);
    EXPECT_EQ(read32(kSpi0Cfg) & SPI_CFG_MASTER_EN, 0u);

    EXPECT_TRUE(drivesPin(P0_14, true)) << "IRQ line an output, released";
    EXPECT_TRUE(drivesPin(P1_15, false)) << "LED on";
    EXPECT_EQ(read32(kIser), 0u) << "every interrupt line disabled";
    EXPECT_EQ(read32(kSysTickCtrl) & SYSTICK_CTRL_ENABLE, 0u) << "system tick stopped";
    EXPECT_FALSE(chip.primask()) << "interrupts globally enabled";
}

}  // namespace
}  // namespace boot_test
