// Generic I2C peripheral set-up: clock and reset of a bus. The host-interface transport does
// not use these; they serve code that brings an I2C block up from scratch.
#pragma once

#include "qvt_regs.h"
#include "syscon.h"

// Clock slot of an I2C block: CLK_I2C1 for I2C1, CLK_I2C0 for any other block.
CHIP_SYSCON_CLOCK_CTRL_T I2C_GetClockID(QVT_I2C_T* pI2C);
// Clock on, then a reset pulse of the block (RESET_I2C1 for I2C1, RESET_I2C0 otherwise).
void Chip_I2C_Init(QVT_I2C_T* pI2C);
// Clock off.
void Chip_I2C_DeInit(QVT_I2C_T* pI2C);
