/*
 * Holds the system control registers and works out the CPU frequency from them. Most writes only
 * store a masked value. Two reach further: a write to the first clock enable register notifies the
 * context, and a preset write that newly clears bits resets the matching blocks. The frequency is
 * computed afresh on each request, so it follows register changes without any cached value to
 * refresh.
 */
#include "syscon_model.h"

#include "impl.h"

namespace chip {

void Syscon::reset() {
    sysMemRemap_ = 2;
    froOscCtrl_ = kFroOscCtrlReset;
    froDirectUen_ = 1;
    mainClkSel_ = 0;
    // The enable starts at 1, so a new clock selection needs a write of 0 before the write of 1
    // that applies it.
    mainClkUen_ = 1;
    mainClkActive_ = 0;
    ahbDiv_ = 1;
    clkCtrl0_ = kClkCtrl0Reset;
    clkCtrl1_ = 0;
    presetCtrl0_ = kPresetReset;
    presetCtrl1_ = kPresetReset;
    fclksel_.fill(7);  // FCLKSEL_OFF
    pintsel_.fill(0);
    pdRunCfg_ = kPdRunCfgReset;
}

uint32_t Syscon::read(uint32_t off, unsigned) {
    using T = QVT_SYSCON_T;
    if (off >= QVT_OFF(T, UART0CLKSEL) && off <= QVT_OFF(T, SPI1CLKSEL))
        return fclksel_[(off - QVT_OFF(T, UART0CLKSEL)) / 4];
    // Registers are one word apart, so PINTSEL + 12 is pintsel_[3]; the bound of 32 bytes matches
    // the eight entries.
    if (off >= QVT_OFF(T, PINTSEL) && off < QVT_OFF(T, PINTSEL) + 32)
        return pintsel_[(off - QVT_OFF(T, PINTSEL)) / 4];
    switch (off) {
        case QVT_OFF(T, SYSMEMREMAP):
            return sysMemRemap_;
        case QVT_OFF(T, FROOSCCTRL):
            return froOscCtrl_;
        case QVT_OFF(T, FRODIRECTCLKUEN):
            return froDirectUen_;
        case QVT_OFF(T, MAINCLKSEL):
            return mainClkSel_;
        case QVT_OFF(T, MAINCLKUEN):
            return mainClkUen_;
        case QVT_OFF(T, SYSAHBCLKDIV):
            return ahbDiv_;
        case QVT_OFF(T, SYSAHBCLKCTRL0):
            return clkCtrl0_;
        case QVT_OFF(T, SYSAHBCLKCTRL1):
            return clkCtrl1_;
        case QVT_OFF(T, PRESETCTRL0):
            return presetCtrl0_;
        case QVT_OFF(T, PRESETCTRL1):
            return presetCtrl1_;
        case QVT_OFF(T, PDRUNCFG):
            return pdRunCfg_;
        case QVT_OFF(T, DEVICE_ID):
            return kDeviceId;
        default:
            ctx_.guestError("SYSCON: read of unmodelled offset 0x%03X", off);
            return 0;
    }
}

void Syscon::write(uint32_t off, unsigned, uint32_t v) {
    using T = QVT_SYSCON_T;
    if (off >= QVT_OFF(T, UART0CLKSEL) && off <= QVT_OFF(T, SPI1CLKSEL)) {
        fclksel_[(off - QVT_OFF(T, UART0CLKSEL)) / 4] = v & 0x7;
        return;
    }
    if (off >= QVT_OFF(T, PINTSEL) && off < QVT_OFF(T, PINTSEL) + 32) {
        pintsel_[(off - QVT_OFF(T, PINTSEL)) / 4] = v & 0x3F;
        return;
    }
    switch (off) {
        case QVT_OFF(T, SYSMEMREMAP):
            sysMemRemap_ = v & 3;
            return;
        case QVT_OFF(T, FROOSCCTRL):
            froOscCtrl_ = v & (SYSCON_FROOSCCTRL_FREQ_MASK | SYSCON_FROOSCCTRL_FRO_DIRECT);
            return;
        case QVT_OFF(T, FRODIRECTCLKUEN):
            froDirectUen_ = v & 1;
            return;
        case QVT_OFF(T, MAINCLKSEL):
            mainClkSel_ = v & 3;
            return;
        // Selecting source 1 changes only mainClkSel_; writing 0 and then 1 here copies it to
        // mainClkActive_, the value cpuHz() uses. Repeated writes of 1 do nothing.
        case QVT_OFF(T, MAINCLKUEN):
            // The new selection takes effect on a 0 -> 1 transition of the update enable.
            if ((v & 1) && !(mainClkUen_ & 1))
                mainClkActive_ = mainClkSel_;
            mainClkUen_ = v & 1;
            return;
        case QVT_OFF(T, SYSAHBCLKDIV):
            if ((v & 0xFF) == 0)
                ctx_.guestError("SYSCON: SYSAHBCLKDIV 0 stops the CPU clock");
            // A zero is kept as written, and cpuHz() then returns 0 instead of dividing by it.
            ahbDiv_ = v & 0xFF;
            return;
        case QVT_OFF(T, SYSAHBCLKCTRL0):
            writeClkCtrl0(v);
            return;
        case QVT_OFF(T, SYSAHBCLKCTRL1):
            clkCtrl1_ = v;
            return;
        case QVT_OFF(T, PRESETCTRL0):
            writePreset0(v);
            return;
        case QVT_OFF(T, PRESETCTRL1):
            presetCtrl1_ = v;
            return;
        case QVT_OFF(T, PDRUNCFG):
            pdRunCfg_ = v & 0xFFFF;
            return;
        default:
            ctx_.guestError("SYSCON: write of unmodelled offset 0x%03X", off);
            return;
    }
}

void Syscon::writeClkCtrl0(uint32_t v) {
    v |= 1;  // the system clock bit cannot be cleared
    clkCtrl0_ = v;
    // The new enables are stored first, so clockOn() already gives the new answer during this
    // call.
    ctx_.clocksChanged();
}

void Syscon::writePreset0(uint32_t v) {
    // Going from binary 1111 to 1010 gives 0101. Bits that were already 0, or that rise to 1, are
    // left out, so a block is reset once on entry and not again by later writes.
    uint32_t entering = presetCtrl0_ & ~v;  // bits going 1 -> 0: blocks enter reset
    presetCtrl0_ = v;
    if (entering)
        ctx_.resetBlocks(entering);
}

// Either power-down bit is enough to make the result 0.
uint32_t Syscon::froHz() const {
    if (pdRunCfg_ & (SYSCON_PDRUNCFG_FROOUT_PD | SYSCON_PDRUNCFG_FRO_PD))
        return 0;
    // Selector 3 gives the same 30 MHz as selector 2, so every two-bit value has an entry.
    static constexpr uint32_t kFro[4] = {18000000, 24000000, 30000000, 30000000};
    uint32_t hz = kFro[froOscCtrl_ & SYSCON_FROOSCCTRL_FREQ_MASK];
    // Selector 1 gives 24 MHz with the direct bit set and 12 MHz without it.
    return (froOscCtrl_ & SYSCON_FROOSCCTRL_FRO_DIRECT) ? hz : hz / 2;
}

// Follows the active source, not the one merely selected. A source that is powered down counts as
// 0 Hz, so callers must cope with a zero result, as SpiMaster::startNext() does by using 1
// instead.
uint32_t Syscon::cpuHz() const {
    uint32_t main = 0;
    switch (mainClkActive_) {
        case 0:
            main = froHz();
            break;
        case 1:
            main = 12000000;
            break;  // external clock input
        case 2:
            main = (pdRunCfg_ & SYSCON_PDRUNCFG_LPOSC_PD) ? 0 : 1000000;
            break;
        // Only source 3 gets here, since writes mask the selection to two bits. It halves froHz()
        // once more: 15 MHz becomes 7.5 MHz.
        default:
            main = froHz() / 2;
            break;
    }
    return ahbDiv_ ? main / ahbDiv_ : 0;
}

// An unsupported frequency returns before the register is touched. A supported one also sets the
// direct bit, without which froHz() would halve it. The power-down bits stay as they are, so a
// stopped oscillator still reads as 0 Hz.
bool Syscon::setFroKHz(uint32_t kHz) {
    uint32_t sel;
    switch (kHz) {
        case 18000:
            sel = 0;
            break;
        case 24000:
            sel = 1;
            break;
        case 30000:
            sel = 2;
            break;
        default:
            return false;
    }
    froOscCtrl_ = (froOscCtrl_ & ~SYSCON_FROOSCCTRL_FREQ_MASK) | sel | SYSCON_FROOSCCTRL_FRO_DIRECT;
    return true;
}

}  // namespace chip
