@ Polls the test peripheral's STATUS until the time written to READYAT (r0 from RAM+0x100)
@ has passed, then stores the clock it saw at RAM+0 and sleeps.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  ldr r1, =TP
        ldr r3, =RAM
        ldr r0, =RAM + 0x100
        ldr r0, [r0]
        str r0, [r1, #TP_READYAT]
1:      ldr r2, [r1, #TP_STATUS]
        cmp r2, #0
        beq 1b
        ldr r4, [r1, #TP_NOW]
        str r4, [r3]
2:      wfi
        b 2b
        .ltorg
