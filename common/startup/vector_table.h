// Layout of a Cortex-M0+ vector table as this chip uses it: 16 core words and 32 interrupt
// lines, 48 words (0xC0 bytes). Shared by the boot loader's and the applications' start-up.
#pragma once

#include <stdint.h>

#include "qvt_regs.h"

union QVT_VECTOR_T {
    const void* sp;
    void (*handler)(void);
    uint32_t word;
};

inline constexpr uint32_t QVT_CORE_VECTORS = 16;
inline constexpr uint32_t QVT_VECTOR_COUNT = QVT_CORE_VECTORS + QVT_IRQ_COUNT;

struct QVT_VECTOR_TABLE_T {
    QVT_VECTOR_T v[QVT_VECTOR_COUNT];
};

static_assert(sizeof(QVT_VECTOR_TABLE_T) == 0xC0 || sizeof(void*) != 4);

// Word positions of the core vectors. Positions 4-10, 12 and 13 are reserved and hold 0; word 7
// carries the vector checksum of a boot image.
inline constexpr uint32_t VEC_STACK = 0;
inline constexpr uint32_t VEC_RESET = 1;
inline constexpr uint32_t VEC_NMI = 2;
inline constexpr uint32_t VEC_HARDFAULT = 3;
inline constexpr uint32_t VEC_CHECKSUM = 7;
inline constexpr uint32_t VEC_SVC = 11;
inline constexpr uint32_t VEC_PENDSV = 14;
inline constexpr uint32_t VEC_SYSTICK = 15;

// Interrupt lines the chip leaves unconnected; their vectors hold 0.
inline constexpr uint32_t QVT_RESERVED_IRQ_MASK = 1u << 6;

constexpr bool isReservedIrq(uint32_t irq) {
    return irq < QVT_IRQ_COUNT && (QVT_RESERVED_IRQ_MASK >> irq) & 1u;
}

// Builds a table: the core vectors given, 0 in the reserved core positions, and irqVector(n)
// for interrupt line n.
template <typename IrqVectorFn>
constexpr QVT_VECTOR_TABLE_T makeVectorTable(QVT_VECTOR_T stack, void (*reset)(void),
                                             void (*nmi)(void), void (*hardFault)(void),
                                             void (*svc)(void), void (*pendSv)(void),
                                             void (*sysTick)(void), IrqVectorFn irqVector) {
    QVT_VECTOR_TABLE_T t{};
    for (uint32_t i = 0; i < QVT_CORE_VECTORS; ++i) {
        t.v[i] = {.word = 0};
    }
    t.v[VEC_STACK] = stack;
    t.v[VEC_RESET] = {.handler = reset};
    t.v[VEC_NMI] = {.handler = nmi};
    t.v[VEC_HARDFAULT] = {.handler = hardFault};
    t.v[VEC_SVC] = {.handler = svc};
    t.v[VEC_PENDSV] = {.handler = pendSv};
    t.v[VEC_SYSTICK] = {.handler = sysTick};
    for (uint32_t n = 0; n < QVT_IRQ_COUNT; ++n) {
        t.v[QVT_CORE_VECTORS + n] = irqVector(n);
    }
    return t;
}
