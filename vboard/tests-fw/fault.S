@ Faults chosen by RAM+0x200: 0 invalid read, 1 undefined instruction, 2 invalid fetch,
@ 3 invalid read inside the HardFault handler (lock-up). The HardFault handler stores 0xFA17 at
@ RAM+0 and the stacked return address at RAM+4, then spins.
        .include "common.inc"
        VECTORS start, hardfault=hf_handler
        .thumb_func
start:  ldr r3, =RAM + 0x200
        ldr r0, [r3]
        cmp r0, #1
        beq undef
        cmp r0, #2
        beq fetch
        b read
read:   ldr r1, =0x30000000
        .global bad_read
bad_read:
        ldr r2, [r1]
        b .
undef:  nop
        .global bad_insn
bad_insn:
        udf #0
        b .
fetch:  ldr r1, =0x30000001
        bx r1

        .thumb_func
hf_handler:
        ldr r3, =RAM + 0x200
        ldr r0, [r3]
        cmp r0, #3
        bne 1f
        ldr r1, =0x30000000
        ldr r2, [r1]
1:      ldr r3, =RAM
        ldr r0, =0xFA17
        str r0, [r3, #0]
        ldr r0, [sp, #24]
        str r0, [r3, #4]
2:      b 2b
        .ltorg
