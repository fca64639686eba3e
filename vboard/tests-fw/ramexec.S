@ Copies "movs r0, #5; bx lr" to RAM+0x100 and calls it; stores r0 at RAM+0.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  ldr r1, =RAM + 0x100
        ldr r0, =0x47702005
        str r0, [r1]
        adds r1, #1
        blx r1
        ldr r1, =RAM
        str r0, [r1]
1:      b 1b
        .ltorg
