#include "i2c_master.h"

#include <cstdio>

#include "i2c.h"
#include "impl.h"

namespace chip {

uint64_t I2cMaster::bits(unsigned n) const {
    const uint64_t hz = ctx_.syscon.cpuHz() ? ctx_.syscon.cpuHz() : 1;
    const uint64_t c = hz * n / (cur_.bitHz ? cur_.bitHz : 100000);
    return c ? c : 1;
}

bool I2cMaster::drawing() const {
    return ctx_.bitLevelPins;
}

// Open-drain lines as a voltmeter sees them: low when either side pulls, else released (the
// bus pull-ups). The master draws both sides, since the chip's slave does not drive pins.
void I2cMaster::line(unsigned eighth, PortPin pin, bool high) {
    const Drive d = high ? Drive::None : Drive::Low;
    if (eighth == 0) {
        ctx_.setDriveInternal(pin, d);
        return;
    }
    const uint64_t hz = ctx_.syscon.cpuHz() ? ctx_.syscon.cpuHz() : 1;
    const uint64_t c = hz * eighth / (8ull * (cur_.bitHz ? cur_.bitHz : 100000));
    ctx_.sched.after(c, [this, pin, d] { ctx_.setDriveInternal(pin, d); });
}

// SDA changes only while SCL is low, except in START and STOP. Every symbol ends with SCL low,
// where a slave may stretch the clock.
void I2cMaster::drawStart(unsigned k) {
    line(8 * k, w_.sda, true);
    line(8 * k + 2, w_.scl, true);
    line(8 * k + 4, w_.sda, false);
    line(8 * k + 6, w_.scl, false);
}

void I2cMaster::drawBit(unsigned k, bool bit) {
    line(8 * k, w_.sda, bit);
    line(8 * k + 2, w_.scl, true);
    line(8 * k + 6, w_.scl, false);
}

void I2cMaster::drawByte(unsigned k, uint8_t b) {
    for (unsigned i = 0; i < 8; ++i)
        drawBit(k + i, (b >> (7 - i)) & 1);
}

void I2cMaster::drawAck(unsigned k, bool ack) {
    drawBit(k, !ack);
    ackOwed_ = false;
}

void I2cMaster::drawAddress(unsigned k) {
    drawStart(k);
    drawByte(k + 1, static_cast<uint8_t>(cur_.addr << 1 | (readSegment() ? 1 : 0)));
    ackOwed_ = true;
}

// A refused or abandoned byte gets no acknowledge bit time of its own: its NACK clock and the
// STOP share the STOP's bit time.
void I2cMaster::drawStop(unsigned k) {
    unsigned at = 8 * k;
    if (ackOwed_) {
        line(at, w_.sda, true);
        line(at + 1, w_.scl, true);
        line(at + 3, w_.scl, false);
        ackOwed_ = false;
        at += 4;
        line(at, w_.sda, false);
        line(at + 1, w_.scl, true);
        line(at + 2, w_.sda, true);
        return;
    }
    line(at, w_.sda, false);
    line(at + 2, w_.scl, true);
    line(at + 4, w_.sda, true);
}

uint64_t I2cMaster::submit(uint8_t addr7, std::vector<uint8_t> tx, size_t rxLen, I2cOptions opt,
                           uint32_t bitRateHz, I2cCompletion done) {
    const uint64_t ticket = nextTicket_++;
    queue_.push_back({ticket, static_cast<uint8_t>(addr7 & 0x7F), std::move(tx), rxLen, opt,
                      bitRateHz, std::move(done)});
    if (!active_)
        startNext();
    return ticket;
}

bool I2cMaster::cancel(uint64_t ticket) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->ticket == ticket) {
            queue_.erase(it);
            return true;
        }
    }
    if (!active_ || cur_.ticket != ticket || givenUp_)
        return false;
    // The bus cannot be dropped mid-byte: the slave may hold SDA (a read) or SCL (stretching).
    // Each step below looks at givenUp_ where the byte in flight ends.
    givenUp_ = true;
    cur_.done = nullptr;
    ctx_.emit(TraceKind::Bus, "I2C master: transfer given up, STOP after the byte in flight");
    return true;
}

