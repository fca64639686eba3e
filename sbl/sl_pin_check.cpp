// Validation of host pin-setup records: the rules that every build applies.
#include "sl_pin_manager.h"

bool pinCheckValidHostif(const SL_PINSETUP_T* pSetup) {
    return pinCheckBaseRules(pSetup);
}
