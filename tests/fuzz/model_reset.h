// Cheap reset of the chip model between two fuzz inputs.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "chip/chip.h"

namespace qvt_fuzz {

// Puts the model back as a fresh boot finds it: a power-on reset (registers, RAM zeroed) and
// the flash as `snapshot` holds it, which must be the whole flash. Most inputs erase or program
// nothing, so the flash is compared first and copied back only when it differs; the copy goes
// straight into the model's memory, as the host build has no translated code to drop. The
// model's flash and pin logs, kept across resets, are cleared: one input's worth is enough.
inline void resetModel(chip::Chip& c, std::span<const uint8_t> snapshot) {
    c.powerOnReset(chip::RamInit::Zero);
    const std::span<uint8_t> flash = c.flash();
    if (snapshot.size() != flash.size()) {
        c.loadFlash(snapshot);
    } else if (std::memcmp(flash.data(), snapshot.data(), flash.size()) != 0) {
        std::memcpy(flash.data(), snapshot.data(), flash.size());
    }
    c.clearFlashLog();
    c.clearPinRecord();
}

}  // namespace qvt_fuzz
