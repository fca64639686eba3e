// The I2C image's boot flow: reset-time sampling of its IRQ line P0_15 (P0_14 is the I2C clock
// there), the resident boot loader answering over I2C0, and the I2C shutdown before BOOT.
#include <gtest/gtest.h>

#include <ostream>

#include "boot_fixture.h"
#include "qvt_regs.h"
#include "sl_hostif.h"
#include "sl_main.h"
#include "syscon.h"

namespace boot_test {
namespace {

struct SenseCase {
    const char* name;
    bool p0_15Low;
    bool p0_14Low;
    bool starts;
};

void PrintTo(const SenseCase& c, std::ostream* os) {
    *os << c.name;
}

class I2cImage : public BootFlow {};

class I2cSense : public BootFlow, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(I2cSense, SamplesP0_15) {
    const SenseCase& c = GetParam();
    installImage(SL_BOOTAPP_ADDR1, makeImage({}));
    // Both levels are set before the run because the boot loader samples the line at reset.
    holdLow(P0_15, c.p0_15Low);
    holdLow(P0_14, c.p0_14Low);
    EXPECT_EQ(runFromReset().outcome, c.starts ? Outcome::AppStarted : Outcome::Resident);
}

// The third case tells the two lines apart: an image that sampled P0_14 would stay resident there
// instead of starting the application.
INSTANTIATE_TEST_SUITE_P(I2cBoot, I2cSense,
                         ::testing::Values(SenseCase{"BothHigh", false, false, true},
                                           SenseCase{"IrqLineLow", true, false, false},
                                           SenseCase{"ClockLineLowOnly", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cImage, ServesTheHostOverI2c0) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({}));
    // Slot 1 holds an image that would start, so the low line is what keeps the boot loader
    // resident. The script releases it when the LED goes on, and a later fall can then signal a
    // response.
    holdLow(P0_15, true);
    HostScript host(chip, HostScript::Bus::I2c, P0_15,
                    {{.request = {SH_CMD_WHO_AM_I}, .responseLen = 4},
                     {.request = {SH_CMD_GET_VERSION}, .responseLen = 6}});
    // An I2C byte with its acknowledge takes nine clocks, 22.5 us at 400 kHz; both exchanges have
    // to end within this budget.
    const RunResult r = runFromReset(4 * kDefaultBudgetCycles);

    ASSERT_EQ(r.outcome, Outcome::Resident);
    EXPECT_EQ(slIfConfig.hostIrqPortPin.port, 0);
    EXPECT_EQ(slIfConfig.hostIrqPortPin.pin, 15);
    ASSERT_TRUE(host.exchanges()[0].answered);
    EXPECT_EQ(host.exchanges()[0].response, (std::vector<uint8_t>{0x55, 0xA0, 0x00, 0x00}));
    ASSERT_TRUE(host.exchanges()[1].answered);
    EXPECT_EQ(host.exchanges()[1].response,
              (std::vector<uint8_t>{0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}));
    EXPECT_EQ(slIfConfig.ifSel, SL_I2C0);
}

TEST_F(I2cImage, ShutsI2c0DownBeforeBoot) {
    // No line is held low here: the image's IMG_AP_WAIT setup keeps the boot loader resident until
    // the script sends BOOT, which expects no response.
    installImage(SL_BOOTAPP_ADDR1, makeImage({.setup = spiPinSetup(IMG_AP_WAIT)}));
    HostScript host(chip, HostScript::Bus::I2c, P0_15, {{.request = {SH_CMD_BOOT}}});
    const RunResult r = runFromReset(4 * kDefaultBudgetCycles);
    ASSERT_EQ(r.outcome, Outcome::AppStarted);
    EXPECT_EQ(r.pc, kAppPc);

    const uint32_t clocks = read32(QVT_SYSCON_BASE + 0x080);
    EXPECT_EQ(clocks & (1u << CLK_I2C0), 0u) << "I2C0 clock off";
    // The clock goes on again so that the I2C0 registers can be read. The clock bit has to be
    // checked before this write, which sets it.
    chip.write(QVT_SYSCON_BASE + 0x080, 4, clocks | (1u << CLK_I2C0));
    EXPECT_EQ(read32(QVT_I2C0_BASE + 0x00) & I2C_CFG_SLVEN, 0u) << "slave function off";
    // The slave address registers lie one word apart, at offsets 0x48, 0x4C and 0x50.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_NE(read32(QVT_I2C0_BASE + 0x48 + 4 * i) & I2C_SLVADR_SADISABLE, 0u)
            << "address " << i << " disabled";
    }
}

}  // namespace
}  // namespace boot_test
