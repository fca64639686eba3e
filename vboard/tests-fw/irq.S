@ A register-only computation interrupted by a periodic IRQ whose handler clobbers r0-r3, r12
@ and the flags. Results at RAM: +0 loop count, +4 xor checksum, +8 r4..r11 intact (1/0),
@ +12 sp unchanged (1/0), +16 handler count.
        .include "common.inc"
        VECTORS start, irq0=irq_handler
        .thumb_func
start:  TP_IRQ0 TP_IRQPERIOD, 97
        ldr r4, =0x44444444
        ldr r5, =0x55555555
        ldr r6, =0x66666666
        ldr r7, =0x77777777
        mov r8, r4
        mov r9, r5
        mov r10, r6
        mov r11, r7
        mov r12, r7
        movs r0, #0
        movs r2, #0
        ldr r3, =50000
1:      adds r0, #1
        eors r2, r0
        lsls r1, r2, #3
        adds r2, r1
        cmp r0, r3
        b 2f                @ a block boundary between the compare and its use
2:      bne 1b
        ldr r1, =RAM
        str r0, [r1, #0]
        str r2, [r1, #4]
        movs r0, #0
        ldr r3, =0x44444444
        cmp r4, r3
        bne 3f
        cmp r8, r3
        bne 3f
        ldr r3, =0x55555555
        cmp r5, r3
        bne 3f
        cmp r9, r3
        bne 3f
        ldr r3, =0x66666666
        cmp r6, r3
        bne 3f
        cmp r10, r3
        bne 3f
        ldr r3, =0x77777777
        cmp r7, r3
        bne 3f
        cmp r11, r3
        bne 3f
        movs r0, #1
3:      str r0, [r1, #8]
        movs r0, #0
        mov r3, sp
        ldr r2, =STACK_TOP
        cmp r3, r2
        bne 4f
        movs r0, #1
4:      str r0, [r1, #12]
        ldr r2, =TP
        movs r0, #0
        str r0, [r2, #TP_IRQPERIOD]
5:      b 5b

        .thumb_func
irq_handler:
        COUNT_AT 16
        movs r2, #0
        mvns r3, r2         @ flags change
        mov r12, r3
        bx lr
        .ltorg
