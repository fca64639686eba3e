/*
 * Checks the GPIO driver from both sides: raw registers show which bits it wrote, and the
 * simulated pins show the level that results or supply one from outside. The fixture runs GPIOInit
 * first, because the ports need their clocks and a finished reset before the pin functions have an
 * effect. The init test uses the plain driver fixture instead, so that it can prepare the state
 * before the init itself. Comparisons with earlier register values make sure that neighbouring
 * pins and the other port stay as they were.
 */
#include "gpio.h"

#include "driver_fixture.h"
#include "syscon.h"

namespace {

// One 32-bit register per port, with one bit per pin; port 1 follows 4 bytes after port 0.
constexpr uint32_t A_DIR(uint32_t port) {
    return QVT_GPIO_BASE + 0x2000 + 4 * port;
}
constexpr uint32_t A_PIN(uint32_t port) {
    return QVT_GPIO_BASE + 0x2100 + 4 * port;
}
constexpr uint32_t A_SET(uint32_t port) {
    return QVT_GPIO_BASE + 0x2200 + 4 * port;
}
// Bit 6 is port 0 and bit 20 is port 1, in the clock register and the reset register alike.
constexpr uint32_t GPIO_CLOCKS = (1u << 6) | (1u << 20);

class DrvGpioTest : public DrvTest {
  protected:
    void SetUp() override {
        DrvTest::SetUp();
        GPIOInit();
    }
};

struct PinCase {
    uint32_t port;
    uint32_t pin;
};
// Covers the lowest and highest bit of both ports, where a wrong shift or port offset would show.
const PinCase kPins[] = {{0, 0}, {0, 13}, {0, 14}, {0, 31}, {1, 0}, {1, 15}, {1, 31}};

TEST_F(DrvGpioTest, OutputFollowsSetBitValueAndOnlyItsDirectionBitChanges) {
    for (const auto& c : kPins) {
        SCOPED_TRACE(testing::Message() << "P" << c.port << "_" << c.pin);
        const chip::PortPin pp = chip::portPin(c.port, c.pin);
        // Read again for each pin instead of assuming zero, so bits that belong to other pins are
        // part of the comparison.
        const uint32_t dirBefore = reg(A_DIR(c.port));
        const uint32_t otherDirBefore = reg(A_DIR(1 - c.port));

        GPIOSetDir(c.port, c.pin, 1);
        EXPECT_EQ(reg(A_DIR(c.port)), dirBefore | (1u << c.pin));
        // With two ports, 1 - port is the other one.
        EXPECT_EQ(reg(A_DIR(1 - c.port)), otherDirBefore);

        GPIOSetBitValue(c.port, c.pin, 1);
        EXPECT_TRUE(chip().pinLevel(pp));
        GPIOSetBitValue(c.port, c.pin, 0);
        EXPECT_FALSE(chip().pinLevel(pp));
        GPIOSetBitValue(c.port, c.pin, 0x80);  // any non-zero value drives high
        EXPECT_TRUE(chip().pinLevel(pp));

        GPIOSetDir(c.port, c.pin, 0);
        EXPECT_EQ(reg(A_DIR(c.port)), dirBefore & ~(1u << c.pin));
    }
}

TEST_F(DrvGpioTest, PinValueIsTheMaskedBitInPlace) {
    struct Case {
        uint32_t port, pin;
        // The result is not reduced to 0 or 1: pin 13 reads as 1 << 13, or 0x2000. Callers should
        // test for non-zero, not compare with 1.
        uint32_t high;
    } const cases[] = {{0, 13, 0x2000}, {0, 0, 0x1}, {0, 14, 0x4000}, {1, 31, 0x80000000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P" << c.port << "_" << c.pin);
        const chip::PortPin pp = chip::portPin(c.port, c.pin);
        GPIOSetDir(c.port, c.pin, 0);
        chip().setDrive(pp, chip::Drive::High);
        EXPECT_EQ(GPIOGetPinValue(c.port, c.pin), c.high);
        chip().setDrive(pp, chip::Drive::Low);
        EXPECT_EQ(GPIOGetPinValue(c.port, c.pin), 0u);
        // Releases the pin, so no outside level stays on it for the next case.
        chip().setDrive(pp, chip::Drive::None);
    }
}

TEST_F(DrvGpioTest, PinValueSeesOnlyTheAskedPin) {
    GPIOSetDir(0, 12, 0);
    GPIOSetDir(0, 13, 0);
    // The two neighbours get opposite levels, so a missing mask would make pin 13 read as
    // non-zero.
    chip().setDrive(chip::portPin(0, 12), chip::Drive::High);
    chip().setDrive(chip::portPin(0, 13), chip::Drive::Low);
    EXPECT_EQ(GPIOGetPinValue(0, 13), 0u);
    EXPECT_EQ(GPIOGetPinValue(0, 12), 0x1000u);
}

TEST_F(DrvGpioTest, PositionOrPortOutsideTheChipAffectsNothingAndReadsZero) {
    // Pins from 32 up must be rejected before the shift: shifting a 32-bit value by 32 or more is
    // undefined in C, and on some processors 33 would act as pin 1. The last two cases use a valid
    // pin with a port that does not exist.
    struct Case {
        uint32_t port, pin;
    } const cases[] = {{0, 32}, {0, 33}, {1, 63}, {1, 0xFFFFFFFFu}, {2, 3}, {0xFFFFFFFFu, 3}};
    // Every pin of both ports is an input pulled high, so a stray read or write would show.
    for (uint32_t port = 0; port < 2; ++port) {
        for (uint32_t pin = 0; pin < 32; ++pin) {
            chip().setDrive(chip::portPin(port, pin), chip::Drive::High);
        }
    }
    const uint32_t dir0 = reg(A_DIR(0)), dir1 = reg(A_DIR(1));
    // The output bits are compared too, since the level of a pin that is an input would not show
    // that they changed.
    const uint32_t set0 = reg(A_SET(0)), set1 = reg(A_SET(1));
    // Confirms that port 0 reads high throughout; otherwise the zero results below would prove
    // little.
    ASSERT_EQ(reg(A_PIN(0)), 0xFFFFFFFFu);

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " pin " << c.pin);
        // Both directions and both levels are tried, so a stray set and a stray clear are each
        // given a chance to show.
        GPIOSetDir(c.port, c.pin, 1);
        GPIOSetBitValue(c.port, c.pin, 1);
        GPIOSetBitValue(c.port, c.pin, 0);
        GPIOSetDir(c.port, c.pin, 0);
        EXPECT_EQ(GPIOGetPinValue(c.port, c.pin), 0u);
        EXPECT_EQ(reg(A_DIR(0)), dir0);
        EXPECT_EQ(reg(A_DIR(1)), dir1);
        EXPECT_EQ(reg(A_SET(0)), set0);
        EXPECT_EQ(reg(A_SET(1)), set1);
    }
}

