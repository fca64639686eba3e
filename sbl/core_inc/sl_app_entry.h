// Entry into the boot loader from a running application, through the entry word at
// SL_INDIRECT_FUNC_TABLE (0x1F00).
#pragma once

#include "sl_protocol.h"

// Checks the application's pin setup; false (the application keeps running) when it is
// invalid, otherwise restarts the boot loader resident and does not return.
bool secondaryLoaderEntry(const SL_PINSETUP_T* pSetup);

// Restart from the boot loader's own stack with start-reason byte 0: clock set-up, variable
// initialisation, main. Defined by the start-up code.
[[noreturn]] void secondaryLoaderAppEntry(void);

// The entry word: the address of secondaryLoaderEntry (Thumb bit set), placed at 0x1F00 by the
// link through a section of its own.
extern const InBootSecondaryLoader indrectAppJump;
