@ svc from thread mode enters the SVCall handler and returns after the svc; the hint
@ instructions yield, wfe and sev run as no-ops. RAM+0: handler count, RAM+4: r0 seen by the
@ handler, RAM+8: 0x600D after everything.
        .include "common.inc"
        VECTORS start, svc=svc_handler
        .thumb_func
start:  ldr r3, =RAM
        movs r0, #42
        svc #0
        movs r0, #43
        svc #1
        yield
        wfe
        sev
        ldr r0, =0x600D
        str r0, [r3, #8]
1:      b 1b

        .thumb_func
svc_handler:
        ldr r1, =RAM
        ldr r2, [r1]
        adds r2, #1
        str r2, [r1]
        str r0, [r1, #4]
        bx lr
        .ltorg
