// Start-up of the boot loader on the host build: the same entries as the target's start-up
// (Reset_Handler, secondaryLoaderAppEntry), for tests that run the boot flow against the chip
// model.
//
// The target re-initialises its variables from the image's data and bss sections at every start.
// The host cannot re-run static initialisation; the boot loader's variables lie in one block
// (QVT_SBL_STATE), which is put back as a whole to the values the program started with. The
// stack switch of the target has no host counterpart: the restart on entry from an application
// runs main on the caller's stack, which ends in one of the HAL's exceptions like every path
// that does not return.
#include <stdint.h>

#include <cstdlib>

#include "qvt_hal.h"
#include "sl_app_entry.h"
#include "sl_main.h"
#include "system.h"

// main of sl_main, renamed for the host build.
int sbl_main(void);

namespace {

[[noreturn]] void runMain(void) {
    hal::resetSblState();
    sbl_main();
    // main never returns on the chip; reaching this is a broken invariant of the host build.
    std::abort();
}

void setStartReason(uint8_t reason) {
    *QVT_ADDR(volatile uint8_t, SL_ADDRESS_APPCALLEDFL) = reason;
}

}  // namespace

void Reset_Handler(void) {
    SystemInit();
    setStartReason(SL_APPCALLEDFL_RESET);
    runMain();
}

void secondaryLoaderAppEntry(void) {
    setStartReason(SL_APPCALLEDFL_APP);
    SystemInit();
    runMain();
}
