// PROBE (0xA5): a valid pin setup is answered with the header alone and, naming an SPI
// interface, marks SPI as chosen; an invalid one resets the microcontroller.
#include "sl_hostif.h"
#include "sl_hostif_packet.h"
#include "sl_pin_manager.h"

uint16_t doCmdProbe(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T*) {
    const SL_PINSETUP_T* setup = reinterpret_cast<const SL_PINSETUP_T*>(pFromHost->buffer);
    if (!pinCheckValidHostif(setup)) {
        NVIC_SystemReset();
    }
    Hostif_DeAssertIRQ();
    if (setup->ifSel == SL_SPI0 || setup->ifSel == SL_SPI1) {
        slIfConfig.selectedHostSpi = 1;
    }
    return 0;
}
