// Pins of the variant's host interfaces: the SPI candidate pins that detection watches and the
// pin check allows (port/pin bytes), and the fixed I2C pins.
#pragma once

#include <stdint.h>

#include "sl_protocol.h"

// The SPI pins of a pin setup, in the order of its bytes (hostMisoPortPin .. hostSckPortPin).
enum VL_SPI_PIN_T : uint8_t { VL_MISO, VL_MOSI, VL_SSEL, VL_SCK, VL_SPI_PIN_COUNT };
inline constexpr uint32_t VL_CANDIDATE_SLOTS = 3;

struct VL_SPI_CANDIDATES_T {
    // Candidates of each pin; a pin with fewer than three repeats its last one, which changes
    // nothing for the pin check and which detection never watches (it watches two MOSI and SCK
    // candidates, and sselCount SSEL candidates).
    uint8_t pins[VL_SPI_PIN_COUNT][VL_CANDIDATE_SLOTS];
    uint8_t sselCount;
};

// Index 0: SPI0 (ifSel 4), 1: SPI1 (ifSel 5).
inline constexpr VL_SPI_CANDIDATES_T VL_SPI_CANDIDATES[2] = {
    {{{0x0D, 0x24, 0x24}, {0x0C, 0x29, 0x29}, {0x00, 0x09, 0x0E}, {0x0B, 0x23, 0x23}}, 3},
    {{{0x28, 0x2E, 0x2E}, {0x27, 0x2D, 0x2D}, {0x25, 0x2F, 0x2F}, {0x26, 0x2C, 0x2C}}, 2},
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

// The SPI pins of a pin setup with ifSel 4 or 5 are all candidates of that SPI; other
// interfaces check no SPI pins.
constexpr bool vlSpiPinsAllowed(const SL_PINSETUP_T& s) {
    if (s.ifSel != SL_SPI0 && s.ifSel != SL_SPI1) {
        return true;
    }
    const VL_SPI_CANDIDATES_T& c = VL_SPI_CANDIDATES[s.ifSel - SL_SPI0];
    const uint8_t named[VL_SPI_PIN_COUNT] = {s.hostMisoPortPin, s.hostMosiPortPin,
                                             s.hostSselPortPin, s.hostSckPortPin};
    for (uint32_t k = 0; k < VL_SPI_PIN_COUNT; ++k) {
        const uint8_t* slots = c.pins[k];
        if (named[k] != slots[0] && named[k] != slots[1] && named[k] != slots[2]) {
            return false;
        }
    }
    return true;
}

static_assert(vlSpiPinsAllowed({0xA5, SL_SPI0, 0x08, 0x0D, 0x0C, 0x0E, 0x23, 0}));
static_assert(!vlSpiPinsAllowed({0xA5, SL_SPI0, 0x08, 0x0D, 0x0C, 0x0E, 0x26, 0}));
static_assert(!vlSpiPinsAllowed({0xA5, SL_SPI1, 0x08, 0x28, 0x27, 0x0E, 0x26, 0}));
// Every pin is checked against its own candidates only, and the repeated slots admit nothing.
static_assert(vlSpiPinsAllowed({0xA5, SL_SPI1, 0x08, 0x2E, 0x2D, 0x2F, 0x2C, 0}));
static_assert(vlSpiPinsAllowed({0xA5, SL_SPI0, 0x08, 0x24, 0x29, 0x09, 0x0B, 0}));
static_assert(!vlSpiPinsAllowed({0xA5, SL_SPI0, 0x08, 0x0C, 0x0C, 0x0E, 0x23, 0}));
static_assert(!vlSpiPinsAllowed({0xA5, SL_SPI1, 0x08, 0x2E, 0x2D, 0x2C, 0x2C, 0}));
static_assert(vlSpiPinsAllowed({0xA5, SL_I2C0, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
