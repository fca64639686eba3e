// Transport binding of the I2C image: I2C0 slave (SCL P0_14, SDA P0_7) on the addresses of the
// host interface, host IRQ line on P0_15, polled from the service loop (the bus interrupts stay
// disabled, as main leaves every interrupt line) with the event-waiting poll step.
//
// P0_14 is the I2C clock here, so the reset-time check samples the I2C image's IRQ line P0_15
// instead: a host that holds its IRQ input low through the reset keeps the boot loader resident.
#include <stdint.h>

#include "qvt_regs.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_main.h"
#include "sl_protocol.h"

namespace {

constexpr int I2C_HOSTIF_BUS = 0;

// The I2C slave needs no re-arm: its send position restarts at every address match.
void noRearm(void) {}

bool isI2cInterface(uint32_t ifSel) {
    return ifSel == SL_I2C0 || ifSel == SL_I2C1 || ifSel == SL_I2C2;
}

}  // namespace

const uint8_t g_hostIrqSensePortPin = PINCFG_PORTPIN(SL_I2C_IRQ_PORT, SL_I2C_IRQ_PIN);

void (*const g_hostIfRearm)(void) = noRearm;

void hostIfTransportSetup(void) {
    // Hostif_Init chose SPI0 and P0_14; this image serves I2C0 with its own IRQ pin.
    IRQ_Pin_Config(&slIfConfig.hostIrqPortPin);
    slIfConfig.ifSel = SL_I2C0;
    setupMuxingI2C(I2C_HOSTIF_BUS);
    setupInterfaceI2C(I2C_HOSTIF_BUS);
}

void hostIfTransportStart(void) {
    startHostIfI2C(I2C_HOSTIF_BUS);
    slIfConfig.pI2C = QVT_I2C0;
}

void hostIfTransportServe(void) {
    // The event-waiting poll step inlined into the loop: a byte is answered within a few cycles
    // of its arrival, so the master's clock is held for little more than that.
    serveHostIf([](int i2cNum) { loopHostIfI2COnEvent(i2cNum); }, I2C_HOSTIF_BUS);
}

void hostIfTransportShutdown(void) {
    if (isI2cInterface(slIfConfig.ifSel)) {
        shutdownInterfaceI2C(I2C_HOSTIF_BUS);
    }
}
