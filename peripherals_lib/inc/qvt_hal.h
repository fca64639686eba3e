// Hardware access layer: the one seam between the target build and the host build.
//
// Firmware modules reach the chip only through what this header gives them:
//   - the register blocks of common/inc/qvt_regs.h (QVT_SPI_T, ...), whose register types come
//     from common/inc/qvt_reg_types.h at the bottom of the layers;
//   - QVT_ADDR(T, addr): a T* for a flash, RAM or ROM address (hand-over words, image headers);
//   - hal_busAddr(p): the 32-bit bus address of a RAM object, as the boot ROM expects it;
//   - hal_callRom1/hal_callRom2: calls into boot-ROM entry points by address;
//   - interrupt masking, system reset and the jump into an application;
//   - hal_writeWords/hal_copyWords: word streams into a data register and word copies, with the
//     target's multiple-register transfers;
//   - QVT_SBL_STATE: marks a definition of the boot loader's variables (its RAM state).
//
// Target build (QVT_TARGET defined): registers are plain volatile words at their real addresses
// and every function here is an inline instruction sequence.
// Host build: registers are thin objects whose reads and writes go to the chip model by bus
// address; what never returns on the chip ends in a C++ exception (hal::ResetRequested,
// hal::AppStarted) that a test harness catches.
#pragma once

#include <stdint.h>

#include "qvt_reg_types.h"
#include "qvt_regs.h"

#if defined(QVT_TARGET)

// The target's start-up gives these variables their image values from data and bss; nothing
// else is needed here, and the image stays as without the mark.
#define QVT_SBL_STATE

#define QVT_ADDR(T, addr) (reinterpret_cast<T*>(static_cast<uintptr_t>(addr)))

