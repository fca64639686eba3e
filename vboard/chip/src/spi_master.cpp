#include "spi_master.h"

#include <cstdio>

#include "impl.h"
#include "spi.h"

namespace chip {

namespace {
double frameNs(const SpiTiming& t, uint32_t bitHz) {
    return 8.0 * 1e9 / (bitHz ? bitHz : 1000000) + t.gapNs;
}
}  // namespace

uint64_t SpiMaster::submit(std::vector<uint8_t> tx, uint32_t bitRateHz, SpiTiming timing,
                           SpiCompletion done) {
    const uint64_t ticket = nextTicket_++;
    queue_.push_back({ticket, std::move(tx), bitRateHz, timing, std::move(done)});
    if (!active_)
        startNext();
    return ticket;
}

bool SpiMaster::cancel(uint64_t ticket) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->ticket == ticket) {
            queue_.erase(it);
            return true;
        }
    }
    if (!active_ || cur_.ticket != ticket)
        return false;
    ctx_.sched.cancel(pending_);
    releaseLines();
    if (ctx_.tracing()) {
        ctx_.emit(TraceKind::Bus, "SPI master: transfer cut short, deselect after " +
                                      std::to_string(res_.rx.size()) + " bytes");
    }
    cur_ = Txn{};
    startNext();
    return true;
}

void SpiMaster::schedule(uint64_t cycle, std::function<void()> fn) {
    pending_ = ctx_.sched.at(cycle, std::move(fn));
}

uint64_t SpiMaster::at(double ns) const {
    return t0_ + static_cast<uint64_t>(ns * hz_ / 1e9 + 0.5);
}

Spi* SpiMaster::slave() const {
    for (Spi* s : ctx_.spis())
        if (s->activeSlave() && s->wiredTo(w_) && s->selected())
            return s;
    return nullptr;
}

void SpiMaster::startNext() {
    if (queue_.empty())
        return;
    active_ = true;
    cur_ = std::move(queue_.front());
    queue_.pop_front();
    res_ = SpiResult{};
    res_.rx.reserve(cur_.tx.size());
    hz_ = ctx_.syscon.cpuHz() ? ctx_.syscon.cpuHz() : 1;
    t0_ = ctx_.sched.now();
    char msg[64];
    std::snprintf(msg, sizeof msg, "SPI master: select, %zu bytes", cur_.tx.size());
    ctx_.emit(TraceKind::Bus, msg);
    // Mode 0 idles with SCK low; the master owns SCK, MOSI and SSEL from now on.
    ctx_.setDriveInternal(w_.sck, Drive::Low);
    ctx_.setDriveInternal(w_.mosi, Drive::Low);
    mosiHigh_ = false;
    ctx_.setDriveInternal(w_.ssel, Drive::Low);
    useDevice_ = !slave() && device;
    if (useDevice_)
        device->select();
    if (cur_.tx.empty()) {
        schedule(at(cur_.timing.leadNs + cur_.timing.lagNs), [this] { deassert(); });
        return;
    }
    schedule(at(cur_.timing.leadNs), [this] { frameStart(0); });
}

double SpiMaster::bitNs() const {
    return 1e9 / (cur_.bitHz ? cur_.bitHz : 1000000);
}

double SpiMaster::frameStartNs(size_t k) const {
    return cur_.timing.leadNs + k * frameNs(cur_.timing, cur_.bitHz);
}

double SpiMaster::frameEndNs(size_t k) const {
    return frameStartNs(k) + 8.0 * 1e9 / (cur_.bitHz ? cur_.bitHz : 1000000);
}

void SpiMaster::driveMosi(bool high) {
    ctx_.setDriveInternal(w_.mosi, high ? Drive::High : Drive::Low);
    mosiHigh_ = high;
}

void SpiMaster::frameStart(size_t k) {
    const uint8_t mosi = cur_.tx[k];
    Spi* s = slave();
    uint8_t miso = ctx_.pinLevel(w_.miso) ? 0xFF : 0x00;  // nobody drives MISO: the line level
    if (s) {
        const uint32_t before = ctx_.counters.spiUnderruns[s->index()];
        const uint8_t out = s->frameStart();
        res_.underruns += ctx_.counters.spiUnderruns[s->index()] - before;
        if (s->misoOn(w_.miso))
            miso = out;
    } else if (useDevice_) {
        miso = device->exchange(mosi);
    }
    frameMiso_ = miso;
    frameSlave_ = s;
    frame_ = k;
    bitEdges_ = ctx_.bitLevelPins || ctx_.pint.watches(w_.sck) || ctx_.pint.watches(w_.mosi);
    // MISO is drawn only for a waveform, and only when someone on this wiring drives it.
    misoBits_ = ctx_.bitLevelPins && ((s && s->misoOn(w_.miso)) || (!s && useDevice_));
    if (bitEdges_) {
        // Mode 0: the first bit is set up half a bit before the first rising edge.
        driveMosi((mosi >> 7) & 1);
        driveMiso((miso >> 7) & 1);
        half_ = 1;
        schedule(at(frameStartNs(k) + bitNs() / 2), [this] { halfBit(); });
        return;
    }
    schedule(at(frameEndNs(k)), [this, k] { frameEnd(k); });
}

