/*
 * Models an SPI block as a bus slave that exchanges whole 8-bit frames. A move of the select lines
 * reaches pinsChanged(), which flags the start or end of a transfer. For each frame, frameStart()
 * then gives the byte to send and frameEnd() takes the one received. The firmware fills and
 * empties the one-entry buffers through write() and read(). Interrupts derive from stat() and the
 * enable bits, and update() carries the result to the core after a change.
 */
#include "spi.h"

#include "impl.h"

namespace chip {

namespace {
using T = QVT_SPI_T;
constexpr uint32_t kCfgMask = 0xFBD;  // SPI_CFG_BITMASK plus the SSEL1..3 polarity bits
constexpr uint32_t kW1C =
    SPI_STAT_RXOV | SPI_STAT_TXUR | SPI_STAT_SSA | SPI_STAT_SSD | SPI_STAT_EOT;
constexpr uint32_t kIntMask = 0x3F;

// Mirrors the bit order: 0xB0 becomes 0x0D.
uint8_t reverse8(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= ((b >> i) & 1) << (7 - i);
    return r;
}
}  // namespace

void Spi::reset() {
    cfg_ = dly_ = intEn_ = txCtrl_ = div_ = 0;
    flags_ = 0;
    rxDat_ = txDat_ = 0;
    rxRdy_ = false;
    txRdy_ = true;
    shift_ = 0;
    sot_ = false;
    asserted_ = 0;
    pinsChanged();  // a disabled slave only tracks the select lines
    update();
}

bool Spi::activeSlave() const {
    return ctx_.syscon.clockOn(clockBit_) && !ctx_.syscon.inReset(clockBit_) &&
           (cfg_ & SPI_CFG_SPI_EN) && !(cfg_ & SPI_CFG_MASTER_EN);
}

bool Spi::wiredTo(const SpiWiring& w) const {
    const Swm& swm = ctx_.swm;
    return swm.pinOf(fn_.sck) == w.sck &&
           (swm.pinOf(fn_.ssel0) == w.ssel || swm.pinOf(fn_.ssel1) == w.ssel);
}

bool Spi::misoOn(PortPin pin) const {
    return ctx_.swm.pinOf(fn_.miso) == pin;
}
bool Spi::mosiOn(PortPin pin) const {
    return ctx_.swm.pinOf(fn_.mosi) == pin;
}
PortPin Spi::mosiPin() const {
    return ctx_.swm.pinOf(fn_.mosi);
}

void Spi::pinsChanged() {
    unsigned now = 0;
    const PortPin p0 = ctx_.swm.pinOf(fn_.ssel0), p1 = ctx_.swm.pinOf(fn_.ssel1);
    // A select counts as asserted when the pin level equals its polarity bit, so with the bit
    // clear a low pin asserts it. An unrouted select is never asserted.
    if (p0 != kNoPin && ctx_.pinLevel(p0) == bool(cfg_ & SPI_CFG_SPOL_HI))
        now |= 1;
    if (p1 != kNoPin && ctx_.pinLevel(p1) == bool(cfg_ & (1u << 9)))
        now |= 2;
    // Tracking without flags means that enabling the slave later compares against the real line
    // state and not a stale one.
    if (!activeSlave()) {
        asserted_ = now;
        return;
    }
    if (now == asserted_)
        return;
    // Only the steps from no select to some and back are flagged. Going from SSEL0 alone to both
    // changes asserted_ from 1 to 3 and starts no new transfer.
    if (!asserted_ && now) {
        flags_ |= SPI_STAT_SSA;
        sot_ = true;
        warned_ = false;
    } else if (asserted_ && !now) {
        flags_ |= SPI_STAT_SSD;
    }
    asserted_ = now;
    update();
}

uint8_t Spi::frameStart() {
    // Checked once per selection, as pinsChanged() clears warned_ at each start; otherwise every
    // frame would log the same error. A length field of 7 stands for 8 bits.
    if (!warned_) {
        warned_ = true;
        if (cfg_ & (SPI_CFG_CPHA_SECOND | SPI_CFG_CPOL_HI))
            ctx_.guestError("SPI%u: slave clock mode differs from the master's mode 0", index_);
        if (((txCtrl_ & SPI_TXCTRL_LEN_MASK) >> SPI_TXCTRL_LEN_SHIFT) != 7)
            ctx_.guestError("SPI%u: frame length is not 8 bits (TXCTRL 0x%08X)", index_, txCtrl_);
    }
    if (!txRdy_) {
        shift_ = static_cast<uint8_t>(txDat_);
        txRdy_ = true;  // the buffer moved into the shift register and is free again
    } else {
        flags_ |= SPI_STAT_TXUR;
        ctx_.counters.spiUnderruns[index_]++;
        shift_ = ctx_.cfg.spiUnderrunFiller;
    }
    update();
    // shift_ keeps the byte as the firmware wrote it; only the copy for the bus is mirrored, and
    // frameEnd() mirrors the incoming byte back.
    return (cfg_ & SPI_CFG_LSB_FIRST_EN) ? reverse8(shift_) : shift_;
}

void Spi::frameEnd(uint8_t mosi) {
    if (cfg_ & SPI_CFG_LSB_FIRST_EN)
        mosi = reverse8(mosi);
    if (!(txCtrl_ & SPI_TXCTRL_RXIGNORE)) {
        if (rxRdy_) {
            // The previous frame was not read: this one is lost.
            flags_ |= SPI_STAT_RXOV;
            ctx_.counters.spiOverruns[index_]++;
        } else {
            rxDat_ = mosi | sselBits() | (sot_ ? SPI_RXDAT_SOT : 0);
            rxRdy_ = true;
        }
    }
    // Cleared even when the frame was ignored or lost, so a later frame is not marked as the
    // first.
    sot_ = false;
    update();
}

uint32_t Spi::sselBits() const {
    // The field is active low: with only SSEL0 asserted, asserted_ is 1 and the four bits read
    // 0xE.
    return ((~asserted_) & 0xFu) << SPI_RXDAT_RXSSEL_SHIFT;
}

uint32_t Spi::stat() const {
    // Both ready bits come from the buffer state and not from flags_, so writing STAT cannot clear
    // them; only moving data or flush() does.
    return flags_ | (rxRdy_ ? SPI_STAT_RXRDY : 0) | (txRdy_ ? SPI_STAT_TXRDY : 0) |
           SPI_STAT_MSTIDLE;
}

void Spi::flush() {
    rxRdy_ = false;
    txRdy_ = true;
}

uint32_t Spi::read(uint32_t off, unsigned) {
    switch (off) {
        case QVT_OFF(T, CFG):
            return cfg_;
        case QVT_OFF(T, DLY):
            return dly_;
        case QVT_OFF(T, STAT):
            return stat();
        case QVT_OFF(T, INTENSET):
            return intEn_;
        case QVT_OFF(T, RXDAT): {
            if (!rxRdy_) {
                // Nothing received: the last frame's data with the current select state.
                return (rxDat_ & SPI_RXDAT_DATA_MASK) | sselBits();
            }
            rxRdy_ = false;
            update();
            return rxDat_;
        }
        case QVT_OFF(T, TXDATCTL):
            return txCtrl_ | (txDat_ & 0xFFFF);
        case QVT_OFF(T, TXDAT):
            return txDat_;
        case QVT_OFF(T, TXCTRL):
            return txCtrl_;
        case QVT_OFF(T, DIV):
            return div_;
        case QVT_OFF(T, INTSTAT):
            return stat() & intEn_ & kIntMask;
        case QVT_OFF(T, INTENCLR):
            ctx_.guestError("SPI%u: read of write-only INTENCLR", index_);
            return 0;
        default:
            ctx_.guestError("SPI%u: read of unmodelled offset 0x%02X", index_, off);
            return 0;
    }
}

void Spi::write(uint32_t off, unsigned, uint32_t v) {
    switch (off) {
        case QVT_OFF(T, CFG): {
            const bool wasOn = cfg_ & SPI_CFG_SPI_EN;
            cfg_ = v & kCfgMask;
            // Disabling resets the transfer state: both buffers are emptied.
            if (wasOn && !(cfg_ & SPI_CFG_SPI_EN))
                flush();
            pinsChanged();
            break;
        }
        case QVT_OFF(T, DLY):
            dly_ = v & 0xFFFF;
            break;
        case QVT_OFF(T, STAT):
            flags_ &= ~(v & kW1C);
            break;
        case QVT_OFF(T, INTENSET):
            intEn_ |= v & kIntMask;
            break;
        case QVT_OFF(T, INTENCLR):
            intEn_ &= ~(v & kIntMask);
            break;
        case QVT_OFF(T, TXDATCTL):
            // One write sets both halves: 0x07410055 puts 0x07410000 in the control bits and, by
            // falling through, 0x0055 in the transmit buffer.
            txCtrl_ = v & 0x0F7F0000u;
            [[fallthrough]];
        case QVT_OFF(T, TXDAT):
            txDat_ = v & 0xFFFF;
            txRdy_ = false;
            break;
        case QVT_OFF(T, TXCTRL):
            txCtrl_ = v & 0x0F7F0000u;
            break;
        case QVT_OFF(T, DIV):
            div_ = v & 0xFFFF;
            break;
        case QVT_OFF(T, RXDAT):
        case QVT_OFF(T, INTSTAT):
            ctx_.guestError("SPI%u: write of read-only offset 0x%02X", index_, off);
            return;
        default:
            ctx_.guestError("SPI%u: write of unmodelled offset 0x%02X", index_, off);
            return;
    }
    update();
}

void Spi::update() {
    // An unclocked or reset block holds its line low, whatever flags are still set.
    const bool on = ctx_.syscon.clockOn(clockBit_) && !ctx_.syscon.inReset(clockBit_);
    ctx_.core.setLine(irq_, on && (stat() & intEn_ & kIntMask) != 0);
}

}  // namespace chip
