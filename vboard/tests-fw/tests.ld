/* Flat image at 0: vector table, then code. */
SECTIONS
{
    . = 0;
    .vectors : { KEEP(*(.vectors)) }
    .text : { *(.text*) }
}
