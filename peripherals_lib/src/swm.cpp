#include "swm.h"

#include "qvt_regs.h"

void ConfigSWM(uint32_t func, uint32_t port_pin) {
    if (func > SWM_MOVABLE_LAST) {
        return;
    }
    const uint32_t reg = func / 4;
    const uint32_t shift = (func % 4) * 8;
    const uint32_t old = QVT_SWM->PINASSIGN[reg];
    QVT_SWM->PINASSIGN[reg] = (old & ~(0xFFu << shift)) | ((port_pin & 0xFFu) << shift);
}
