// GPIO ports and pins: write-one registers, masked access, pin resolution against the outside
// world, the switch matrix taking a pin away from GPIO, and the record of level changes.
#include <gtest/gtest.h>

#include <cstddef>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

// Each test runs on a freshly built chip model and works through raw bus reads and writes at
// addresses computed from the register struct, so the model is tested without the proxy layer. A
// write changes a port's direction or latch word, the model resolves that with outside drive and
// the switch matrix, and the result is checked through the pin registers, pinLevel(), the
// contention counter or the change record. The fixture turns on the GPIO and switch matrix clocks
// before a test body runs, and the tests rely on that.
constexpr uint32_t G = QVT_GPIO_BASE;
// Port words lie 4 bytes apart, so DIRSET at offset 0x2380 gives base + 0x2384 for port 1. The
// byte and word pin registers are not per-port words; callers add their own index to the offset
// and leave port at 0.
uint32_t reg(size_t off, unsigned port = 0) {
    return G + static_cast<uint32_t>(off) + 4 * port;
}
#define GPIO_REG(field, port) reg(offsetof(QVT_GPIO_T, field), port)

class Gpio : public ::testing::Test {
  protected:
    void SetUp() override {
        c.write(QVT_SYSCON_BASE + 0x80, 4,
                0x1F | (1u << SYSCON_CLK_GPIO0_BIT) | (1u << SYSCON_CLK_GPIO1_BIT) |
                    (1u << SYSCON_CLK_SWM_BIT));
    }
    chip::Chip c;
};

// Each write-one register changes only the bits written as 1; the table is applied in order.
TEST_F(Gpio, WriteOneRegistersAndReadBack) {
    // State carries over from row to row, so a new row changes what all rows after it must expect.
    // NOT with 0xC000 on latch 0x4000 clears bit 14 and sets bit 15, giving 0x8000. DIR and PIN at
    // the end replace the whole word instead of single bits.
    struct Step {
        uint32_t addr;
        uint32_t value;
        uint32_t dir, latch;  // expected afterwards
    } steps[] = {
        {GPIO_REG(DIRSET, 0), 0x0000C000, 0x0000C000, 0},
        {GPIO_REG(SET, 0), 0x00004001, 0x0000C000, 0x00004001},
        {GPIO_REG(CLR, 0), 0x00000001, 0x0000C000, 0x00004000},
        {GPIO_REG(NOT, 0), 0x0000C000, 0x0000C000, 0x00008000},
        {GPIO_REG(DIRNOT, 0), 0x00010000, 0x0001C000, 0x00008000},
        {GPIO_REG(DIRCLR, 0), 0x00004000, 0x00018000, 0x00008000},
        {GPIO_REG(DIR, 0), 0x00000003, 0x00000003, 0x00008000},
        {GPIO_REG(PIN, 0), 0x00000002, 0x00000003, 0x00000002},
    };
    for (const Step& s : steps) {
        c.write(s.addr, 4, s.value);
        EXPECT_EQ(c.read(GPIO_REG(DIR, 0), 4), s.dir) << std::hex << s.addr;
        // SET reads back the latch, not the pin level, so the check holds for bits that are still
        // inputs.
        EXPECT_EQ(c.read(GPIO_REG(SET, 0), 4), s.latch) << std::hex << s.addr;
    }
    // Port 1 is a separate word.
    EXPECT_EQ(c.read(GPIO_REG(DIR, 1), 4), 0u);
    EXPECT_EQ(c.read(GPIO_REG(SET, 1), 4), 0u);
}

TEST_F(Gpio, PinReadsResolvedLevels) {
    c.write(GPIO_REG(DIRSET, 0), 4, 1u << 3);
    c.write(GPIO_REG(CLR, 0), 4, 1u << 3);  // output low
    c.setDrive(chip::portPin(0, 5), chip::Drive::Low);
    c.setDrive(chip::portPin(0, 6), chip::Drive::High);
    c.setDrive(chip::portPin(0, 7), chip::Drive::PullUp);
    const uint32_t pin = c.read(GPIO_REG(PIN, 0), 4);
    EXPECT_EQ(pin & (1u << 3), 0u) << "output low";
    EXPECT_EQ(pin & (1u << 5), 0u) << "driven low from outside";
    EXPECT_NE(pin & (1u << 6), 0u);
    EXPECT_NE(pin & (1u << 7), 0u);
    EXPECT_NE(pin & (1u << 8), 0u) << "an undriven input reads the pull-up";
    // Byte and word pin registers.
    EXPECT_EQ(c.read(reg(offsetof(QVT_GPIO_T, B) + 5), 1), 0u);
    EXPECT_EQ(c.read(reg(offsetof(QVT_GPIO_T, B) + 6), 1), 1u);
    // A word register widens the level to all ones, where the byte register gives 1.
    EXPECT_EQ(c.read(reg(offsetof(QVT_GPIO_T, W) + 4 * 6), 4), 0xFFFFFFFFu);
    EXPECT_EQ(c.read(reg(offsetof(QVT_GPIO_T, W) + 4 * 5), 4), 0u);
    // Writes through B and W land in the latch; the level follows because P0_3 was made an output
    // above.
    c.write(reg(offsetof(QVT_GPIO_T, B) + 3), 1, 1);
    EXPECT_TRUE(c.pinLevel(chip::portPin(0, 3)));
    c.write(reg(offsetof(QVT_GPIO_T, W) + 4 * 3), 4, 0);
    EXPECT_FALSE(c.pinLevel(chip::portPin(0, 3)));
}

