@ Thread code on the process stack (CONTROL.SPSEL) interrupted by a periodic IRQ: the frame
@ goes to PSP, the handler runs on MSP, the return goes back to PSP. RAM+0: handler count,
@ RAM+4: 1 when SP is back at the PSP value, RAM+8: MSP seen by the handler, RAM+12: loop
@ result.
        .include "common.inc"
        .equ PSP_TOP, 0x10001000
        VECTORS start, irq0=irq_handler
        .thumb_func
start:  ldr r0, =PSP_TOP
        msr psp, r0
        movs r0, #2
        msr control, r0
        isb
        ldr r1, =TP
        movs r0, #1
        str r0, [r1, #TP_ENABLE]
        movs r0, #89
        str r0, [r1, #TP_IRQPERIOD]
        movs r0, #0
        ldr r2, =20000
1:      adds r0, #1
        cmp r0, r2
        bne 1b
        movs r3, #0
        str r3, [r1, #TP_IRQPERIOD]
        ldr r1, =RAM
        str r0, [r1, #12]
        movs r0, #0
        mov r2, sp
        ldr r3, =PSP_TOP
        cmp r2, r3
        bne 2f
        movs r0, #1
2:      str r0, [r1, #4]
3:      b 3b

        .thumb_func
irq_handler:
        COUNT_AT 0
        mov r1, sp
        str r1, [r0, #8]
        bx lr
        .ltorg
