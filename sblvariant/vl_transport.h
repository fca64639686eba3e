// The variant's five host interfaces: I2C0, I2C1 and I2C2 slaves (the I2C transport of sbl/ on
// each bus), SPI0 and SPI1 slaves (the SPI transport of sbl/ on the chosen peripheral and pins),
// and the pins of slIfConfig taken from pin setups.
#pragma once

#include <stdint.h>

#include "qvt_regs.h"
#include "sl_protocol.h"

// Marks a pin of slIfConfig as none (SL_PORTPIN_NONE in port and pin).
inline void vlNoPin(SL_PORTPIN_T* p) {
    p->port = SL_PORTPIN_NONE;
    p->pin = SL_PORTPIN_NONE;
}
// Decodes a port/pin byte: port = byte >> 5, pin = byte & 0x1F.
void parsePortData(uint8_t portPin, SL_PORTPIN_T* pPortPin);
// The IRQ pin of slIfConfig from a port/pin byte: a pin the pin check allows for the IRQ line,
// else none (SL_PORTPIN_NONE), and then the IRQ functions do nothing.
void vlSetIrqPin(uint8_t portPin);
// IRQ, MISO, MOSI, SSEL and SCK of slIfConfig from a pin setup (ifSel is left alone).
void vlTakePins(const SL_PINSETUP_T* pSetup);
// Releases the IRQ line, then makes its pin an output: released first, so that the output latch
// never shows the host a false IRQ. Out of line: start-up and PROBE share it.
[[gnu::noinline]] void vlIrqLineToOutput(void);
// Routes MISO of SPI0 (spiNum 0) or SPI1 (1) to slIfConfig's MISO pin.
void setupMuxingSPIMiso(int spiNum);

// I2C bus n (0-2) as a slave on its pins at the three host-interface addresses: clocks, pins,
// reset, timing, addresses and status enables; then the slave function.
void vlI2cStart(int bus);
// Poll step of bus n: every pending slave event, through the I2C transport's callbacks (a
// constant table per bus, whose completion reports that bus's ifSel).
void vlLoopI2C(int bus);
// Addresses and slave function off, bus clock off, pins released.
void vlI2cShutdown(int bus);

// Starts the interface slIfConfig.ifSel names on slIfConfig's pins (MISO only when a pin is
// known for it) and records its peripheral.
void vlStartTransport(void);
// The service loop on the started interface; never returns.
[[noreturn]] void vlServeTransport(void);
// Shuts down the interface slIfConfig.ifSel names (nothing while it is SL_AUTO).
void vlShutdownTransport(void);
