// Re-entry into the boot loader from an application: the application side of the entry word
// at SL_INDIRECT_FUNC_TABLE. Kept apart from sl_protocol.h, which is plain data for the PC
// programs too, because it reaches flash and RAM through the hardware access layer.
#pragma once

#include <stdint.h>

#include "qvt_hal.h"
#include "sl_protocol.h"

// Hands control to the boot loader: leaves a copy of the caller's pin setup in RAM where the boot
// loader can find it, then calls the function named by the entry word.
static inline bool bootSecondaryLoader(const SL_PINSETUP_T* pSetup) {
    volatile uint8_t* dst = QVT_ADDR(volatile uint8_t, SL_ADDRESS_APPPINDATA);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(pSetup);
    for (uint32_t i = 0; i < sizeof(SL_PINSETUP_T); ++i) {
        dst[i] = src[i];
    }
    const uint32_t entry = *QVT_ADDR(const volatile uint32_t, SL_INDIRECT_FUNC_TABLE);
    InBootSecondaryLoader fn =
        reinterpret_cast<InBootSecondaryLoader>(static_cast<uintptr_t>(entry));
    return fn(pSetup);
}
