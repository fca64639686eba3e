// The boot loader's module state on the host build, for the tests, the fuzzers and the figures
// that run its command processor or transports against the chip model: its variables as a start
// leaves them, a snapshot of them as a whole, and the host interface set up as main sets it up
// before its service loop.
//
// The variables are the block of the hardware layer (QVT_SBL_STATE in qvt_hal.h): every one of
// them, however many there are. Header-only, so that each user links just the boot loader
// libraries it already needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpio.h"
#include "qvt_hal.h"
#include "sl_hostif.h"
#include "sl_main.h"

namespace qvt_test {

// Every boot loader variable back to its value at a start, as the target's start-up leaves it.
inline void clearBootLoaderState() {
    hal::resetSblState();
}

// A copy of all the boot loader's variables, to be put back with restoreBootLoaderState.
using BootLoaderState = std::vector<uint8_t>;

inline BootLoaderState saveBootLoaderState() {
    const hal::StateBlock b = hal::sblState();
    return BootLoaderState(b.data, b.data + b.size);
}

inline void restoreBootLoaderState(const BootLoaderState& saved) {
    const hal::StateBlock b = hal::sblState();
    if (b.size != 0 && saved.size() == b.size) {
        std::memcpy(b.data, saved.data(), b.size);
    }
}

// What main does before the service loop, with the image's transport binding: GPIO on, host
// interface and transport set up, the host IRQ line that Hostif_Init chose released and made an
// output, the first transfer armed.
inline void startHostInterface() {
    GPIOInit();
    Hostif_Init();
    hostIfTransportSetup();
    Hostif_DeAssertIRQ();
    GPIOSetDir(slIfConfig.hostIrqPortPin.port, slIfConfig.hostIrqPortPin.pin, 1);
    Hostif_DeAssertIRQ();
    hostIfTransportStart();
}

}  // namespace qvt_test
