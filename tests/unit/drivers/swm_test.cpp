/*
 * Checks that ConfigSWM routes a function to a pin by replacing one byte in the pin assignment
 * registers. The fixture turns on the switch matrix clock, fills ten registers with distinct bytes
 * and keeps what they read back. The tests then compare all ten after each call, so a wrong
 * register, a wrong byte or a lost neighbour is caught.
 */
#include "swm.h"

#include <array>

#include "driver_fixture.h"
#include "syscon.h"

namespace {

constexpr uint32_t A_PINASSIGN(uint32_t n) {
    return QVT_SWM_BASE + 4 * n;
}

class DrvSwmTest : public DrvTest {
  protected:
    void SetUp() override {
        DrvTest::SetUp();
        Enable_Periph_Clock(CLK_SWM);
        // A distinct byte in every position, so a write to the wrong byte shows.
        for (uint32_t n = 0; n < 10; ++n) {
            // Register 4 starts at byte 16 and so receives 0x53525150.
            const uint32_t b = 4 * n;
            setReg(A_PINASSIGN(n),
                   (b + 0x40) | (b + 0x41) << 8 | (b + 0x42) << 16 | (b + 0x43) << 24);
        }
        for (uint32_t n = 0; n < 10; ++n) {
            before_[n] = reg(A_PINASSIGN(n));
        }
    }
    std::array<uint32_t, 10> before_{};
};

TEST_F(DrvSwmTest, ReplacesOneByteOfOneRegister) {
    // The function number counts bytes: number / 4 is the register and number % 4 the byte in it.
    // So 38 is register 9, byte 2, which is shift 16.
    struct Case {
        uint32_t func, portPin;
        uint32_t regNo, shift;
    } const cases[] = {
        {SPI0_MISO, 20, 4, 8},   {SPI0_SCK, 24, 3, 24}, {SPI0_MOSI, 25, 4, 0},
        {SPI0_SSEL0, 21, 4, 16}, {I2C0_SDA, 7, 5, 0},   {I2C0_SCL, 14, 5, 8},
        {0, 0x2F, 0, 0},         {38, 0x0E, 9, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "func " << c.func);
        for (uint32_t n = 0; n < 10; ++n) {
            // Undoes the previous case, so that one changed byte at most is expected.
            setReg(A_PINASSIGN(n), before_[n]);
        }
        ConfigSWM(c.func, c.portPin);
        for (uint32_t n = 0; n < 10; ++n) {
            const uint32_t expected =
                n == c.regNo ? (before_[n] & ~(0xFFu << c.shift)) | (c.portPin << c.shift)
                             : before_[n];
            EXPECT_EQ(reg(A_PINASSIGN(n)), expected) << "PINASSIGN" << n;
        }
    }
}

TEST_F(DrvSwmTest, IndexBeyondTheTableChangesNothing) {
    // 39 would be the top byte of register 9. The register exists, but the table ends at 38, so
    // that byte must stay too.
    for (uint32_t func : {39u, 40u, 255u, 0xFFFFFFFFu}) {
        ConfigSWM(func, 0x00);
        for (uint32_t n = 0; n < 10; ++n) {
            EXPECT_EQ(reg(A_PINASSIGN(n)), before_[n]) << "func " << func << " PINASSIGN" << n;
        }
    }
}

TEST_F(DrvSwmTest, OnlyTheLowByteOfThePinIsStored) {
    // 0x125 has bit 8 set. Unmasked, it would spill into the next byte of register 4, which
    // belongs to SPI0_MISO.
    ConfigSWM(SPI0_MOSI, 0x125);
    EXPECT_EQ(reg(A_PINASSIGN(4)), (before_[4] & ~0xFFu) | 0x25u);
    EXPECT_EQ(reg(A_PINASSIGN(3)), before_[3]);
}

}  // namespace
