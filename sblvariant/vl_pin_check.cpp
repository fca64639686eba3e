// The variant's pin check: the rules of every build, and with an SPI interface every SPI pin
// one of that SPI's candidates.
#include "sl_pin_manager.h"
#include "vl_pins.h"

bool pinCheckValidHostif(const SL_PINSETUP_T* pSetup) {
    return pinCheckBaseRules(pSetup) && vlSpiPinsAllowed(*pSetup);
}
