@ For the board tests on the chip model: clocks GPIO, then polls port 0's pin levels forever, as
@ firmware waiting for its host does (an idle loop: nothing is scheduled and nothing changes).
        .include "common.inc"
        VECTORS start
        .thumb_func
start:  GPIO_ON
        ldr r0, =0xA0002100        @ GPIO PIN0
1:      ldr r1, [r0]
        b 1b
        .ltorg
