@ For the board tests on the chip model: an I2C0 slave at address 0x18 on SCL P0_14 / SDA P0_7
@ that never services its events, so the bus stays stretched after an address match.
        .include "common.inc"
        .equ PINASSIGN5, 0x4000C014
        .equ I2C0_CFG, 0x40050000
        .equ I2C0_SLVADR0, 0x40050048
        VECTORS start
        .thumb_func
start:  ldr r0, =SYSAHBCLKCTRL0
        ldr r1, [r0]
        ldr r2, =0x000000A0        @ I2C0 and switch matrix clocks
        orrs r1, r2
        str r1, [r0]
        ldr r0, =PRESETCTRL0
        ldr r1, [r0]
        movs r2, #0x20             @ I2C0 reset pulse
        bics r1, r2
        str r1, [r0]
        orrs r1, r2
        str r1, [r0]
        ldr r0, =PINASSIGN5
        ldr r1, =0xFFFF0E07        @ I2C0_SDA -> P0_7, I2C0_SCL -> P0_14
        str r1, [r0]
        ldr r0, =I2C0_SLVADR0
        movs r1, #0x30             @ 0x18 << 1, enabled
        str r1, [r0]
        ldr r0, =I2C0_CFG
        movs r1, #2                @ slave function on
        str r1, [r0]
1:      b 1b
        .ltorg
