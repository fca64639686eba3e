// I2C slave driver: the callback table of one bus and the slave state-machine step.
#pragma once

#include <stdint.h>

#include "qvt_regs.h"

// Address match, with the matched 7-bit address.
typedef void (*I2CSlaveXferStart)(uint8_t addr);
// The master wants a byte: store it at *data; a non-zero result answers with NACK.
typedef uint8_t (*I2CSlaveXferSend)(uint8_t* data);
// A byte the master wrote; a non-zero result NACKs it.
typedef uint8_t (*I2CSlaveXferRecv)(uint8_t data);
// De-selected: stop condition, another address, or the master's NACK of a read byte.
typedef void (*I2CSlaveXferDone)(void);

typedef struct {
    I2CSlaveXferStart slaveStart;
    I2CSlaveXferSend slaveSend;
    I2CSlaveXferRecv slaveRecv;
    I2CSlaveXferDone slaveDone;
} I2CS_XFER_T;

// One slave step: handles the de-selection, or the address match, received byte or wanted
// byte the peripheral is waiting on, through the callbacks. Returns the callback's non-zero
// result when a byte was NACKed, else 0.
uint32_t Chip_I2CS_XferHandler(QVT_I2C_T* pI2C, const I2CS_XFER_T* xfers);
