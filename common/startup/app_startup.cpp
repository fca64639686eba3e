// Start-up of the example applications: their vector table (48 words at the image start, the
// fault and default handlers from fault_handlers.cpp) and the reset handler that sets up the
// clock, zero-fills the application's RAM and calls main.
//
// The boot loader starts an application through words 0 and 1 of this table only; the boot
// loader's own table stays in force, so the handlers here are reached only if an application
// moves the vector table to its image. Word 7 stays 0: an application image carries no
// vector checksum.
#include <stdint.h>

#include "qvt_regs.h"
#include "system.h"
#include "fault_handlers.h"
#include "vector_table.h"

int main(void);

// RAM of the application (linker script): 0x10000000 up to the stack top 0x10000200.
extern "C" char __stack_top[];
extern "C" uint32_t __ram_start[];
extern "C" uint32_t __ram_end[];

extern "C" [[noreturn]] void Reset_Handler(void);

// Clears the whole RAM, the stack included, in registers only: nothing on the stack is used
// afterwards, since the reset handler never returns.
void Reset_Handler(void) {
    SystemInit();
    uint32_t* p = __ram_start;
    uint32_t zero;
    __asm volatile(
        ".syntax unified\n"
        "movs %[z], #0\n"
        "1:\n"
        "str %[z], [%[p]]\n"
        "adds %[p], #4\n"
        "cmp %[p], %[end]\n"
        "blo 1b\n"
        : [p] "+l"(p), [z] "=&l"(zero)
        : [end] "l"(__ram_end)
        : "cc", "memory");
    main();
    for (;;) {
    }
}

namespace {

constexpr QVT_VECTOR_T irqVector(uint32_t irq) {
    if (isReservedIrq(irq)) {
        return {.word = 0};
    }
    return {.handler = IntDefaultHandler};
}

}  // namespace

[[gnu::used, gnu::section(".isr_vector")]] constinit const QVT_VECTOR_TABLE_T g_appVectorTable =
    makeVectorTable({.sp = __stack_top}, Reset_Handler, NMI_Handler, HardFault_Handler, SVC_Handler,
                    PendSV_Handler, SysTick_Handler, irqVector);
