// GPIO ports 0 and 1. Pin writes go only through the write-one SET/CLR/DIRSET/DIRCLR words, so
// a port is never read-modified-written. A bit position of 32 or more, or a port the chip does
// not have, names no pin: the operation affects nothing and a read gives 0.
#pragma once

#include <stdint.h>

// Number of GPIO ports of the chip.
inline constexpr uint32_t GPIO_NUM_PORTS = 2;

// Clocks of both ports on, then a reset pulse of both ports.
void GPIOInit(void);
// dir != 0: output; dir == 0: input.
void GPIOSetDir(uint32_t portNum, uint32_t bitPosi, uint32_t dir);
// bitVal != 0 drives the pin high, 0 drives it low.
void GPIOSetBitValue(uint32_t portNum, uint32_t bitPosi, uint32_t bitVal);
// The pin's bit of the port's PIN word, in place (a high pin 13 gives 0x2000, not 1).
uint32_t GPIOGetPinValue(uint32_t portNum, uint32_t bitPosi);
// Port 0 clock off; the port 1 clock stays on.
void Chip_GPIO_DeInit(void);
