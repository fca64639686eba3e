// Detection of the host interface: the first I2C request on I2C0 or I2C1, or SPI clock edges on
// one of the four SCK candidates, then the MOSI and SSEL pins of that SPI.
#pragma once

#include <stdint.h>

// Rising edges counted on pin-interrupt channels 0-3 by their interrupt handlers.
extern volatile uint8_t g_edgeCount[4];

// Sets slIfConfig.ifSel and, for SPI, selectedHostSpi, pSPI and the SCK, MOSI and SSEL pins
// (MISO none). Waits for host traffic, for ever. A request that completed on I2C stays in
// recvBuff with buffXferPending set.
void detectHostInterface(void);

// Interrupt handlers of detection (vector table).
extern "C" void VL_I2C0_IRQHandler(void);
extern "C" void VL_I2C1_IRQHandler(void);
// Pin-interrupt channels 0-3 share one handler, which counts an edge of the channel whose line
// it serves.
extern "C" void VL_PIN_INT_IRQHandler(void);