static inline uint32_t hal_busAddr(const volatile void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Boot-ROM entry points are Thumb functions at fixed addresses (bit 0 set in fnAddr).
static inline void hal_callRom1(uint32_t fnAddr, uint32_t arg) {
    reinterpret_cast<void (*)(uint32_t)>(static_cast<uintptr_t>(fnAddr))(arg);
}
static inline void hal_callRom2(uint32_t fnAddr, uint32_t* a, uint32_t* b) {
    reinterpret_cast<void (*)(uint32_t*, uint32_t*)>(static_cast<uintptr_t>(fnAddr))(a, b);
}

static inline void hal_disableIrq(void) {
    __asm volatile("cpsid i" ::: "memory");
}
static inline void hal_enableIrq(void) {
    __asm volatile("cpsie i" ::: "memory");
}
// Exception number of the handler that runs (IPSR; interrupt line n is exception 16 + n), 0 in
// thread mode.
static inline uint32_t hal_activeException(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr;
}

// Requests a system reset through SCB->AIRCR and waits for it.
[[noreturn]] static inline void hal_systemReset(void) {
    __asm volatile("dsb" ::: "memory");
    // The register's own bus address as one literal word (a plain store, no base offset).
    constexpr uintptr_t aircr = QVT_SCB_BASE + offsetof(QVT_SCB_T, AIRCR);
    *reinterpret_cast<volatile uint32_t*>(aircr) = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    __asm volatile("dsb" ::: "memory");
    for (;;) {
    }
}

// Loads the stack pointer and jumps to an application's reset handler (Thumb bit set in pc).
[[noreturn]] static inline void hal_startApplication(uint32_t sp, uint32_t pc) {
    __asm volatile(
        "msr msp, %0\n"
        "bx %1\n" ::"r"(sp),
        "r"(pc)
        : "memory");
    __builtin_unreachable();
}

// Block moves of the hot paths (image CRC, block reads): twelve words per pass through two
// 6-register transfers, the rest one word at a time. r2-r7 carry the data; the pass limit is
// kept in a high register because the two pointers take the last low ones.

// r2-r7 written in turn to the one register operand `reg` (part of hal_writeWords' pass).
#define QVT_HAL_STR_R2_R7_TO_REG \
    "str r2, [%[reg]]\n"         \
    "str r3, [%[reg]]\n"         \
    "str r4, [%[reg]]\n"         \
    "str r5, [%[reg]]\n"         \
    "str r6, [%[reg]]\n"         \
    "str r7, [%[reg]]\n"

// Writes src[0] .. src[words - 1] in order to the one register `reg` (a data port such as the
// CRC engine's WRDATA32), one 32-bit write per word.
static inline void hal_writeWords(hal_wo32_t* reg, const uint32_t* src, uint32_t words) {
    const uint32_t* const end = src + words;
    if (words >= 12) {
        const uint32_t* const lastPass = end - 12;
        __asm volatile(
            ".syntax unified\n"
            "1: ldmia %[src]!, {r2-r7}\n" QVT_HAL_STR_R2_R7_TO_REG
            "ldmia %[src]!, {r2-r7}\n" QVT_HAL_STR_R2_R7_TO_REG
            "cmp %[src], %[last]\n"
            "bls 1b\n"
            : [src] "+l"(src)
            : [reg] "l"(reg), [last] "h"(lastPass)
            : "r2", "r3", "r4", "r5", "r6", "r7", "cc", "memory");
    }
    while (src != end) {
        *reg = *src++;
    }
}

#undef QVT_HAL_STR_R2_R7_TO_REG

// Copies `words` words from src to dst (memory to memory, not overlapping).
static inline void hal_copyWords(uint32_t* dst, const uint32_t* src, uint32_t words) {
    const uint32_t* const end = src + words;
    if (words >= 12) {
        const uint32_t* const lastPass = end - 12;
        __asm volatile(
            ".syntax unified\n"
            "1: ldmia %[src]!, {r2-r7}\n"
            "stmia %[dst]!, {r2-r7}\n"
            "ldmia %[src]!, {r2-r7}\n"
            "stmia %[dst]!, {r2-r7}\n"
            "cmp %[src], %[last]\n"
            "bls 1b\n"
            : [src] "+l"(src), [dst] "+l"(dst)
            : [last] "h"(lastPass)
            : "r2", "r3", "r4", "r5", "r6", "r7", "cc", "memory");
    }
    while (src != end) {
        *dst++ = *src++;
    }
}

#else  // host build

#include <cstddef>

namespace chip {
class Chip;
}

namespace hal {

// The chip model that the host build's register accesses go to. Tests attach one before they
// call firmware code and detach it afterwards.
void attach(chip::Chip* c);
chip::Chip* attached();

// Host pointer of a flash, RAM or ROM address inside the attached model's memories.
void* memPtr(uint32_t addr);
// 32-bit bus address for a host object handed to the boot ROM (IAP source buffers). Objects in
// the model's memories map to their own address; any other host object gets a stable alias that
// the host IAP model resolves back.
uint32_t busAddrOf(const volatile void* p);

void callRom1(uint32_t fnAddr, uint32_t arg);
void callRom2(uint32_t fnAddr, uint32_t* a, uint32_t* b);
void disableIrq();
void enableIrq();
uint32_t activeException();

// Thrown where the chip would not return.
struct ResetRequested {};
struct AppStarted {
    uint32_t sp;
    uint32_t pc;
};
[[noreturn]] void systemReset();
[[noreturn]] void startApplication(uint32_t sp, uint32_t pc);

// The boot loader's variables: on the host build every definition marked QVT_SBL_STATE lies in
// one section, so that a harness can treat them as one block of memory. The host cannot re-run
// static initialisation, so resetSblState() does what the target's start-up does at every
// start: it puts the block back to the values the program started with. Saving and restoring
// the block as a whole gives a snapshot of the boot loader's state. The block is empty in a
// program without such variables.
#define QVT_SBL_STATE __attribute__((section("qvt_sbl_state")))
struct StateBlock {
    uint8_t* data;
    size_t size;
};
StateBlock sblState();
void resetSblState();

// Test controls of the host build.
// Once the virtual clock has passed `cycles` (absolute), the next bus access throws
// BudgetExhausted, so a test can run an endless service loop for a bounded virtual time.
struct BudgetExhausted {};
void setCycleBudget(uint64_t cycles);
void clearCycleBudget();
// Thrown by the next bus access or ROM call after the model cut the power (fault injection).
struct PowerLost {};
// Virtual CPU cycles that each bus access (register read or write) costs (default 4).
void setCyclesPerAccess(uint32_t cycles);
// Repeated polls of the `count` registers at `regs` are left out: a read of one of them that
// follows, with nothing in between, two reads of it that read the same is made where the last
// poll before the model's next event (or the end of the cycle budget) would be, the clock moving
// on by whole accesses. For status registers whose reads change nothing, polled by loops that
// count nothing: the firmware then sees what it would have seen, in fewer polls. attach() and
// a count of 0 end it.
void skipRepeatedPolls(const uint32_t* regs, size_t count);
// Handler run for interrupt line `irq` when the model would take it (enabled in the NVIC,
// pending, PRIMASK clear), checked after every bus access and at enableIrq(); nullptr removes
// it. Handlers do not nest. attach() clears them all.
void setIrqHandler(unsigned irq, void (*handler)());

}  // namespace hal

#define QVT_ADDR(T, addr) (reinterpret_cast<T*>(hal::memPtr(static_cast<uint32_t>(addr))))

static inline uint32_t hal_busAddr(const volatile void* p) {
    return hal::busAddrOf(p);
}
static inline void hal_callRom1(uint32_t fnAddr, uint32_t arg) {
    hal::callRom1(fnAddr, arg);
}
static inline void hal_callRom2(uint32_t fnAddr, uint32_t* a, uint32_t* b) {
    hal::callRom2(fnAddr, a, b);
}
static inline void hal_disableIrq(void) {
    hal::disableIrq();
}
static inline void hal_enableIrq(void) {
    hal::enableIrq();
}
static inline uint32_t hal_activeException(void) {
    return hal::activeException();
}
[[noreturn]] static inline void hal_systemReset(void) {
    hal::systemReset();
}
[[noreturn]] static inline void hal_startApplication(uint32_t sp, uint32_t pc) {
    hal::startApplication(sp, pc);
}
// Writes src[0] .. src[words - 1] in order to the one register `reg`, one 32-bit write per word.
static inline void hal_writeWords(hal_wo32_t* reg, const uint32_t* src, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) {
        *reg = src[i];
    }
}
// Copies `words` words from src to dst (memory to memory, not overlapping).
static inline void hal_copyWords(uint32_t* dst, const uint32_t* src, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) {
        dst[i] = src[i];
    }
}

#endif
