@ For the board tests on the chip model: drives P0_14 high as an output, waits about 90000
@ cycles and requests a system reset, twice (boot count in RAM+0x100); then spins.
        .include "common.inc"
        .equ SYSAHBCLKCTRL0, 0x40048080
        .equ PRESETCTRL0, 0x40048088
        .equ GPIO_SET0, 0xA0002200
        .equ GPIO_DIRSET0, 0xA0002380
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
        ldr r1, =1 << 14
        ldr r0, =GPIO_SET0
        str r1, [r0]
        ldr r0, =GPIO_DIRSET0
        str r1, [r0]
        ldr r3, =30000
1:      subs r3, #1
        bne 1b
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
