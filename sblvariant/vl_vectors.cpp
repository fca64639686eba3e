// Vector table of the variant (48 words at flash address 0): the fault handlers of the start-up
// code, the I2C0 and I2C1 lines and pin-interrupt channels 0-3 to host-interface detection,
// every other line to the shared default loop. Word 7 gets the vector checksum after the link.
#include <stdint.h>

#include "fault_handlers.h"
#include "qvt_regs.h"
#include "sl_main.h"
#include "vector_table.h"
#include "vl_detect.h"

// End of the boot loader's stack (linker script).
extern "C" char __stack_top[];

namespace {

constexpr QVT_VECTOR_T irqVector(uint32_t irq) {
    switch (irq) {
        case QVT_I2C0_IRQn:
            return {.handler = VL_I2C0_IRQHandler};
        case QVT_I2C1_IRQn:
            return {.handler = VL_I2C1_IRQHandler};
        case QVT_PIN_INT0_IRQn:
        case QVT_PIN_INT0_IRQn + 1:
        case QVT_PIN_INT0_IRQn + 2:
        case QVT_PIN_INT0_IRQn + 3:
            return {.handler = VL_PIN_INT_IRQHandler};
        default:
            break;
    }
    if (isReservedIrq(irq)) {
        return {.word = 0};
    }
    return {.handler = IntDefaultHandler};
}

}  // namespace

[[gnu::used, gnu::section(".isr_vector")]] constinit const QVT_VECTOR_TABLE_T g_sblVectorTable =
    makeVectorTable({.sp = __stack_top}, Reset_Handler, NMI_Handler, HardFault_Handler, SVC_Handler,
                    PendSV_Handler, SysTick_Handler, irqVector);
