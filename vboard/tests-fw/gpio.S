@ For the board tests on the chip model: drives P0_14 (the host IRQ line) low once about
@ 100000 cycles have passed, then toggles the LED pin P1_15 every 30000 loop iterations.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  GPIO_ON
        HOST_IRQ_HIGH
        ldr r0, =GPIO_DIRSET1
        ldr r1, =1 << 15
        str r1, [r0]
        DELAY 30000
        ldr r0, =GPIO_CLR0
        ldr r1, =1 << 14
        str r1, [r0]
        ldr r0, =GPIO_NOT1
        ldr r1, =1 << 15
2:      DELAY 30000
        str r1, [r0]
        b 2b
        .ltorg
