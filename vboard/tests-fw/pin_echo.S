@ For the board tests on the chip model: drives P0_14 (the host IRQ line) high, waits in an
@ idle loop until P0_9 reads low, then drives P0_14 low and waits in another idle loop.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  GPIO_ON
        HOST_IRQ_HIGH
        ldr r0, =0xA0002100        @ GPIO PIN0
        ldr r3, =GPIO_CLR0
        ldr r4, =1 << 14
1:      ldr r1, [r0]
        lsls r1, r1, #22           @ P0_9 into the sign bit
        bmi 1b
        str r4, [r3]
2:      ldr r1, [r0]
        b 2b
        .ltorg
