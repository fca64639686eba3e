@ A boot loader's service loop in the shape the compiler gives the I2C slave transport's: the
@ loop calls its poll step through a pointer and clears a RAM flag; the step saves registers,
@ looks at STATUS and, while an event is pending, reads STATUS again, takes the byte (a
@ callback stores it at RAM+0x10 on), and answers (re-arms READYAT: the next event comes
@ GAP cycles later). Only the pass without an event repeats: the first block after a read is
@ most often inside the event path, which runs once per event.
@ After COUNT events the clock is stored at RAM+4 and the core sleeps; RAM+0 counts events.
        .include "common.inc"
        .equ GAP, 675                @ one I2C byte at 400 kHz, in 30 MHz cycles
        .equ COUNT, 200
        VECTORS start
        .thumb_func
start:  ldr r1, =TP
        ldr r0, =GAP
        str r0, [r1, #TP_READYAT]
        ldr r6, =poll + 1
service:
        movs r0, #0
        blx r6
        movs r1, #0
        ldr r3, =RAM
        ldr r2, [r3, #8]             @ transfer-done flag: read and cleared
        str r1, [r3, #8]
        cmp r2, r1
        beq service
        b service

        .thumb_func
poll:   push {r0, r1, r2, r4, r5, r6, r7, lr}
        ldr r4, =TP
1:      ldr r3, [r4, #TP_STATUS]     @ any event?
        cmp r3, #0
        bne 2f
        pop {r0, r1, r2, r4, r5, r6, r7, pc}
2:      ldr r3, [r4, #TP_STATUS]     @ the step looks at the status once more
        cmp r3, #2
        beq 1b
        ldr r0, [r4, #TP_NOW]        @ the byte (any value will do)
        uxtb r0, r0
        bl store
        ldr r5, =GAP                 @ answer: the next byte follows
        str r5, [r4, #TP_READYAT]
        ldr r6, =RAM
        ldr r7, [r6]
        adds r7, #1
        str r7, [r6]
        cmp r7, #COUNT
        bne 1b
        ldr r7, [r4, #TP_NOW]
        str r7, [r6, #4]
3:      wfi
        b 3b

@ The receive callback: the byte at RAM+0x10 + count.
        .thumb_func
store:  ldr r1, =RAM
        ldr r2, [r1]
        adds r2, r2, r1
        strb r0, [r2, #0x10]
        bx lr
        .ltorg
