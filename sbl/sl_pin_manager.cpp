// Validation of host pin-setup records: the checksum, interface and IRQ-pin rules. The check
// itself (pinCheckValidHostif) is in sl_pin_check, so that a build can add rules of its own.
#include "sl_pin_manager.h"

#include "sl_pin_checksum.h"

bool pinCheckBaseRules(const SL_PINSETUP_T* pSetup) {
    if (pinSetupChecksum(*pSetup) != pSetup->checksum || pSetup->ifSel > SL_SPI1) {
        return false;
    }
    // The IRQ line may be any pin of port 0, or one of the pins 0-17 that port 1 has.
    const uint8_t irq = pSetup->hostIrqPortPin;
    switch (PINCFG_GET_PORT(irq)) {
        case 0:
            return true;
        case 1:
            return PINCFG_GET_PIN(irq) <= 17;
        default:
            return false;
    }
}
