// Host interfaces of the variant: bus set-up around the transports of sbl/, which do the
// protocol work (sl_hostif_i2c's slave callbacks, sl_hostif_spi's slave loops).
#include "vl_transport.h"

#include "gpio.h"
#include "i2cs_qvt.h"
#include "qvt_hal.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "swm.h"
#include "syscon.h"
#include "vl_pins.h"

namespace {

constexpr uint32_t I2C_MSTTIME_CLEAR = 0x7E;
constexpr uint32_t I2C_CLKDIV_HOSTIF = 5;
constexpr uint8_t I2C_HOSTIF_ADDRS[3] = {SL_I2C_SLAVE_ADDR_0, SL_I2C_SLAVE_ADDR_TARVEN,
                                         SL_I2C_SLAVE_ADDR_2};

struct VlI2cBus {
    QVT_I2C_T* regs;
    hal_reg32_t QVT_SYSCON_T::*clksel;
    uint8_t clock;  // clock and reset slot
    uint8_t sclFunc;
    uint8_t sdaFunc;
    // The I2C transport's slave callbacks; the completion reports the bus's ifSel.
    I2CS_XFER_T callbacks;
};

// Namespace-scope tables: the compiler lays them out in flash (no initialisation at run time).
const VlI2cBus I2C_BUSES[3] = {
    {QVT_I2C0,
     &QVT_SYSCON_T::I2C0CLKSEL,
     SYSCON_CLK_I2C0_BIT,
     SWM_FUNC_I2C0_SCL,
     SWM_FUNC_I2C0_SDA,
     {processSlaveTransferStart, processSlaveTransferSend, processSlaveTransferRecv,
      processSlaveTransferDone_0}},
    {QVT_I2C1,
     &QVT_SYSCON_T::I2C1CLKSEL,
     SYSCON_CLK_I2C1_BIT,
     SWM_FUNC_I2C1_SCL,
     SWM_FUNC_I2C1_SDA,
     {processSlaveTransferStart, processSlaveTransferSend, processSlaveTransferRecv,
      processSlaveTransferDone_1}},
    {QVT_I2C2,
     &QVT_SYSCON_T::I2C2CLKSEL,
     SYSCON_CLK_I2C2_BIT,
     SWM_FUNC_I2C2_SCL,
     SWM_FUNC_I2C2_SDA,
     {processSlaveTransferStart, processSlaveTransferSend, processSlaveTransferRecv,
      processSlaveTransferDone_2}},
};

const VlI2cBus& i2cBus(int bus) {
    return I2C_BUSES[bus];
}

struct VlSpi {
    QVT_SPI_T* regs;
    hal_reg32_t QVT_SYSCON_T::*clksel;
    uint8_t clock;
    uint8_t sckFunc;
    uint8_t mosiFunc;
    uint8_t misoFunc;
    uint8_t sselFunc;
};

const VlSpi SPIS[2] = {
    {QVT_SPI0, &QVT_SYSCON_T::SPI0CLKSEL, SYSCON_CLK_SPI0_BIT, SWM_FUNC_SPI0_SCK,
     SWM_FUNC_SPI0_MOSI, SWM_FUNC_SPI0_MISO, SWM_FUNC_SPI0_SSEL0},
    {QVT_SPI1, &QVT_SYSCON_T::SPI1CLKSEL, SYSCON_CLK_SPI1_BIT, SWM_FUNC_SPI1_SCK,
     SWM_FUNC_SPI1_MOSI, SWM_FUNC_SPI1_MISO, SWM_FUNC_SPI1_SSEL0},
};

const VlSpi& spi(int spiNum) {
    return SPIS[spiNum];
}

// The port/pin byte of a recorded pin; SWM_PIN_NONE (no pin) for anything that is not one.
uint8_t portPinByte(SL_PORTPIN_T p) {
    return p.port < 2 && p.pin < 32 ? PINCFG_PORTPIN(p.port, p.pin) : SWM_PIN_NONE;
}

bool isI2c(uint32_t ifSel) {
    return ifSel >= SL_I2C0 && ifSel <= SL_I2C2;
}

int spiOf(uint32_t ifSel) {
    return ifSel == SL_SPI0 ? 0 : 1;
}

}  // namespace

void parsePortData(uint8_t portPin, SL_PORTPIN_T* pPortPin) {
    pPortPin->port = PINCFG_GET_PORT(portPin);
    pPortPin->pin = PINCFG_GET_PIN(portPin);
}

void vlSetIrqPin(uint8_t portPin) {
    const uint8_t port = PINCFG_GET_PORT(portPin);
    const uint8_t pin = PINCFG_GET_PIN(portPin);
    // The IRQ pins the pin check allows: all of port 0, pins 0-17 of port 1.
    if (port == 0 || (port == 1 && pin <= 17)) {
        parsePortData(portPin, &slIfConfig.hostIrqPortPin);
    } else {
        vlNoPin(&slIfConfig.hostIrqPortPin);
    }
}

