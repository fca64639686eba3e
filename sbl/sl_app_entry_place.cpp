// The boot loader's entry word. Its section is placed at 0x1F00 by the linker script, apart
// from the code, so that its address never moves when the code grows or shrinks.
#include "sl_app_entry.h"

[[gnu::used, gnu::section(".sl_entry")]] constinit const InBootSecondaryLoader indrectAppJump =
    secondaryLoaderEntry;
