// Secure mode of the variant: the installed key, decided once per start from the key area at
// SL_KEY_ADDR, and the key words derived from its share block.
#pragma once

#include <stdint.h>

#include "sl_protocol.h"
#include "sl_xxtea.h"

// What the key area holds.
enum VL_KEY_STATE_T : uint8_t {
    VL_KEY_NONE = 0,       // all 0xFF: no key, plain mode
    VL_KEY_INSTALLED = 1,  // share block with an intact record: secure mode
    VL_KEY_DAMAGED = 2,    // anything else (torn or damaged): locked, fail closed
};

// The key area's state from its SL_KEY_AREA_END - SL_KEY_ADDR bytes (word-aligned): the record at
// SL_KEY_RECORD_ADDR must hold SL_KEY_RECORD_MAGIC and the CRC-32 of the share bytes, and the
// bytes behind it must be erased.
VL_KEY_STATE_T vlKeyState(const uint8_t* keyArea);

// 1 in secure mode; set once at start-up.
extern int isSecure;
// Key state of this start (VL_KEY_NONE until vlSecureSetup has run).
extern uint8_t g_keyState;
// Key words derived from the share block; words 0-3 are the XXTEA key.
alignas(4) extern uint32_t keyFlash[SL_KEY_BYTES / 4];

// Start-up step: reads the key area, sets g_keyState, and in secure mode isSecure and the key
// words.
void vlSecureSetup(void);
