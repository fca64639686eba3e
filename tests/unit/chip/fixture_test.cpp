// The test fixture itself: firmware-style code written against the register blocks runs as a
// poll step or as an endless loop while the fixture's master transfers proceed.
#include <gtest/gtest.h>

#include <vector>

#include "chip_fixture.h"
#include "qvt_regs.h"

namespace {

using qvt_test::ChipFixture;
using qvt_test::RunEnd;

std::vector<uint8_t> g_rx;
bool g_deselected = false;

void spiSetup() {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= (1u << SYSCON_CLK_SPI0_BIT) | (1u << SYSCON_CLK_SWM_BIT);
    QVT_SWM->PINASSIGN[3] = 0x18FFFFFF;  // SCK P0_24
    QVT_SWM->PINASSIGN[4] = 0xFF151419;  // MOSI P0_25, MISO P0_20, SSEL0 P0_21
    QVT_SPI0->TXCTRL = 0x07000000;
    QVT_SPI0->CFG = SPI_CFG_SPI_EN;
}

void spiPoll() {
    const uint32_t st = QVT_SPI0->STAT;
    if (st & SPI_STAT_RXRDY)
        g_rx.push_back(static_cast<uint8_t>(QVT_SPI0->RXDAT));
    if (st & SPI_STAT_SSD) {
        QVT_SPI0->STAT = SPI_STAT_SSD;
        g_deselected = true;
    }
}

[[noreturn]] void spiLoop() {
    for (;;)
        spiPoll();
}

void i2cSetup() {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= (1u << SYSCON_CLK_I2C0_BIT) | (1u << SYSCON_CLK_SWM_BIT);
    QVT_SWM->PINASSIGN[5] = 0xFFFF0E07;  // SDA P0_7, SCL P0_14
    QVT_I2C0->SLVADR[0] = 0x18 << 1;
    QVT_I2C0->CFG = I2C_CFG_SLVEN;
}

// Acknowledges everything and keeps the written bytes.
void i2cPoll() {
    const uint32_t st = QVT_I2C0->STAT;
    if (st & I2C_STAT_SLVDESEL) {
        QVT_I2C0->STAT = I2C_STAT_SLVDESEL;
        g_deselected = true;
    }
    if (!(st & I2C_STAT_SLVPENDING))
        return;
    if (((st & I2C_STAT_SLVSTATE) >> I2C_STAT_SLVSTATE_SHIFT) == I2C_STAT_SLVCODE_RX)
        g_rx.push_back(static_cast<uint8_t>(QVT_I2C0->SLVDAT));
    QVT_I2C0->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
}

class Fixture : public ChipFixture {
  protected:
    void SetUp() override {
        ChipFixture::SetUp();
        g_rx.clear();
        g_deselected = false;
    }
};

TEST_F(Fixture, SpiTransferWithAPollStepAndWithAnEndlessLoop) {
    spiSetup();
    auto out = spiTransfer(kSpi0Wiring, {1, 2, 3}, spiPoll);
    EXPECT_EQ(out.run.end, RunEnd::Done);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->rx.size(), 3u);
    EXPECT_EQ(g_rx, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(g_deselected) << "the settle time let the step see the de-selection";

    g_rx.clear();
    g_deselected = false;
    out = spiTransfer(kSpi0Wiring, {4, 5}, spiLoop);
    EXPECT_EQ(out.run.end, RunEnd::Done);
    EXPECT_EQ(g_rx, (std::vector<uint8_t>{4, 5}));
    EXPECT_TRUE(g_deselected);
}

TEST_F(Fixture, I2cTransferDrivesTheSlaveStep) {
    i2cSetup();
    auto out = i2cTransfer(kI2c0Wiring, 0x18, {7, 8, 9}, 0, i2cPoll);
    EXPECT_EQ(out.run.end, RunEnd::Done);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->status, chip::I2cStatus::Ok);
    EXPECT_EQ(g_rx, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_TRUE(g_deselected);
}

TEST_F(Fixture, TimeLimitEndsAWaitThatNeverEnds) {
    spiSetup();
    // Nothing ever selects the slave: the run ends by its limit, with the clock moved on.
    const uint64_t t0 = chip().now();
    const auto r = runUntil([] { return g_deselected; }, spiPoll, 100000);
    EXPECT_EQ(r.end, RunEnd::TimedOut);
    EXPECT_GE(chip().now() - t0, 100000u);
}

TEST_F(Fixture, PollStepWithoutBusAccessStillMovesTheClock) {
    int calls = 0;
    const auto r = runFor(1000, [&] { ++calls; });
    EXPECT_EQ(r.end, RunEnd::TimedOut);
    EXPECT_GT(calls, 0);
}

}  // namespace
