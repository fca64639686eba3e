// Host pin-setup records: checksum, interface selection and IRQ pin range.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "sl_pin_manager.h"

namespace {

using Rec = std::array<uint8_t, 8>;

// Builds 8-byte pin records and checks which of them pinCheckValidHostif accepts. Byte 7 is the
// XOR of bytes 0 to 6, which this helper fills in so that a row can fail for its other fields
// alone. For the SPI0 record below, 04 ^ 0E ^ 14 ^ 19 ^ 15 ^ 38 gives 2A.
Rec withChecksum(Rec r) {
    r[7] = 0;
    for (int i = 0; i < 7; ++i) {
        r[7] ^= r[i];
    }
    return r;
}

bool check(const Rec& r) {
    // Copying the bytes into a real struct avoids alignment and aliasing trouble; the assertion
    // keeps the copy from overrunning it.
    SL_PINSETUP_T s;
    static_assert(sizeof s == 8);
    std::memcpy(&s, r.data(), 8);
    return pinCheckValidHostif(&s);
}

TEST(PinCheck, RecordsTable) {
    struct Case {
        const char* what;
        Rec rec;
        bool valid;
    };
    const Rec spi0 = {0x00, 0x04, 0x0E, 0x14, 0x19, 0x15, 0x38, 0x2A};
    Rec badSum = spi0;
    badSum[7] ^= 0x01;
    // Byte 2 holds the IRQ port in bits 7-5 and the pin in bits 4-0: 0x31 is P1_17, the last one
    // accepted, and 0x40 is port 2. The erased header has a matching checksum, since seven 0xFF
    // bytes XOR to 0xFF, and is refused for its field values.
    const Case cases[] = {
        {"SPI0 record with IRQ on P0_14", spi0, true},
        {"checksum byte changed", badSum, false},
        {"IRQ on P1_17", withChecksum({0, 4, 0x31, 1, 2, 3, 4, 0}), true},
        {"IRQ on P1_18", withChecksum({0, 4, 0x32, 1, 2, 3, 4, 0}), false},
        {"IRQ on P1_0", withChecksum({0, 4, 0x20, 1, 2, 3, 4, 0}), true},
        {"IRQ on P0_31", withChecksum({0, 4, 0x1F, 1, 2, 3, 4, 0}), true},
        {"IRQ on port 2", withChecksum({0, 4, 0x40, 1, 2, 3, 4, 0}), false},
        {"IRQ on port 7", withChecksum({0, 4, 0xE0, 1, 2, 3, 4, 0}), false},
        {"ifSel SL_SPI1", withChecksum({0, 5, 0x0E, 1, 2, 3, 4, 0}), true},
        {"ifSel 6", withChecksum({0, 6, 0x0E, 1, 2, 3, 4, 0}), false},
        {"ifSel 0xFF", withChecksum({0, 0xFF, 0x0E, 1, 2, 3, 4, 0}), false},
        {"probe record with 0xA5 in the sum",
         withChecksum({0xA5, 4, 0x0E, 0x14, 0x19, 0x15, 0x18, 0}), true},
        {"probe record summed without 0xA5",
         {0xA5, 4, 0x0E, 0x14, 0x19, 0x15, 0x18,
          withChecksum({0, 4, 0x0E, 0x14, 0x19, 0x15, 0x18, 0})[7]},
         false},
        {"erased header", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"all zero (checksum holds, SL_AUTO, P0_0)", {0, 0, 0, 0, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check(c.rec), c.valid) << c.what;
    }
}

// The IRQ byte 0x0F is P0_15 and in range, so the out-of-range bytes behind it are the sole
// oddity.
TEST(PinCheck, SpiPinBytesCountOnlyThroughTheChecksum) {
    // Pin bytes naming pins that do not exist are fine as long as the checksum covers them.
    EXPECT_TRUE(check(withChecksum({IMG_NO_CRC, SL_I2C0, 0x0F, 0xFF, 0xEE, 0xDD, 0xCC, 0})));
}

}  // namespace