// Odd half bits raise SCK (the slave samples); even ones lower it and shift out the next bit.
// The sixteenth, the last falling edge, is the frame's end.
void SpiMaster::halfBit() {
    if (half_ & 1) {
        ctx_.setDriveInternal(w_.sck, Drive::High);
    } else {
        ctx_.setDriveInternal(w_.sck, Drive::Low);
        driveMosi((cur_.tx[frame_] >> (7 - half_ / 2)) & 1);
        driveMiso((frameMiso_ >> (7 - half_ / 2)) & 1);
    }
    ++half_;
    const size_t k = frame_;
    if (half_ < 16) {
        schedule(at(frameStartNs(k) + half_ * bitNs() / 2), [this] { halfBit(); });
        return;
    }
    schedule(at(frameEndNs(k)), [this, k] { frameEnd(k); });
}

void SpiMaster::frameEnd(size_t k) {
    const uint8_t mosi = cur_.tx[k];
    const uint8_t miso = frameMiso_;
    Spi* const started = frameSlave_;
    if (bitEdges_) {
        ctx_.setDriveInternal(w_.sck, Drive::Low);  // the eighth falling edge
        releaseMiso();
    } else {
        // Nobody watched the lines when the frame started: a channel set up since then gets
        // the frame's clock and data edges now, latched once each.
        unsigned mosiRises = 0, mosiFalls = 0;
        for (int b = 7; b >= 0; --b) {
            const bool bit = (mosi >> b) & 1;
            if (bit && !mosiHigh_)
                ++mosiRises;
            if (!bit && mosiHigh_)
                ++mosiFalls;
            mosiHigh_ = bit;
        }
        ctx_.pint.pinPulses(w_.sck, 8, 8);
        ctx_.pint.pinPulses(w_.mosi, mosiRises, mosiFalls);
    }
    Spi* s = slave();
    if (s && s == started) {
        uint8_t in = mosi;
        if (!s->mosiOn(w_.mosi)) {
            // The slave's MOSI function sits on another pin: it samples that pin's level.
            const PortPin p = s->mosiPin();
            in = (p != kNoPin && !ctx_.pinLevel(p)) ? 0x00 : 0xFF;
        }
        const uint32_t before = ctx_.counters.spiOverruns[s->index()];
        s->frameEnd(in);
        res_.overruns += ctx_.counters.spiOverruns[s->index()] - before;
    }
    res_.rx.push_back(miso);
    if (k + 1 < cur_.tx.size()) {
        schedule(at(frameStartNs(k + 1)), [this, k] { frameStart(k + 1); });
        return;
    }
    schedule(ctx_.sched.now() + ctx_.nsToCycles(cur_.timing.lagNs), [this] { deassert(); });
}

// The slave's drive of MISO, as a waveform shows it; the line is let go at the frame's end.
void SpiMaster::driveMiso(bool high) {
    if (misoBits_)
        ctx_.setDriveInternal(w_.miso, high ? Drive::High : Drive::Low);
}

void SpiMaster::releaseMiso() {
    if (misoBits_)
        ctx_.setDriveInternal(w_.miso, Drive::None);
    misoBits_ = false;
}

void SpiMaster::releaseLines() {
    releaseMiso();
    ctx_.setDriveInternal(w_.sck, Drive::Low);  // a transfer cut short may stop with SCK high
    ctx_.setDriveInternal(w_.mosi, Drive::Low);
    ctx_.setDriveInternal(w_.ssel, Drive::High);
    if (useDevice_)
        device->deselect();
    useDevice_ = false;
    active_ = false;
}

void SpiMaster::deassert() {
    releaseLines();
    auto done = std::move(cur_.done);
    SpiResult r = std::move(res_);
    if (ctx_.tracing()) {
        ctx_.emit(TraceKind::Bus, "SPI master: deselect, " + std::to_string(r.rx.size()) +
                                      " bytes; MOSI [" + Ctx::hexBytes(cur_.tx) + "] MISO [" +
                                      Ctx::hexBytes(r.rx) + "]");
    }
    if (done)
        done(r);
    if (!active_)
        startNext();
}

}  // namespace chip