void I2cMaster::startNext() {
    if (queue_.empty())
        return;
    active_ = true;
    cur_ = std::move(queue_.front());
    queue_.pop_front();
    res_ = I2cResult{};
    // A transaction with no bytes to write but bytes to read has no write part.
    seg_ = (cur_.tx.empty() && cur_.rxLen > 0) ? 1 : 0;
    byte_ = 0;
    slave_ = nullptr;
    dev_.reset();
    slaveLeft_ = false;
    givenUp_ = false;
    written_ = 0;
    ackOwed_ = false;
    char msg[80];
    std::snprintf(msg, sizeof msg, "I2C master: addr 0x%02X write %zu read %zu", cur_.addr,
                  cur_.tx.size(), cur_.rxLen);
    ctx_.emit(TraceKind::Bus, msg);
    // START and the 8 address bits, then the slave decides on the acknowledge.
    if (drawing())
        drawAddress(0);
    ctx_.sched.after(bits(9), [this] { addressPhase(); });
}

void I2cMaster::waitFor(Wait what) {
    wait_ = what;
    timeout_ = ctx_.sched.after(ctx_.cfg.i2cStretchTimeoutCycles, [this] {
        timeoutArmed_ = false;
        wait_ = Wait::None;
        ctx_.emit(TraceKind::Bus, "I2C master: clock stretched too long, transfer abandoned");
        res_.status = I2cStatus::Timeout;
        if (slave_)
            slave_->deselect();
        slave_ = nullptr;
        stop(false);
    });
    timeoutArmed_ = true;
}

void I2cMaster::addressPhase() {
    const bool read = readSegment();
    I2c* target = nullptr;
    int idx = -1;
    for (I2c* s : ctx_.i2cs()) {
        if (!s->activeSlave() || !s->wiredTo(w_))
            continue;
        idx = s->match(cur_.addr);
        if (idx >= 0) {
            target = s;
            break;
        }
    }
    // A repeated START to another slave de-selects the one addressed before.
    if (slave_ && slave_ != target)
        slave_->deselect();
    slave_ = target;
    if (target) {
        target->addressed(idx, this);
        waitFor(Wait::Addr);
        return;
    }
    dev_.reset();
    for (auto& d : devices) {
        if (d->start(cur_.addr, read)) {
            dev_ = d;
            break;
        }
    }
    if (dev_) {
        if (drawing())
            drawAck(0, true);
        ctx_.sched.after(bits(1), [this] { afterAddressAck(); });
        return;
    }
    res_.status = I2cStatus::AddrNack;
    res_.readPhase = read;
    stop(false);
}

void I2cMaster::slaveAnswered(I2c* slave, bool ack) {
    if (slave != slave_ || wait_ == Wait::None)
        return;
    if (timeoutArmed_)
        ctx_.sched.cancel(timeout_);
    timeoutArmed_ = false;
    const Wait w = wait_;
    wait_ = Wait::None;
    switch (w) {
        case Wait::Addr:
            if (ack) {
                if (drawing())
                    drawAck(0, true);
                ctx_.sched.after(bits(1), [this] { afterAddressAck(); });
            } else {
                res_.status = I2cStatus::AddrNack;
                res_.readPhase = readSegment();
                stop(false);
            }
            return;
        case Wait::Rx:
            writtenByteAnswered(ack);
            return;
        case Wait::Tx: {
            // The byte in SLVDAT goes out either way; a NACK lets the slave drop off the bus.
            const uint8_t b = slave_->txByte();
            const bool stays = ack;
            if (drawing())
                drawByte(0, b);
            ctx_.sched.after(bits(8), [this, b, stays] { gotReadByte(b, stays); });
            return;
        }
        case Wait::None:
            return;
    }
}

void I2cMaster::slaveGone(I2c* slave) {
    if (slave != slave_)
        return;
    const Wait w = wait_;
    slave_ = nullptr;
    if (w == Wait::None)
        return;
    // The vanished slave releases SDA: the master sees a NACK or 0xFF data.
    if (timeoutArmed_)
        ctx_.sched.cancel(timeout_);
    timeoutArmed_ = false;
    wait_ = Wait::None;
    if (w == Wait::Tx) {
        slaveLeft_ = true;
        if (drawing())
            drawByte(0, 0xFF);
        ctx_.sched.after(bits(8), [this] { gotReadByte(0xFF, false); });
        return;
    }
    res_.status = w == Wait::Addr ? I2cStatus::AddrNack : I2cStatus::DataNack;
    res_.nackAtByte = byte_;
    res_.readPhase = readSegment();
    stop(false);
}

void I2cMaster::afterAddressAck() {
    if (readSegment()) {
        readByte();  // the slave drives the first data bit: take one byte (NACKed if given up)
        return;
    }
    if (cur_.tx.empty() || givenUp_) {
        endSegment();  // address-only write, or STOP instead of the first data byte
        return;
    }
    if (drawing()) {
        drawByte(0, cur_.tx[byte_]);
        ackOwed_ = true;
    }
    ctx_.sched.after(bits(8), [this] { writeByte(); });
}

