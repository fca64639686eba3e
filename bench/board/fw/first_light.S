@ Application image for the start-up figure, linked at 0x2000: a vector table, the image header
@ with the SPI0 pin setup at 0x100, and a reset handler whose first instructions toggle the LED
@ pin P1_15 (which the boot loader left an output driven high), then wait for ever.
        .syntax unified
        .cpu cortex-m0plus
        .thumb
        .equ GPIO_NOT1, 0xA0002304

        .text
        .word 0x10000200           @ initial stack pointer
        .word reset + 1
        .rept 46
        .word 0
        .endr
        .org 0x100
        .word 0xFEEDA5A5           @ header marker
        .byte 0x00, 0x04, 0x0E, 0x14, 0x19, 0x15, 0x38, 0x2A  @ IMG_NORMAL, SPI0, IRQ P0_14
        .word 0                    @ crc_len (stamped)
        .word 0                    @ crc_value (stamped)
        .word 1                    @ version
        .global reset              @ the ELF entry point (ld -e) must be a global symbol
        .thumb_func
reset:  ldr r0, =GPIO_NOT1
        ldr r1, =1 << 15
        str r1, [r0]
1:      b 1b
        .ltorg
