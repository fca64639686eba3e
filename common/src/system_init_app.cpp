// SystemInit of the example applications: FRO at 24 MHz. Linked as an object into the
// application image, so it replaces the library's definition.
#include "system.h"

void SystemInit(void) {
    SystemInitFro(SYSTEM_FRO_KHZ_APP);
}