void vlTakePins(const SL_PINSETUP_T* pSetup) {
    vlSetIrqPin(pSetup->hostIrqPortPin);
    parsePortData(pSetup->hostMisoPortPin, &slIfConfig.hostMisoPortPin);
    parsePortData(pSetup->hostMosiPortPin, &slIfConfig.hostMosiPortPin);
    parsePortData(pSetup->hostSckPortPin, &slIfConfig.hostSckPortPin);
    parsePortData(pSetup->hostSselPortPin, &slIfConfig.hostSselPortPin);
}

void vlIrqLineToOutput(void) {
    Hostif_DeAssertIRQ();
    GPIOSetDir(slIfConfig.hostIrqPortPin.port, slIfConfig.hostIrqPortPin.pin, 1);
}

void setupMuxingSPIMiso(int spiNum) {
    ConfigSWM(spi(spiNum).misoFunc, portPinByte(slIfConfig.hostMisoPortPin));
}

void vlI2cStart(int bus) {
    const VlI2cBus& b = i2cBus(bus);
    QVT_SYSCON->*b.clksel = FCLKSEL_MAIN_CLK;
    Enable_Periph_Clock(b.clock);
    ConfigSWM(b.sclFunc, VL_I2C_PINS[bus].scl);
    ConfigSWM(b.sdaFunc, VL_I2C_PINS[bus].sda);
    Chip_SYSCON_PeriphReset(b.clock);
    QVT_I2C_T* const pI2C = b.regs;
    pI2C->MSTTIME &= ~I2C_MSTTIME_CLEAR;
    pI2C->CLKDIV = I2C_CLKDIV_HOSTIF;
    for (uint32_t n = 0; n < 3; ++n) {
        pI2C->SLVADR[n] = static_cast<uint32_t>(I2C_HOSTIF_ADDRS[n]) << 1;
    }
    // A de-select flag left from before would end a transfer that has not begun.
    pI2C->STAT = I2C_STAT_SLVDESEL;
    pI2C->INTENSET = I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL;
    pI2C->CFG = (pI2C->CFG & I2C_CFG_MASK) | I2C_CFG_SLVEN;
}

void vlLoopI2C(int bus) {
    const VlI2cBus& b = i2cBus(bus);
    QVT_I2C_T* const pI2C = b.regs;
    while ((pI2C->INTSTAT & I2C_INTSTAT_MASK & (I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL)) != 0) {
        Chip_I2CS_XferHandler(pI2C, &b.callbacks);
    }
}

void vlI2cShutdown(int bus) {
    const VlI2cBus& b = i2cBus(bus);
    QVT_I2C_T* const pI2C = b.regs;
    for (uint32_t n = 0; n < 3; ++n) {
        pI2C->SLVADR[n] = (pI2C->SLVADR[n] & 0xFF) | I2C_SLVADR_SADISABLE;
    }
    pI2C->CFG &= I2C_CFG_MASK & ~I2C_CFG_SLVEN;
    Disable_Periph_Clock(b.clock);
    // The pins go back to GPIO: an SPI candidate pin may share them (P0_14 is both).
    ConfigSWM(b.sclFunc, SWM_PIN_NONE);
    ConfigSWM(b.sdaFunc, SWM_PIN_NONE);
}

void vlStartTransport(void) {
    const uint32_t ifSel = slIfConfig.ifSel;
    if (isI2c(ifSel)) {
        const int bus = static_cast<int>(ifSel - SL_I2C0);
        vlI2cStart(bus);
        slIfConfig.pI2C = i2cBus(bus).regs;
        return;
    }
    const int spiNum = spiOf(ifSel);
    const VlSpi& s = spi(spiNum);
    QVT_SYSCON->*s.clksel = FCLKSEL_MAIN_CLK;
    Enable_Periph_Clock(s.clock);
    ConfigSWM(s.sckFunc, portPinByte(slIfConfig.hostSckPortPin));
    ConfigSWM(s.mosiFunc, portPinByte(slIfConfig.hostMosiPortPin));
    ConfigSWM(s.sselFunc, portPinByte(slIfConfig.hostSselPortPin));
    setupMuxingSPIMiso(spiNum);
    Chip_SYSCON_PeriphReset(s.clock);
    // Disabled slave, mode 0, MSB first, SSEL active low; 8-bit frames.
    s.regs->CFG = 0;
    s.regs->TXCTRL = SL_SPI_TXCTRL_8BIT;
    setupSlaveSPI(s.regs);
    startHostIfSPI();
    slIfConfig.pSPI = s.regs;
}

void vlServeTransport(void) {
    const uint32_t ifSel = slIfConfig.ifSel;
    if (isI2c(ifSel)) {
        runHostIfServiceLoop(vlLoopI2C, static_cast<int>(ifSel - SL_I2C0));
    }
    // The event-waiting poll step of the SPI transport, inlined into the loop: a selection is
    // seen within a few cycles, which the response's second byte needs at 2 MHz.
    serveHostIf([](int spiNum) { loopHostIfSPIOnEvent(spiNum); }, 0);
}

void vlShutdownTransport(void) {
    const uint32_t ifSel = slIfConfig.ifSel;
    if (isI2c(ifSel)) {
        vlI2cShutdown(static_cast<int>(ifSel - SL_I2C0));
    } else if (ifSel == SL_SPI0 || ifSel == SL_SPI1) {
        const VlSpi& s = spi(spiOf(ifSel));
        shutdownSlaveSPI(s.regs, s.clock);
    }
}
