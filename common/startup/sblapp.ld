/* Example application image, linked for application slot 1 (0x2000-0x4FFF).
 *
 *   0x2000-0x20BF  vector table (48 words; word 7 stays 0)
 *   0x20C0-0x20FF  zero
 *   0x2100-0x2113  image header (marker, host pin setup, CRC length, CRC value)
 *   0x2114-0x2117  version word
 *   0x2118-        start-up code, then the program
 *
 * RAM: 0x10000000-0x100001FF, all of it stack (top 0x10000200); the start-up zero-fills it.
 * The application has no initialised variables; zero-initialised ones (if a linked module has
 * any) sit above the hand-over words and are covered by the zero fill.
 */
ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00002000, LENGTH = 0x00003000
    RAM   (rwx) : ORIGIN = 0x10000000, LENGTH = 0x00000200
}

__stack_top = ORIGIN(RAM) + LENGTH(RAM);
__ram_start = ORIGIN(RAM);
__ram_end = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
    .isr_vector :
    {
        KEEP(*(.isr_vector))
        . = 0x100;
    } > FLASH

    .img_header :
    {
        PINCFGTABLEFLASH = .;
        KEEP(*(.img_header))
    } > FLASH
    PINONLYCFGTABLEFLASH = PINCFGTABLEFLASH + 4;
    CRC32_LEN = PINCFGTABLEFLASH + 12;
    CRC32_VAL = PINCFGTABLEFLASH + 16;

    .text :
    {
        *fault_handlers.cpp.o*(.text .text.*)
        *app_startup.cpp.o*(.text .text.*)
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .init_array :
    {
        *(.preinit_array*) *(.init_array*) *(.fini_array*)
    } > FLASH

    .data :
    {
        *(.data .data.*)
    } > RAM AT > FLASH

    .bss ORIGIN(RAM) + 0xC (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /DISCARD/ :
    {
        *(.ARM.exidx*) *(.ARM.extab*) *(.ARM.attributes) *(.comment) *(.note*)
    }
}

ASSERT(SIZEOF(.isr_vector) == 0x100, "vector table and its zero fill must end at 0x100")
ASSERT(ADDR(.img_header) == 0x2100 && SIZEOF(.img_header) == 0x18,
       "the image header and version word must fill 0x2100-0x2117")
ASSERT(SIZEOF(.init_array) == 0, "dynamic initialisation found: the start-up runs no constructors")
ASSERT(SIZEOF(.data) == 0, "applications have no initialised variables")
ASSERT(__bss_end <= __stack_top - 0x100, "zero-initialised variables leave too little stack")