TEST_F(DrvTest, GpioInitClocksBothPortsAndPulsesTheirResets) {
    // A direction bit set before the init is cleared by the ports' reset pulse.
    Enable_Periph_Clock(CLK_GPIO0);
    // Both port clocks must run for the direction writes below to take effect.
    setReg(A_SYSAHBCLKCTRL0, reg(A_SYSAHBCLKCTRL0) | (1u << 20));
    setReg(A_DIR(0), 1u << 5);
    setReg(A_DIR(1), 1u << 15);
    // Makes sure there is a set bit to clear, or the zero expected after the init would say
    // nothing about the reset.
    ASSERT_EQ(reg(A_DIR(0)), 1u << 5);
    // Stops both clocks again, so the init has to start them itself.
    setReg(A_SYSAHBCLKCTRL0, reg(A_SYSAHBCLKCTRL0) & ~GPIO_CLOCKS);
    const uint32_t clocksBefore = reg(A_SYSAHBCLKCTRL0);
    const uint32_t presetBefore = reg(A_PRESETCTRL0);

    GPIOInit();

    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), clocksBefore | GPIO_CLOCKS);
    // The bits end up set, which is the released state; left at 0 they would hold the ports in
    // reset.
    EXPECT_EQ(reg(A_PRESETCTRL0), presetBefore | GPIO_CLOCKS);
    EXPECT_EQ(reg(A_DIR(0)), 0u);
    EXPECT_EQ(reg(A_DIR(1)), 0u);
}

TEST_F(DrvGpioTest, DeInitStopsPort0AndKeepsPort1Clocked) {
    const uint32_t before = reg(A_SYSAHBCLKCTRL0);
    ASSERT_EQ(before & GPIO_CLOCKS, GPIO_CLOCKS);
    Chip_GPIO_DeInit();
    // Just bit 6 goes. Code that calls the de-init loses port 0 but can go on using port 1.
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before & ~(1u << 6));

    // Port 1 still works: the status LED pin can be driven.
    GPIOSetDir(1, 15, 1);
    GPIOSetBitValue(1, 15, 0);
    EXPECT_FALSE(chip().pinLevel(chip::portPin(1, 15)));
    GPIOSetBitValue(1, 15, 1);
    EXPECT_TRUE(chip().pinLevel(chip::portPin(1, 15)));
}

}  // namespace
