@ Calls the test ROM's add command, then copies new code over a flash function through the
@ ROM's program command and calls the function again.
@ RAM+0: ROM status, +4: ROM sum, +8: first call of flash_fn, +12: second call.
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  ldr r4, =RAM
        ldr r0, =RAM + 0x40        @ command: 7 (add), 1234, 4321
        movs r1, #7
        str r1, [r0]
        ldr r1, =1234
        str r1, [r0, #4]
        ldr r1, =4321
        str r1, [r0, #8]
        ldr r1, =RAM + 0x60        @ result
        ldr r2, =ROM_CALL
        blx r2
        ldr r1, =RAM + 0x60
        ldr r2, [r1]
        str r2, [r4, #0]
        ldr r2, [r1, #4]
        str r2, [r4, #4]
        ldr r2, =flash_fn
        blx r2
        str r0, [r4, #8]
        @ new code in RAM: movs r0, #2 ; bx lr
        ldr r0, =RAM + 0x80
        ldr r1, =0x47702002
        str r1, [r0]
        ldr r0, =RAM + 0x40        @ command: 51 (program), dst, src, bytes
        movs r1, #51
        str r1, [r0]
        ldr r1, =flash_fn          @ a Thumb symbol: clear bit 0 for the flash address
        movs r2, #1
        bics r1, r2
        str r1, [r0, #4]
        ldr r1, =RAM + 0x80
        str r1, [r0, #8]
        movs r1, #4
        str r1, [r0, #12]
        ldr r1, =RAM + 0x60
        ldr r2, =ROM_CALL
        blx r2
        ldr r2, =flash_fn
        blx r2
        str r0, [r4, #12]
1:      wfi
        b 1b
        .ltorg

        .balign 64
        .thumb_func
flash_fn:
        movs r0, #1
        bx lr
