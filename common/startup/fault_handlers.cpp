// Fault and default handlers of the firmware images. Each loops in a handler of its own (built
// with -fno-ipa-icf so they are not folded into one), so a debugger shows which one was taken.
#include "fault_handlers.h"

void NMI_Handler(void) {
    for (;;) {
    }
}
void HardFault_Handler(void) {
    for (;;) {
    }
}
void SVC_Handler(void) {
    for (;;) {
    }
}
void PendSV_Handler(void) {
    for (;;) {
    }
}
void SysTick_Handler(void) {
    for (;;) {
    }
}
void IntDefaultHandler(void) {
    for (;;) {
    }
}
