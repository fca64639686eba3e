@ For the board tests on the chip model: drives P0_14 high as an output, waits about 90000
@ cycles and requests a system reset, twice (boot count in RAM+0x100); then spins.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  GPIO_ON
        HOST_IRQ_HIGH
        DELAY 30000
        ldr r1, =RAM + 0x100
        ldr r0, [r1]
        cmp r0, #2
        beq 2f
        adds r0, #1
        str r0, [r1]
        ldr r2, =AIRCR
        ldr r3, =0x05FA0004
        str r3, [r2]
        dsb
2:      b 2b
        .ltorg
