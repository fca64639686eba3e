@ For the board tests on the chip model: drives P0_14 (the host IRQ line) low once about
@ 100000 cycles have passed, then toggles the LED pin P1_15 every 30000 loop iterations.
        .include "common.inc"
        .equ SYSAHBCLKCTRL0, 0x40048080
        .equ PRESETCTRL0, 0x40048088
        .equ GPIO_SET0, 0xA0002200
        .equ GPIO_CLR0, 0xA0002280
        .equ GPIO_NOT1, 0xA0002304
        .equ GPIO_DIRSET0, 0xA0002380
        .equ GPIO_DIRSET1, 0xA0002384
        VECTORS start
        .thumb_func
start:  ldr r0, =SYSAHBCLKCTRL0
        ldr r1, [r0]
        ldr r2, =0x00100040        @ GPIO port 0 and port 1 clocks
        orrs r1, r2
        str r1, [r0]
        ldr r0, =PRESETCTRL0
        ldr r1, [r0]
        bics r1, r2
        str r1, [r0]
        orrs r1, r2
        str r1, [r0]
        ldr r0, =GPIO_SET0
        ldr r1, =1 << 14
        str r1, [r0]               @ high first, then output
        ldr r0, =GPIO_DIRSET0
        str r1, [r0]
        ldr r0, =GPIO_DIRSET1
        ldr r1, =1 << 15
        str r1, [r0]
        ldr r3, =30000
1:      subs r3, #1
        bne 1b
        ldr r0, =GPIO_CLR0
        ldr r1, =1 << 14
        str r1, [r0]
        ldr r0, =GPIO_NOT1
        ldr r1, =1 << 15
2:      ldr r3, =30000
3:      subs r3, #1
        bne 3b
        str r1, [r0]
        b 2b
        .ltorg
