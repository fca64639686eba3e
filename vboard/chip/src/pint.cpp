/*
 * Models eight channels that latch edges of a selected pin or follow its level, each driving one
 * interrupt line of the core. Edges arrive through pinEdge() or pinPulses() and set bits in rise_
 * and fall_, while a level channel is worked out from the current pin level when asked. Register
 * writes change the enables and clear latches. These paths end in update(), which puts ist() on
 * the lines, so new code that alters the state has to call it too. While the block is unclocked or
 * in reset, edges are dropped and the lines stay low.
 */
#include "pint.h"

#include "impl.h"

namespace chip {

namespace {
using T = QVT_PINT_T;
}

void Pint::reset() {
    isel_ = ienr_ = ienf_ = rise_ = fall_ = 0;
    pmctrl_ = pmsrc_ = pmcfg_ = 0;
    update();
}

bool Pint::active() const {
    return ctx_.syscon.clockOn(SYSCON_CLK_GPIO_INT_BIT) &&
           !ctx_.syscon.inReset(SYSCON_CLK_GPIO_INT_BIT);
}

// Edge channels: a latched, enabled edge. Level channels: the pin at the level IENF selects.
uint32_t Pint::ist() const {
    uint32_t s = 0;
    for (unsigned ch = 0; ch < 8; ++ch) {
        const uint32_t bit = 1u << ch;
        if (isel_ & bit) {
            const bool level = ctx_.pinLevel(static_cast<PortPin>(ctx_.syscon.pintsel(ch)));
            // Here IENR is the enable and IENF the wanted level. For channel 2 with IENR 0x04 and
            // IENF 0, a low pin sets 0x04 and a high pin sets nothing.
            if ((ienr_ & bit) && level == bool(ienf_ & bit))
                s |= bit;
        } else if (((rise_ & ienr_) | (fall_ & ienf_)) & bit) {
            s |= bit;
        }
    }
    return s;
}

uint32_t Pint::read(uint32_t off, unsigned) {
    switch (off) {
        case QVT_OFF(T, ISEL):
            return isel_;
        case QVT_OFF(T, IENR):
            return ienr_;
        case QVT_OFF(T, IENF):
            return ienf_;
        case QVT_OFF(T, RISE):
            return rise_;
        case QVT_OFF(T, FALL):
            return fall_;
        case QVT_OFF(T, IST):
            return ist();
        case QVT_OFF(T, PMCTRL):
            return pmctrl_;
        case QVT_OFF(T, PMSRC):
            return pmsrc_;
        case QVT_OFF(T, PMCFG):
            return pmcfg_;
        case QVT_OFF(T, SIENR):
        case QVT_OFF(T, CIENR):
        case QVT_OFF(T, SIENF):
        case QVT_OFF(T, CIENF):
            ctx_.guestError("PINT: read of write-only offset 0x%02X", off);
            return 0;
        default:
            ctx_.guestError("PINT: read of unmodelled offset 0x%02X", off);
            return 0;
    }
}

void Pint::write(uint32_t off, unsigned, uint32_t v) {
    v &= 0xFF;
    switch (off) {
        case QVT_OFF(T, ISEL):
            isel_ = v;
            break;
        case QVT_OFF(T, IENR):
            ienr_ = v;
            break;
        case QVT_OFF(T, SIENR):
            ienr_ |= v;
            break;
        case QVT_OFF(T, CIENR):
            ienr_ &= ~v;
            break;
        case QVT_OFF(T, IENF):
            ienf_ = v;
            break;
        case QVT_OFF(T, SIENF):
            ienf_ |= v;
            break;
        case QVT_OFF(T, CIENF):
            ienf_ &= ~v;
            break;
        case QVT_OFF(T, RISE):
            // Writing 1 clears a latch and 0 leaves it: with rise_ at 0x05, writing 0x01 leaves
            // 0x04.
            rise_ &= ~v;
            break;
        case QVT_OFF(T, FALL):
            fall_ &= ~v;
            break;
        case QVT_OFF(T, IST):
            // Edge channels: clear both latches. Level channels: toggle the active level.
            rise_ &= ~(v & ~isel_);
            fall_ &= ~(v & ~isel_);
            // With ISEL 0x02, writing 0x03 clears the latches of channel 0 and flips the level
            // channel 1 waits for.
            ienf_ ^= (v & isel_);
            break;
        case QVT_OFF(T, PMCTRL):
            pmctrl_ = v;
            break;
        case QVT_OFF(T, PMSRC):
            pmsrc_ = v;
            break;
        case QVT_OFF(T, PMCFG):
            pmcfg_ = v;
            break;
        default:
            ctx_.guestError("PINT: write of unmodelled offset 0x%02X", off);
            return;
    }
    update();
}

void Pint::pinEdge(PortPin pin, bool level) {
    pinPulses(pin, level ? 1 : 0, level ? 0 : 1);
}

// Latches are set whether or not the edge is enabled, so enabling it later raises the interrupt at
// once unless the latch was cleared. The counts matter only as zero or not, and several channels
// may select the same pin.
void Pint::pinPulses(PortPin pin, unsigned rises, unsigned falls) {
    if (!active() || (rises == 0 && falls == 0))
        return;
    for (unsigned ch = 0; ch < 8; ++ch) {
        if (ctx_.syscon.pintsel(ch) != pin)
            continue;
        if (rises)
            rise_ |= 1u << ch;
        if (falls)
            fall_ |= 1u << ch;
    }
    update();
}

bool Pint::watches(PortPin pin) const {
    if (!active())
        return false;
    for (unsigned ch = 0; ch < 8; ++ch)
        if (ctx_.syscon.pintsel(ch) == pin)
            return true;
    return false;
}

void Pint::update() {
    const uint32_t s = active() ? ist() : 0;
    for (unsigned ch = 0; ch < 8; ++ch)
        ctx_.core.setLine(QVT_PIN_INT0_IRQn + ch, (s >> ch) & 1u);
}

}  // namespace chip
