@ Counts its boots in RAM+0x100 and requests a system reset through AIRCR (with PRIMASK set)
@ until the count reaches 3. Each boot stores its PRIMASK at RAM+0x104+4*n.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  ldr r1, =RAM + 0x100
        ldr r0, [r1]
        adds r0, #1
        str r0, [r1]
        mrs r2, primask
        lsls r3, r0, #2
        adds r3, r1
        str r2, [r3]
        cmp r0, #3
        beq 2f
        cpsid i
        ldr r2, =AIRCR
        ldr r3, =0x05FA0004
        str r3, [r2]
        dsb
1:      b 1b
2:      wfi
        b 2b
        .ltorg
