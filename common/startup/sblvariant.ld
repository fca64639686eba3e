/* Secure variant of the boot loader: flash 0x0000-0x1FFF, laid out as sbl.ld lays out sbl.
 *
 *   0x0000-0x00BF  vector table (48 words; word 7 gets the vector checksum after the link)
 *   0x00C0-0x01FF  start-up code and fault handlers
 *   0x0200-0x02FF  key area, never written by the link (factory images put key material there)
 *   0x0300-0x1EFF  code, constant tables, initial values of the variables
 *   0x1F00-0x1F03  entry word for applications, wherever the code ends
 *
 * RAM: 0x10000000-0x1000000B hold the hand-over words shared with applications and are left
 * alone; the variables start at 0x1000000C; the 1 KB stack ends at 0x10000C50.
 * Every region is a hard limit: code reaching the key area or the entry word fails the link.
 */
ENTRY(Reset_Handler)

MEMORY
{
    VECTAB   (rx)  : ORIGIN = 0x00000000, LENGTH = 0x000000C0
    BOOTCODE (rx)  : ORIGIN = 0x000000C0, LENGTH = 0x00000140
    KEYAREA  (r)   : ORIGIN = 0x00000200, LENGTH = 0x00000100
    FLASH    (rx)  : ORIGIN = 0x00000300, LENGTH = 0x00001C00
    ENTRYWORD (r)  : ORIGIN = 0x00001F00, LENGTH = 0x00000004
    RAM      (rwx) : ORIGIN = 0x1000000C, LENGTH = 0x00000844
    STACK    (rw)  : ORIGIN = 0x10000850, LENGTH = 0x00000400
}

__stack_top = ORIGIN(STACK) + LENGTH(STACK);
__key_area_start = ORIGIN(KEYAREA);
__entry_word_addr = ORIGIN(ENTRYWORD);

SECTIONS
{
    .isr_vector :
    {
        KEEP(*(.isr_vector))
    } > VECTAB

    .startup :
    {
        *sbl_startup.cpp.o*(.text .text.*)
        *fault_handlers.cpp.o*(.text .text.*)
    } > BOOTCODE

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    /* Dynamic initialisation would need a constructor run that this start-up does not do. */
    .init_array :
    {
        *(.preinit_array*) *(.init_array*) *(.fini_array*)
    } > FLASH

    .data :
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    .stack (NOLOAD) :
    {
        . = . + LENGTH(STACK);
    } > STACK

    .sl_entry :
    {
        KEEP(*(.sl_entry))
    } > ENTRYWORD

    /DISCARD/ :
    {
        *(.ARM.exidx*) *(.ARM.extab*) *(.ARM.attributes) *(.comment) *(.note*)
    }
}

ASSERT(SIZEOF(.isr_vector) == 0xC0, "the vector table must be 48 words")
ASSERT(SIZEOF(.init_array) == 0, "dynamic initialisation found: the start-up runs no constructors")
ASSERT(ADDR(.sl_entry) == 0x1F00 && SIZEOF(.sl_entry) == 4, "the entry word must sit at 0x1F00")
ASSERT(__data_load + SIZEOF(.data) <= ORIGIN(ENTRYWORD), "code and data reach the entry word")
ASSERT(ADDR(.data) == 0x1000000C, "the variables must start at 0x1000000C")
ASSERT(__stack_top == 0x10000C50, "the stack must end at 0x10000C50")
