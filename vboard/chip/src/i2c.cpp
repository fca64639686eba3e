/*
 * Models the slave side of an I2C block as a handshake between a bus master object and the
 * firmware. The master finds a slave with activeSlave(), wiredTo() and match(), then raises one
 * event at a time, which sets pending_, remembers the master in waiter_ and may assert the
 * interrupt. The firmware's SLVCTL write clears the event and calls the master back; the time in
 * between is the clock stretch. The registers of the master function merely hold their values.
 */
#include "i2c.h"

#include "i2c_master.h"
#include "impl.h"

namespace chip {

namespace {
using T = QVT_I2C_T;
// STAT bits that firmware clears by writing 1. SLVPENDING is not among them: it goes away through
// SLVCTL, deselect() or a reset.
constexpr uint32_t kW1C = I2C_STAT_MSTARBLOSS | I2C_STAT_MSTSTSTPERR | I2C_STAT_SLVDESEL |
                          I2C_STAT_MONOV | I2C_STAT_MONIDLE | I2C_STAT_EVENTTIMEOUT |
                          I2C_STAT_SCLTIMEOUT;
}  // namespace

void I2c::reset() {
    cfg_ = intEn_ = clkDiv_ = mstCtl_ = mstDat_ = slvDat_ = slvQual0_ = 0;
    timeout_ = 0xFFFF;
    mstTime_ = 0x77;
    // With all four addresses disabled, match() returns -1 until firmware writes SLVADR.
    slvAdr_.fill(I2C_SLVADR_SADISABLE);
    flags_ = 0;
    pending_ = sel_ = false;
    state_ = idx_ = 0;
    if (waiter_) {
        I2cMaster* w = waiter_;
        waiter_ = nullptr;
        w->slaveGone(this);  // the slave vanished under a waiting master
    }
    update();
}

// Pins are looked up in the switch matrix on each call, so a slave joins or leaves a bus as
// firmware reassigns its functions.
bool I2c::wiredTo(const I2cWiring& w) const {
    return ctx_.swm.pinOf(sclFn_) == w.scl && ctx_.swm.pinOf(sdaFn_) == w.sda;
}

bool I2c::activeSlave() const {
    return ctx_.syscon.clockOn(clockBit_) && !ctx_.syscon.inReset(clockBit_) &&
           (cfg_ & I2C_CFG_SLVEN);
}

int I2c::match(uint8_t addr7) const {
    for (int i = 0; i < 4; ++i) {
        const uint32_t a = slvAdr_[i];
        if (a & I2C_SLVADR_SADISABLE)
            continue;
        const uint8_t mine = static_cast<uint8_t>((a >> 1) & 0x7F);
        // A non-zero SLVQUAL0 replaces the exact comparison for slot 0 only. As a range, addresses
        // 0x20 and 0x27 accept 0x20 to 0x27 inclusive. As a mask of 0x03 on 0x50, 0x52 matches
        // because the difference 0x02 is ignored, but 0x54 does not.
        if (i == 0 && slvQual0_ != 0) {
            const uint8_t q = static_cast<uint8_t>((slvQual0_ >> 1) & 0x7F);
            if (slvQual0_ & I2C_SLVQUAL_QUALMODE0) {
                if (addr7 >= mine && addr7 <= q)
                    return 0;  // address range
            } else if (((addr7 ^ mine) & ~q & 0x7F) == 0) {
                return 0;  // mask: bits set in SLVQUAL0 are ignored
            }
            continue;
        }
        if (mine == addr7)
            return i;
    }
    return -1;
}

void I2c::addressed(int idx, I2cMaster* waiter) {
    sel_ = true;
    idx_ = static_cast<uint32_t>(idx);
    state_ = I2C_STAT_SLVCODE_ADDR;
    pending_ = true;
    waiter_ = waiter;
    update();
}

void I2c::received(uint8_t byte, I2cMaster* waiter) {
    // SLVDAT is one register for both directions, so a received byte replaces whatever firmware
    // had stored to send.
    slvDat_ = byte;
    state_ = I2C_STAT_SLVCODE_RX;
    pending_ = true;
    waiter_ = waiter;
    update();
}

// slvDat_ is left alone: firmware must load SLVDAT before it writes SLVCTL, since the master
// fetches txByte() during that callback. Otherwise the old value goes out.
void I2c::wantByte(I2cMaster* waiter) {
    state_ = I2C_STAT_SLVCODE_TX;
    pending_ = true;
    waiter_ = waiter;
    update();
}

void I2c::deselect() {
    pending_ = false;
    // The waiter is dropped without a callback; a caller that must tell it copies the pointer
    // first.
    waiter_ = nullptr;
    // SLVDESEL is raised once per selection, so repeated calls add no further event.
    if (sel_) {
        sel_ = false;
        flags_ |= I2C_STAT_SLVDESEL;
    }
    update();
}

uint32_t I2c::stat() const {
    return flags_ | I2C_STAT_MSTPENDING | (pending_ ? I2C_STAT_SLVPENDING : I2C_STAT_SLVNOTSTR) |
           (state_ << I2C_STAT_SLVSTATE_SHIFT) | (idx_ << I2C_STAT_SLVIDX_SHIFT) |
           (sel_ ? I2C_STAT_SLVSEL : 0);
}

uint32_t I2c::read(uint32_t off, unsigned) {
    if (off >= QVT_OFF(T, SLVADR) && off < QVT_OFF(T, SLVADR) + 16)
        return slvAdr_[(off - QVT_OFF(T, SLVADR)) / 4];
    switch (off) {
        case QVT_OFF(T, CFG):
            return cfg_;
        case QVT_OFF(T, STAT):
            return stat();
        case QVT_OFF(T, INTENSET):
            return intEn_;
        case QVT_OFF(T, TIMEOUT):
            return timeout_;
        case QVT_OFF(T, CLKDIV):
            return clkDiv_;
        case QVT_OFF(T, INTSTAT):
            return stat() & intEn_ & I2C_INTSTAT_MASK;
        case QVT_OFF(T, MSTCTL):
            return mstCtl_;
        case QVT_OFF(T, MSTTIME):
            return mstTime_;
        case QVT_OFF(T, MSTDAT):
            return mstDat_;
        case QVT_OFF(T, SLVCTL):
            return 0;
        case QVT_OFF(T, SLVDAT):
            // Reading the data does not release the bus; the event stays pending until SLVCTL is
            // written.
            return slvDat_;
        case QVT_OFF(T, SLVQUAL0):
            return slvQual0_;
        case QVT_OFF(T, MONRXDAT):
            return 0;  // the monitor function is not modelled
        case QVT_OFF(T, INTENCLR):
            ctx_.guestError("I2C%u: read of write-only INTENCLR", index_);
            return 0;
        default:
            ctx_.guestError("I2C%u: read of unmodelled offset 0x%02X", index_, off);
            return 0;
    }
}

void I2c::write(uint32_t off, unsigned, uint32_t v) {
    if (off >= QVT_OFF(T, SLVADR) && off < QVT_OFF(T, SLVADR) + 16) {
        slvAdr_[(off - QVT_OFF(T, SLVADR)) / 4] = v & 0xFF;
        return;
    }
    switch (off) {
        case QVT_OFF(T, CFG):
            cfg_ = v & I2C_CFG_MASK;
            if (cfg_ & (I2C_CFG_MSTEN | I2C_CFG_MONEN))
                ctx_.guestError("I2C%u: master and monitor functions are not modelled", index_);
            if (!(cfg_ & I2C_CFG_SLVEN) && (sel_ || pending_)) {
                // deselect() clears waiter_, so it is saved here to let the waiting master end its
                // transfer.
                I2cMaster* w = waiter_;
                deselect();
                if (w)
                    w->slaveGone(this);
            }
            break;
        case QVT_OFF(T, STAT):
            flags_ &= ~(v & kW1C);
            break;
        case QVT_OFF(T, INTENSET):
            intEn_ |= v & I2C_INTSTAT_MASK;
            break;
        case QVT_OFF(T, INTENCLR):
            intEn_ &= ~(v & I2C_INTSTAT_MASK);
            break;
        case QVT_OFF(T, TIMEOUT):
            timeout_ = v & 0xFFFF;
            break;
        case QVT_OFF(T, CLKDIV):
            clkDiv_ = v & 0xFFFF;
            break;
        case QVT_OFF(T, MSTCTL):
            mstCtl_ = v & 0xF;
            break;
        case QVT_OFF(T, MSTTIME):
            mstTime_ = v & 0x77;
            break;
        case QVT_OFF(T, MSTDAT):
            mstDat_ = v & 0xFF;
            break;
        case QVT_OFF(T, SLVDAT):
            slvDat_ = v & 0xFF;
            break;
        case QVT_OFF(T, SLVQUAL0):
            slvQual0_ = v & 0xFF;
            break;
        case QVT_OFF(T, SLVCTL): {
            // Only a pending slave takes a continue or NACK; otherwise the write does nothing.
            if (!pending_ || !(v & (I2C_SLVCTL_SLVCONTINUE | I2C_SLVCTL_SLVNACK)))
                break;
            // NACK wins when both bits are set.
            const bool ack = !(v & I2C_SLVCTL_SLVNACK);
            // The event is retired and the interrupt line refreshed before the callback, so
            // anything the master changes in this slave is not overwritten afterwards.
            pending_ = false;
            I2cMaster* w = waiter_;
            waiter_ = nullptr;
            update();
            if (w)
                w->slaveAnswered(this, ack);
            return;
        }
        case QVT_OFF(T, INTSTAT):
        case QVT_OFF(T, MONRXDAT):
            ctx_.guestError("I2C%u: write of read-only offset 0x%02X", index_, off);
            return;
        default:
            ctx_.guestError("I2C%u: write of unmodelled offset 0x%02X", index_, off);
            return;
    }
    update();
}

// Recomputes the interrupt as a level from the current status and enables, so it must run after
// any change to either. Without a clock, or in reset, the line stays low even if an event is
// pending.
void I2c::update() {
    const bool on = ctx_.syscon.clockOn(clockBit_) && !ctx_.syscon.inReset(clockBit_);
    ctx_.core.setLine(irq_, on && (stat() & intEn_ & I2C_INTSTAT_MASK) != 0);
}

}  // namespace chip
