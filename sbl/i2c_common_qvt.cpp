/*
 * Clocks and resets an I2C block for use, or stops its clock; any pointer but QVT_I2C1 means I2C0.
 */
#include "i2c_common_qvt.h"

CHIP_SYSCON_CLOCK_CTRL_T I2C_GetClockID(QVT_I2C_T* pI2C) {
    return pI2C == QVT_I2C1 ? CLK_I2C1 : CLK_I2C0;
}

void Chip_I2C_Init(QVT_I2C_T* pI2C) {
    Enable_Periph_Clock(I2C_GetClockID(pI2C));
    Chip_SYSCON_PeriphReset(pI2C == QVT_I2C1 ? RESET_I2C1 : RESET_I2C0);
}

void Chip_I2C_DeInit(QVT_I2C_T* pI2C) {
    Disable_Periph_Clock(I2C_GetClockID(pI2C));
}