// The 8 bits of written byte byte_ have been clocked; the receiver decides on the acknowledge.
void I2cMaster::writeByte() {
    const uint8_t b = cur_.tx[byte_];
    written_ = byte_ + 1;
    if (slave_) {
        slave_->received(b, this);
        waitFor(Wait::Rx);
        return;
    }
    writtenByteAnswered(dev_ && dev_->write(b));
}

// The receiver (a slave on the bus or an attached device) answered written byte byte_. A NACK
// ends the transfer; an ACK lets the next byte follow, or the segment end, after the ACK bit.
void I2cMaster::writtenByteAnswered(bool ack) {
    if (!ack) {
        res_.status = I2cStatus::DataNack;
        res_.nackAtByte = byte_;
        stop(false);
        return;
    }
    ++byte_;
    if (drawing())
        drawAck(0, true);
    if (byte_ < cur_.tx.size() && !givenUp_) {
        if (drawing()) {
            drawByte(1, cur_.tx[byte_]);
            ackOwed_ = true;
        }
        ctx_.sched.after(bits(9), [this] { writeByte(); });
    } else {
        ctx_.sched.after(bits(1), [this] { endSegment(); });
    }
}

// The master is about to clock in read byte byte_.
void I2cMaster::readByte() {
    const bool last = byte_ + 1 == cur_.rxLen || givenUp_;
    if (slave_ && !slaveLeft_) {
        slave_->wantByte(this);
        waitFor(Wait::Tx);
        return;
    }
    const uint8_t b = (dev_ && !slaveLeft_) ? dev_->read(last) : 0xFF;
    if (drawing())
        drawByte(0, b);
    ctx_.sched.after(bits(8), [this, b] { gotReadByte(b, true); });
}

void I2cMaster::gotReadByte(uint8_t b, bool slaveStays) {
    res_.rx.push_back(b);
    if (!slaveStays && !slaveLeft_) {
        slaveLeft_ = true;
        if (slave_)
            slave_->deselect();
    }
    ++byte_;
    const bool last = byte_ >= cur_.rxLen || givenUp_;
    if (drawing())
        drawAck(0, !last);
    if (last) {
        // The master NACKs the last byte: the slave is de-selected before the STOP.
        if (slave_ && !slaveLeft_)
            slave_->deselect();
        ctx_.sched.after(bits(1), [this] { endSegment(); });
        return;
    }
    ctx_.sched.after(bits(1), [this] { readByte(); });
}

void I2cMaster::endSegment() {
    if (seg_ == 0 && cur_.rxLen > 0 && !givenUp_) {
        seg_ = 1;
        byte_ = 0;
        slaveLeft_ = false;
        if (cur_.opt.repeatedStart) {
            if (drawing())
                drawAddress(0);
            ctx_.sched.after(bits(9), [this] { addressPhase(); });
        } else {
            stop(true);
        }
        return;
    }
    stop(false);
}

// STOP after one bit time; then either the read part (START + address) or the completion.
void I2cMaster::stop(bool thenNext) {
    if (drawing())
        drawStop(0);
    ctx_.sched.after(bits(1), [this, thenNext] {
        if (slave_)
            slave_->deselect();
        slave_ = nullptr;
        if (dev_)
            dev_->stop();
        dev_.reset();
        if (thenNext && !givenUp_) {
            if (drawing())
                drawAddress(1);  // after a bit time of free bus
            ctx_.sched.after(bits(10), [this] { addressPhase(); });
            return;
        }
        finish();
    });
}

void I2cMaster::finish() {
    active_ = false;
    auto done = std::move(cur_.done);
    I2cResult r = std::move(res_);
    static constexpr const char* kStatus[] = {"ok", "address NACK", "data NACK", "time-out",
                                              "busy"};
    if (ctx_.tracing()) {
        char head[64];
        std::snprintf(head, sizeof head, "I2C master: addr 0x%02X done: %s%s", cur_.addr,
                      kStatus[static_cast<int>(r.status)], givenUp_ ? " (given up)" : "");
        // A transaction given up may end before all of its bytes were written.
        const std::vector<uint8_t> wrote(cur_.tx.begin(),
                                         givenUp_ ? cur_.tx.begin() + written_ : cur_.tx.end());
        ctx_.emit(TraceKind::Bus, std::string(head) + "; wrote [" + Ctx::hexBytes(wrote) +
                                      "] read [" + Ctx::hexBytes(r.rx) + "]");
    }
    if (done)
        done(r);
    if (!active_)
        startNext();  // the completion may have started the next one already
}

}  // namespace chip
