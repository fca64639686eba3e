// Host-interface state at start-up: SPI0 selected, the host IRQ line on P0_14.
#include "sl_hostif.h"

void Hostif_Init(void) {
    slIfConfig.ifSel = SL_SPI0;
    slIfConfig.hostIrqPortPin = SL_PORTPIN_T{0, 14};
}
