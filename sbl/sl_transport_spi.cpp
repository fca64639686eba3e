// Transport binding of the SPI image: SPI0 slave on its fixed pins, host IRQ line on P0_14,
// polled from the service loop.
#include <stdint.h>

#include "qvt_regs.h"
#include "sl_hostif.h"
#include "sl_hostif_spi.h"
#include "sl_main.h"
#include "sl_protocol.h"

const uint8_t g_hostIrqSensePortPin = PINCFG_PORTPIN(0, 14);

// Every processed packet re-arms the SPI slave for the next selection.
void (*const g_hostIfRearm)(void) = startHostIfSPI;

void hostIfTransportSetup(void) {
    SPI_Init();
}

void hostIfTransportStart(void) {
    startHostIfSPI();
    slIfConfig.pSPI = QVT_SPI0;
}

void hostIfTransportServe(void) {
    // A direct call, which the image's link-time optimisation inlines into the loop: the wait
    // for an SPI event is a three-instruction loop and the select handling follows it without a
    // call.
    serveHostIf([](int spiNum) { loopHostIfSPIOnEvent(spiNum); }, 0);
}

void hostIfTransportShutdown(void) {
    // On the reset path the transport has not been set up yet and ifSel is still 0.
    if (slIfConfig.ifSel == SL_SPI0) {
        shutdownInterfaceSPI(0);
    }
}
