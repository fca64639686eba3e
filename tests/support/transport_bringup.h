// The boot loader's host transports brought up on the chip model as their start-up code brings
// them up, with the bridge's bus lines wired to the transports' pins. Shared by the transport
// tests and the transport figures; header-only, the user links the transport libraries.
#pragma once

#include "chip/chip.h"
#include "gpio.h"
#include "qvt_regs.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "swm.h"
#include "syscon.h"

namespace qvt_test {

// The bridge's SPI lines on the SPI transport's fixed pins, and its I2C lines on the I2C
// transport's pins.
inline constexpr chip::SpiWiring kSpiTransportWiring{chip::portPin(0, 24), chip::portPin(0, 25),
                                                     chip::portPin(0, 20), chip::portPin(0, 21)};
inline constexpr chip::I2cWiring kI2cTransportWiring{chip::portPin(0, 14), chip::portPin(0, 7)};

// Everything SPI_Init does at start-up: clocks, pins, function clock, reset pulse, base
// configuration, then setupInterfaceSPI(0); the host interface and its IRQ line on P0_14, an
// output and released. The first transfer is not armed.
inline void bringUpSpiTransport() {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= 0x001408C0;
    ConfigSWM(SPI0_SCK, kSpiTransportWiring.sck);
    ConfigSWM(SPI0_MOSI, kSpiTransportWiring.mosi);
    ConfigSWM(SPI0_SSEL0, kSpiTransportWiring.ssel);
    ConfigSWM(SPI0_MISO, kSpiTransportWiring.miso);
    QVT_SYSCON->SPI0CLKSEL = FCLKSEL_MAIN_CLK;
    Chip_SYSCON_PeriphReset(RESET_SPI0);
    QVT_SPI0->CFG = 0;
    QVT_SPI0->TXCTRL = SL_SPI_TXCTRL_8BIT;
    setupInterfaceSPI(0);

    Hostif_Init();
    GPIOInit();
    GPIOSetDir(slIfConfig.hostIrqPortPin.port, slIfConfig.hostIrqPortPin.pin, 1);
    Hostif_DeAssertIRQ();
}

// The I2C transport's set-up order on bus `i2cNum`: IRQ line (P0_15) an output and released,
// muxing, interface, start. Only bus 0 gets clock and pins; bus 2 shares its peripheral.
inline void bringUpI2cTransport(int i2cNum) {
    IRQ_Pin_Config(&slIfConfig.hostIrqPortPin);
    GPIOInit();
    GPIOSetDir(slIfConfig.hostIrqPortPin.port, slIfConfig.hostIrqPortPin.pin, 1);
    Hostif_DeAssertIRQ();
    setupMuxingI2C(0);
    setupInterfaceI2C(i2cNum);
    startHostIfI2C(i2cNum);
}

}  // namespace qvt_test
