// I2C slave transport of the host interface.
//
// Same contract with the service loop as the SPI transport: a write transfer collects a request
// into recvBuff, a read transfer sends the response in sendBuff (bytes = 4 + length), and the end
// of every transfer sets buffXferPending. The slave answers on 0x18, 0x30 and 0x40. Pins: SCL on
// P0_14, SDA on P0_7; the host IRQ line is P0_15 (IRQ_Pin_Config).
#pragma once

#include <stdint.h>

#include "i2cs_qvt.h"
#include "qvt_regs.h"
#include "sl_protocol.h"

// Pins of I2C0 in the host interface (port/pin bytes).
inline constexpr uint8_t TARTET_I2CSCL = PINCFG_PORTPIN(0, 14);
inline constexpr uint8_t TARTET_I2CSDA = PINCFG_PORTPIN(0, 7);
// Host IRQ line of the I2C transport.
inline constexpr uint8_t SL_I2C_IRQ_PORT = 0;
inline constexpr uint8_t SL_I2C_IRQ_PIN = 15;
// Byte sent for every byte a read asks for beyond the response; that byte is also NACKed.
inline constexpr uint8_t SL_I2C_TX_FILLER = 0x55;
// Number of bus numbers the transport knows: 0 (I2C0), 1 (I2C1), 2 (I2C0 again, reported as
// SL_I2C2 in ifSel).
inline constexpr int SL_I2C_BUS_COUNT = 3;

extern QVT_I2C_T* const pI2CArray[SL_I2C_BUS_COUNT];
extern I2CS_XFER_T i2csCallBacks[SL_I2C_BUS_COUNT];
// Index in sendBuff.buffer of the next byte to send; 0 at every address match.
extern int buffSendIndex;

void processSlaveTransferStart(uint8_t addr);     // IRQ line released, buffers positioned to 0
uint8_t processSlaveTransferSend(uint8_t* data);  // next response byte, or 0x55 and NACK
uint8_t processSlaveTransferRecv(uint8_t data);   // stores the byte; NACK once recvBuff is full
void processSlaveTransferDone_0(void);            // ifSel = SL_I2C0, buffXferPending = 1
void processSlaveTransferDone_1(void);            // ifSel = SL_I2C1, buffXferPending = 1
void processSlaveTransferDone_2(void);            // ifSel = SL_I2C2, buffXferPending = 1

// Bus numbers outside 0..2 are ignored by every operation below.

// Bus 0 only: function clock, bus and switch-matrix clocks, pins, reset, timing.
void setupMuxingI2C(int i2cNum);
// Enables the three slave addresses and the slave status enables.
void setupInterfaceI2C(int i2cNum);
// Installs the callbacks and switches the slave function on.
void startHostIfI2C(int i2cNum);
// Poll step: handles every pending slave event of the bus.
void loopHostIfI2C(int i2cNum);
// The I2C image's poll step: waits until the slave shows an event, then serves a transfer that
// begins with it to its end (de-selection), or the de-selection, or (a byte of a transfer begun
// before) one step of loopHostIfI2C. Each event is answered within a few instructions of its
// arrival; what the transport's receive and send callbacks do is done in place, so the
// callback table's other entries than slaveDone are not called. A pending address match found
// together with a de-selection is left for the next call. Returns at once while
// startHostIfI2C has not run for the bus.
void loopHostIfI2COnEvent(int i2cNum);
// Disables the addresses, the slave function and the bus clock.
void shutdownInterfaceI2C(int i2cNum);

// The host IRQ pin of the I2C transport: port 0, pin 15.
void IRQ_Pin_Config(SL_PORTPIN_T* pPortInfo);

// Bus interrupt handlers (vector table entries): loopHostIfI2C(0) and loopHostIfI2C(1).
extern "C" void I2C0_IRQHandler(void);
extern "C" void I2C1_IRQHandler(void);
