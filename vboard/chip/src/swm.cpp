/*
 * Stores the pin assignment words and derives from them the pin of a movable function and a bitmap
 * of occupied pins. After reset or a new assignment the bitmap is rebuilt before the context hears
 * of the pin change, so it never sees a stale one.
 */
#include "swm_model.h"

#include "impl.h"

namespace chip {

void Swm::reset() {
    pinassign_.fill(0xFFFFFFFF);
    pinenable0_ = 0xFFFFFFFF;
    recompute();
    ctx_.pinsChanged();
}

uint32_t Swm::read(uint32_t off, unsigned) {
    if (off < 40)
        return pinassign_[off / 4];
    if (off == QVT_OFF(QVT_SWM_T, PINENABLE0))
        return pinenable0_;
    ctx_.guestError("SWM: read of unmodelled offset 0x%03X", off);
    return 0;
}

void Swm::write(uint32_t off, unsigned, uint32_t v) {
    if (off < 40) {
        pinassign_[off / 4] = v;
        recompute();
        ctx_.pinsChanged();
        return;
    }
    if (off == QVT_OFF(QVT_SWM_T, PINENABLE0)) {
        pinenable0_ = v;
        return;
    }
    ctx_.guestError("SWM: write of unmodelled offset 0x%03X", off);
}

PortPin Swm::pinOf(uint32_t func) const {
    if (func >= SWM_FUNC_COUNT)
        return kNoPin;
    // Four functions share a word, one byte each: function 6 is bits 23:16 of pinassign_[1].
    uint8_t b = static_cast<uint8_t>(pinassign_[func / 4] >> (8 * (func % 4)));
    return b < kPinCount ? b : kNoPin;
}

// Rebuilt from nothing because two functions may share a pin, which stays occupied when one
// leaves.
void Swm::recompute() {
    fnPins_ = 0;
    for (uint32_t f = 0; f < SWM_FUNC_COUNT; ++f)
        if (pinOf(f) != kNoPin)
            fnPins_ |= 1ull << pinOf(f);
}

}  // namespace chip
