@ An IRQ made pending while PRIMASK is set waits until cpsie and is taken right after it.
@ RAM+0: handler count seen while masked, RAM+4: count right after cpsie, RAM+16: handler
@ count.
        .include "common.inc"
        VECTORS start, irq0=irq_handler
        .thumb_func
start:  ldr r1, =TP
        ldr r3, =RAM
        cpsid i
        movs r0, #1
        str r0, [r1, #TP_ENABLE]
        str r0, [r1, #TP_PEND]
        ldr r0, =1000
1:      subs r0, #1
        bne 1b
        ldr r2, [r3, #16]
        str r2, [r3, #0]
        cpsie i
        ldr r2, [r3, #16]
        str r2, [r3, #4]
2:      b 2b

        .thumb_func
irq_handler:
        COUNT_AT 16
        ldr r0, =TP
        movs r1, #0
        str r1, [r0, #TP_ENABLE]
        bx lr
        .ltorg
