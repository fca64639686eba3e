// Hand-over from the boot loader to an application image. Portable through the hardware access
// layer: on the target it loads the stack pointer and branches, on the host build it ends in
// hal::AppStarted.
#include <stdint.h>

#include "qvt_hal.h"
#include "sl_main.h"

void bootValidApp(uint32_t appBootAddr) {
    const volatile uint32_t* vectors = QVT_ADDR(const volatile uint32_t, appBootAddr);
    const uint32_t sp = vectors[0];
    const uint32_t pc = vectors[1];
    hal_startApplication(sp, pc);
}
