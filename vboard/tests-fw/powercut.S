@ Calls the test ROM's power-cut command (99), then stores 0x1234 at RAM+0: a core that stops
@ with the power never gets there.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  ldr r0, =RAM + 0x40
        movs r1, #99
        str r1, [r0]
        ldr r1, =RAM + 0x60
        ldr r2, =ROM_CALL
        blx r2
        ldr r0, =0x1234
        ldr r1, =RAM
        str r0, [r1]
1:      b 1b
        .ltorg