TEST_F(Gpio, MaskedPinAccess) {
    c.write(GPIO_REG(DIR, 1), 4, 0xFF);
    c.write(GPIO_REG(MASK, 1), 4, 0x0F);  // bits 0..3 masked
    // A 1 in MASK protects its bit: 0xFF & ~0x0F leaves 0xF0 in the latch.
    c.write(GPIO_REG(MPIN, 1), 4, 0xFF);
    EXPECT_EQ(c.read(GPIO_REG(SET, 1), 4), 0xF0u) << "masked bits keep their latch";
    EXPECT_EQ(c.read(GPIO_REG(MPIN, 1), 4) & 0xFF, 0xF0u) << "masked bits read 0";
    EXPECT_EQ(c.read(GPIO_REG(PIN, 1), 4) & 0xFF, 0xF0u);
}

// An output fighting an outside driver keeps its level and is counted once per fight.
TEST_F(Gpio, OutputWinsAgainstOutsideDriverAndIsCounted) {
    const chip::PortPin p = chip::portPin(0, 14);
    c.setDrive(p, chip::Drive::Low);
    EXPECT_FALSE(c.pinLevel(p));
    // The latch is set while the pin is still an input, so the later DIRSET alone brings the high
    // level out and starts the fight.
    c.write(GPIO_REG(SET, 0), 4, 1u << 14);
    EXPECT_FALSE(c.pinLevel(p)) << "an input: the outside wins";
    c.write(GPIO_REG(DIRSET, 0), 4, 1u << 14);
    EXPECT_TRUE(c.pinLevel(p));
    EXPECT_EQ(c.counters().pinContentions, 1u);
    c.write(GPIO_REG(SET, 0), 4, 1u << 14);  // same fight goes on
    EXPECT_EQ(c.counters().pinContentions, 1u);
    // Going low ends the first fight, so the next SET starts a new one and the count rises to 2.
    c.write(GPIO_REG(CLR, 0), 4, 1u << 14);  // both low: no fight
    c.write(GPIO_REG(SET, 0), 4, 1u << 14);
    EXPECT_EQ(c.counters().pinContentions, 2u);
}

TEST_F(Gpio, MovableFunctionCutsTheGpioOutputOff) {
    const chip::PortPin p = chip::portPin(0, 20);
    c.write(GPIO_REG(DIRSET, 0), 4, 1u << 20);
    c.write(GPIO_REG(CLR, 0), 4, 1u << 20);
    EXPECT_FALSE(c.pinLevel(p));
    // SPI0_MISO (function 17) is byte 1 of PINASSIGN4.
    c.write(QVT_SWM_BASE + 4 * 4, 4, 0xFFFF14FF);
    // Byte 1 of the value is 0x14, which is 20 and so P0_20; the 0xFF bytes assign nothing. With
    // its output cut off and no outside drive, the pin rises to the pull-up.
    EXPECT_TRUE(c.pinLevel(p)) << "the GPIO latch no longer reaches the pin";
    // Direction and latch survived the takeover, so unassigning the function brings the low level
    // back without a GPIO write.
    c.write(QVT_SWM_BASE + 4 * 4, 4, 0xFFFFFFFF);
    EXPECT_FALSE(c.pinLevel(p));
}

TEST_F(Gpio, PinRecordAndListenerSeeEveryChangeWithItsTime) {
    std::vector<chip::PinChange> heard;
    c.setPinListener([&](const chip::PinChange& ch) { heard.push_back(ch); });
    c.clearPinRecord();
    const chip::PortPin led = chip::portPin(1, 15);
    c.write(GPIO_REG(DIRSET, 1), 4, 1u << 15);  // latch 0: the pin goes low
    c.advance(100);
    c.write(GPIO_REG(SET, 1), 4, 1u << 15);
    c.advance(50);
    c.write(GPIO_REG(SET, 1), 4, 1u << 15);  // no change, no record
    c.write(GPIO_REG(CLR, 1), 4, 1u << 15);
    const auto& rec = c.pinRecord();
    ASSERT_EQ(rec.size(), 3u);
    // Times are compared relative to the first change: 100 cycles to the rise, then 100 + 50 = 150
    // to the fall.
    const uint64_t t0 = rec[0].cycle;
    EXPECT_EQ(rec[0].pin, led);
    EXPECT_FALSE(rec[0].level);
    EXPECT_TRUE(rec[1].level);
    EXPECT_EQ(rec[1].cycle - t0, 100u);
    EXPECT_FALSE(rec[2].level);
    EXPECT_EQ(rec[2].cycle - t0, 150u);
    EXPECT_EQ(heard.size(), rec.size());
}

TEST_F(Gpio, PortResetPulseClearsDirectionAndLatch) {
    c.write(GPIO_REG(DIRSET, 0), 4, 1u << 14);
    c.write(GPIO_REG(SET, 0), 4, 1u << 14);
    // A 0 bit holds the port in reset and the second write releases it; the registers are read
    // after the release.
    c.write(QVT_SYSCON_BASE + 0x88, 4, ~(1u << SYSCON_CLK_GPIO0_BIT));
    c.write(QVT_SYSCON_BASE + 0x88, 4, ~0u);
    EXPECT_EQ(c.read(GPIO_REG(DIR, 0), 4), 0u);
    EXPECT_EQ(c.read(GPIO_REG(SET, 0), 4), 0u);
}

}  // namespace
