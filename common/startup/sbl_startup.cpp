// Start-up of the boot loader on the target: the reset entry, the restart on entry from an
// application, and the initialisation of the variables. No C library start files are used.
//
// The variables live from 0x1000000C on (linker script): the initialisation copies their initial
// values and clears the rest of them, and never touches the hand-over words at
// 0x10000000-0x1000000B that an application leaves for the boot loader.
#include <stdint.h>

#include "qvt_hal.h"
#include "sl_app_entry.h"
#include "sl_main.h"
#include "sl_protocol.h"
#include "system.h"

int main(void);

// Linker-script symbols: initial values in flash, the variables' RAM range.
extern "C" uint32_t __data_load[];
extern "C" uint32_t __data_start[];
extern "C" uint32_t __data_end[];
extern "C" uint32_t __bss_start[];
extern "C" uint32_t __bss_end[];

namespace {

// Clears [dst, end): the packet buffers make up most of it and it runs at every start, so twelve
// words per pass go out in two 6-register stores, the rest word by word.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void clearWords(uint32_t* dst,
                                                                      uint32_t* end) {
    if (end - dst >= 12) {
        // As a number: the linker symbols are arrays to the compiler, and this is outside them.
        const uintptr_t lastPass = reinterpret_cast<uintptr_t>(end) - 12 * sizeof(uint32_t);
        __asm volatile(
            ".syntax unified\n"
            "movs r2, #0\n"
            "movs r3, #0\n"
            "movs r4, #0\n"
            "movs r5, #0\n"
            "movs r6, #0\n"
            "movs r7, #0\n"
            "1: stmia %[dst]!, {r2-r7}\n"
            "stmia %[dst]!, {r2-r7}\n"
            "cmp %[dst], %[last]\n"
            "bls 1b\n"
            : [dst] "+l"(dst)
            : [last] "r"(lastPass)
            : "r2", "r3", "r4", "r5", "r6", "r7", "cc", "memory");
    }
    for (; dst < end; ++dst) {
        *dst = 0;
    }
}

// Kept as plain loops: the compiler must not turn them into calls of library routines that the
// image might not link.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void initVariables(void) {
    const uint32_t* src = __data_load;
    for (uint32_t* dst = __data_start; dst < __data_end; ++dst, ++src) {
        *dst = *src;
    }
    clearWords(__bss_start, __bss_end);
}

[[noreturn]] void runMain(void) {
    initVariables();
    main();
    for (;;) {
    }
}

void setStartReason(uint8_t reason) {
    *QVT_ADDR(volatile uint8_t, SL_ADDRESS_APPCALLEDFL) = reason;
}

}  // namespace

// Entered through the reset vector with the stack pointer loaded from vector word 0.
void Reset_Handler(void) {
    SystemInit();
    setStartReason(SL_APPCALLEDFL_RESET);
    runMain();
}

// Second half of secondaryLoaderAppEntry, on the boot loader's own stack.
extern "C" [[noreturn, gnu::used]] void sblEnterFromApplication(void) {
    setStartReason(SL_APPCALLEDFL_APP);
    SystemInit();
    runMain();
}

// The application's stack is abandoned: the stack pointer is reloaded from word 0 of the boot
// loader's vector table (at flash address 0) before anything is pushed.
[[gnu::naked]] void secondaryLoaderAppEntry(void) {
    __asm volatile(
        ".syntax unified\n"
        "movs r0, #0\n"
        "ldr r0, [r0]\n"
        "msr msp, r0\n"
        "bl sblEnterFromApplication\n");
}
