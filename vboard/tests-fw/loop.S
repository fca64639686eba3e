@ Counts to 100000 in a register loop, stores the count, then spins in place.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  movs r0, #0
        ldr r1, =100000
1:      adds r0, #1
        cmp r0, r1
        bne 1b
        ldr r2, =RAM
        str r0, [r2]
2:      b 2b
        .ltorg
