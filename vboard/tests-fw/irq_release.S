@ For the board tests on the chip model: drives P0_14 high as an output, then after about
@ 90000 cycles makes it an input again and spins.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  GPIO_ON
        HOST_IRQ_HIGH
        DELAY 30000
        ldr r0, =GPIO_DIRCLR0
        str r1, [r0]
2:      b 2b
        .ltorg
