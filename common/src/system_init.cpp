// SystemInit of the boot loader: FRO at 30 MHz.
#include "system.h"

void SystemInit(void) {
    SystemInitFro(SYSTEM_FRO_KHZ_SBL);
}
