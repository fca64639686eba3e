// Vector table of the boot loader (48 words at flash address 0).
//
// NMI, HardFault, SVC, PendSV and SysTick each lead to a loop of their own (fault_handlers.cpp);
// every interrupt line without a handler of its own shares one loop. The I2C0 and I2C1 lines lead
// to the I2C transport. Word 7 is left 0 here: the post-link step
// writes the vector checksum into it.
#include <stdint.h>

#include "qvt_regs.h"
#include "sl_hostif_i2c.h"
#include "sl_main.h"
#include "fault_handlers.h"
#include "vector_table.h"

// End of the boot loader's stack (linker script).
extern "C" char __stack_top[];

namespace {

constexpr QVT_VECTOR_T irqVector(uint32_t irq) {
    if (irq == QVT_I2C0_IRQn) {
        return {.handler = I2C0_IRQHandler};
    }
    if (irq == QVT_I2C1_IRQn) {
        return {.handler = I2C1_IRQHandler};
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
