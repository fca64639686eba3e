// Switch matrix: routes movable functions to pins. The PINASSIGN0..9 registers form one byte
// array; byte `func` holds the port/pin byte (port * 32 + pin) of the function's pin.
#pragma once

#include <stdint.h>

// Movable function indices used by the system (index into the PINASSIGN byte array). I2C2 and
// SPI1 exist on the QVT6x member only.
enum CHIP_SWM_PIN_MOVABLE_T : uint8_t {
    SPI0_SCK = 15,
    SPI0_MOSI = 16,
    SPI0_MISO = 17,
    SPI0_SSEL0 = 18,
    SPI0_SSEL1 = 19,
    I2C0_SDA = 20,
    I2C0_SCL = 21,
    I2C1_SDA = 22,
    I2C1_SCL = 23,
    I2C2_SDA = 24,
    I2C2_SCL = 25,
    SPI1_SCK = 26,
    SPI1_MOSI = 27,
    SPI1_MISO = 28,
    SPI1_SSEL0 = 29,
    SPI1_SSEL1 = 30,
};

// Valid function indices are 0 to SWM_MOVABLE_LAST.
inline constexpr uint32_t SWM_MOVABLE_LAST = 38;

// Assigns movable function `func` to pin `port_pin` by rewriting byte func % 4 of PINASSIGN
// register func / 4 (the other three bytes are kept). The switch-matrix clock must be on.
// An index above SWM_MOVABLE_LAST changes nothing.
void ConfigSWM(uint32_t func, uint32_t port_pin);
