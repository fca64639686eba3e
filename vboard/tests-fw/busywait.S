@ Two waits the idle skipping must not shorten: a loop on the clock register (until 3000000)
@ and a STATUS poll that counts its iterations in RAM+4. Stores the clock after each at RAM+0
@ and RAM+8.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  ldr r1, =TP
        ldr r3, =RAM
        ldr r0, =3000000
1:      ldr r2, [r1, #TP_NOW]
        cmp r2, r0
        blo 1b
        str r2, [r3]
        ldr r0, =100000
        str r0, [r1, #TP_READYAT]
2:      ldr r2, [r3, #4]
        adds r2, #1
        str r2, [r3, #4]
        ldr r2, [r1, #TP_STATUS]
        cmp r2, #0
        beq 2b
        ldr r2, [r1, #TP_NOW]
        str r2, [r3, #8]
3:      wfi
        b 3b
        .ltorg
