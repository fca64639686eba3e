@ Sleeps in wfi until IRQ 0 (due 1000000 cycles after start); stores the clock the handler saw
@ at RAM+0 and the clock after wfi at RAM+4.
        .include "common.inc"
        VECTORS start, irq0=irq_handler
        .thumb_func
start:  TP_IRQ0 TP_IRQDELAY, 1000000
        wfi
        ldr r2, [r1, #TP_NOW]
        ldr r3, =RAM
        str r2, [r3, #4]
1:      wfi
        b 1b

        .thumb_func
irq_handler:
        ldr r0, =TP
        ldr r1, [r0, #TP_NOW]
        ldr r2, =RAM
        str r1, [r2, #0]
        bx lr
        .ltorg
