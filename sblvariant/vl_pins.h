// Pins of the variant's host interfaces: the SPI candidate pins that detection watches and the
// pin check allows (port/pin bytes), and the fixed I2C pins.
#pragma once

#include <stdint.h>

#include "sl_protocol.h"

struct VL_SPI_CANDIDATES_T {
    uint8_t sck[2];
    uint8_t mosi[2];
    uint8_t miso[2];
    uint8_t ssel[3];
    uint8_t sselCount;
};

// Index 0: SPI0 (ifSel 4), 1: SPI1 (ifSel 5).
inline constexpr VL_SPI_CANDIDATES_T VL_SPI_CANDIDATES[2] = {
    {{0x0B, 0x23}, {0x0C, 0x29}, {0x0D, 0x24}, {0x00, 0x09, 0x0E}, 3},
    // SPI1 has two SSEL candidates; its third entry is never looked at (sselCount 2).
    {{0x26, 0x2C}, {0x27, 0x2D}, {0x28, 0x2E}, {0x25, 0x2F, 0x2F}, 2},
};

// Detection watches the four SCK candidates on pin-interrupt channels 0-3 in this order:
// channels 0 and 1 are SPI0's, 2 and 3 SPI1's.
inline constexpr uint32_t VL_SCK_CHANNELS = 4;

// I2C buses of the host interface (bus n serves ifSel n + 1): SCL and SDA pins.
struct VL_I2C_PINS_T {
    uint8_t scl;
    uint8_t sda;
};
inline constexpr VL_I2C_PINS_T VL_I2C_PINS[3] = {
    {PINCFG_PORTPIN(0, 14), PINCFG_PORTPIN(0, 7)},
    {PINCFG_PORTPIN(0, 17), PINCFG_PORTPIN(0, 18)},
    {PINCFG_PORTPIN(0, 22), PINCFG_PORTPIN(0, 23)},
};

// True when `pin` is one of the first `count` bytes of `list`.
constexpr bool vlPinIn(const uint8_t* list, uint32_t count, uint8_t pin) {
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i] == pin) {
            return true;
        }
    }
    return false;
}

// The SPI pins of a pin setup with ifSel 4 or 5 are all candidates of that SPI; other
// interfaces check no SPI pins.
constexpr bool vlSpiPinsAllowed(const SL_PINSETUP_T& s) {
    if (s.ifSel != SL_SPI0 && s.ifSel != SL_SPI1) {
        return true;
    }
    const VL_SPI_CANDIDATES_T& c = VL_SPI_CANDIDATES[s.ifSel - SL_SPI0];
    return vlPinIn(c.miso, 2, s.hostMisoPortPin) && vlPinIn(c.mosi, 2, s.hostMosiPortPin) &&
           vlPinIn(c.ssel, c.sselCount, s.hostSselPortPin) && vlPinIn(c.sck, 2, s.hostSckPortPin);
}

static_assert(vlSpiPinsAllowed({0xA5, SL_SPI0, 0x08, 0x0D, 0x0C, 0x0E, 0x23, 0}));
static_assert(!vlSpiPinsAllowed({0xA5, SL_SPI0, 0x08, 0x0D, 0x0C, 0x0E, 0x26, 0}));
static_assert(!vlSpiPinsAllowed({0xA5, SL_SPI1, 0x08, 0x28, 0x27, 0x0E, 0x26, 0}));
