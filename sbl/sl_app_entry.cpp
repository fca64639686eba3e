// Entry into the boot loader from a running application (through the entry word at 0x1F00).
#include "sl_app_entry.h"

#include "sl_pin_manager.h"

bool secondaryLoaderEntry(const SL_PINSETUP_T* pSetup) {
    // An application that passes no record keeps running, as with an invalid one.
    if (pSetup == nullptr || !pinCheckValidHostif(pSetup)) {
        return false;
    }
    secondaryLoaderAppEntry();
}
