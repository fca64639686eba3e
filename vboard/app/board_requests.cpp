// The board's socket requests: one handler per request code, found through a table as the
// boot loader finds its host commands. Handlers run on the CPU thread, between two runs of the
// CPU, so they own the model while they decode, check and carry out a request.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "board.h"
#include "board_internal.h"

namespace vboard {

using board_detail::bad;
using board_detail::kBridgeIrqPort;
using board_detail::ok;
using board_detail::validPin;
using wire::Op;
using wire::Status;

namespace {

// Requests the bridge itself answers over USB: each one pays the bridge's latency in virtual
// time before it acts. The others control the board from outside and take no virtual time.
bool isBridgeRequest(uint8_t op) {
    switch (static_cast<Op>(op)) {
        case Op::Info:
        case Op::I2cXfer:
        case Op::SpiXfer:
        case Op::GpioRead:
        case Op::GpioOutDir:
        case Op::GpioInDir:
        case Op::GpioSet:
        case Op::GpioClear:
        case Op::GpioToggle:
            return true;
        default:
            return false;
    }
}

// Requests that only look at the board: after them an idle core is still idle.
bool onlyLooks(uint8_t op) {
    switch (static_cast<Op>(op)) {
        case Op::Info:
        case Op::GpioRead:
        case Op::Status:
        case Op::PinRecord:
        case Op::Counters:
        case Op::FlashRead:
        case Op::FlashLog:
        case Op::Run:
        case Op::Stop:
            return true;
        default:
            return false;
    }
}

}  // namespace

void Board::execute(const std::shared_ptr<Job>& job) {
    if (debugHold(job)) {
        return;
    }
    // The clock stands still while the core is halted: what the bridge answers then (Info,
    // GPIO) costs no virtual time.
    const bool charged = isBridgeRequest(job->op) && !debugHalted_;
    if (charged) {
        ++bridgeRequests_;
    }
    if (cfg_.bridgeLatencyNs > 0 && charged) {
        // Started by startDue once the clock has reached the end of the latency.
        starts_.push_back({chip_.now() + chip_.nsToCycles(cfg_.bridgeLatencyNs), job});
        return;
    }
    dispatch(job);
}

void Board::dispatch(const std::shared_ptr<Job>& job) {
    // A reset, a pin drive, new flash contents or a bus transfer may wake the core: it must
    // run again before the board may take it as waiting.
    coreTouched_ = coreTouched_ || !onlyLooks(job->op);
    static constexpr Request kRequests[] = {
        {Op::Info, &Board::info},
        {Op::I2cXfer, &Board::i2cXfer},
        {Op::SpiXfer, &Board::spiXfer},
        {Op::GpioRead, &Board::gpioReadPort},
        {Op::GpioOutDir, &Board::gpioDirection},
        {Op::GpioInDir, &Board::gpioDirection},
        {Op::GpioSet, &Board::gpioOutput},
        {Op::GpioClear, &Board::gpioOutput},
        {Op::GpioToggle, &Board::gpioOutput},
        {Op::Reset, &Board::reset},
        {Op::PowerFault, &Board::powerFault},
        {Op::PowerOn, &Board::powerOn},
        {Op::Status, &Board::status},
        {Op::HoldPin, &Board::holdPin},
        {Op::PinRecord, &Board::pinRecord},
        {Op::Counters, &Board::counters},
        {Op::FlashWrite, &Board::flashWrite},
        {Op::FlashRead, &Board::flashRead},
        {Op::Run, &Board::run},
        {Op::Stop, &Board::stopBoard},
        {Op::FlashLog, &Board::flashLog},
    };
    const auto entry = std::ranges::find(kRequests, static_cast<Op>(job->op), &Request::op);
    if (entry == std::end(kRequests)) {
        finish(job, bad());
        return;
    }
    wire::Reader in(job->payload);
    if (Answer reply = (this->*entry->handler)(job, in)) {
        finish(job, std::move(*reply));
    }
}

Board::Answer Board::info(const std::shared_ptr<Job>&, wire::Reader& in) {
    in.end();
    return ok(wire::Writer().u32(wire::kProtocolVersion).str(kVersion).take());
}

Board::Answer Board::i2cXfer(const std::shared_ptr<Job>& job, wire::Reader& in) {
    chip::I2cWiring w{in.u8(), in.u8()};
    const uint8_t addr = in.u8();
    const uint16_t options = in.u16();
    uint32_t rate = in.u32();
    const uint16_t rxLen = in.u16();
    std::vector<uint8_t> tx = in.bytes();
    in.end();
    w.scl = w.scl == wire::kDefaultPin ? cfg_.i2c.scl : w.scl;
    w.sda = w.sda == wire::kDefaultPin ? cfg_.i2c.sda : w.sda;
    rate = rate == 0 ? cfg_.i2cRateHz : rate;
    if (!validPin(w.scl) || !validPin(w.sda) || addr > 0x7F || rate > 5'000'000) {
        return bad();
    }
    ++bridge_.i2cTransactions;
    bridge_.i2cBytes += tx.size() + rxLen;
    bridge_.i2cRateHz = rate;
    const auto flip = busErrors_.draw(tx.size(), rxLen);
    if (flip && flip->toDevice) {
        busErrors_.apply(*flip, tx);
        traceBusError("i2c", *flip);
    }
    // START, address and data bytes of 9 clocks each (write part, read part), STOP.
    const uint64_t writeBits = (!tx.empty() || rxLen == 0) ? 1 + 9 * (1 + tx.size()) : 0;
    const uint64_t readBits = rxLen > 0 ? 1 + 9 * (1 + uint64_t{rxLen}) : 0;
    busNs_ += (writeBits + readBits + 1) * 1'000'000'000 / rate;
    inFlight_.push_back(job);
    chip::I2cOptions opt;
    // Bit 0 clear: write and read in one transaction joined by a repeated START.
    opt.repeatedStart = (options & 1u) == 0;
    job->i2cWiring = w;
    job->busTicket = chip_.i2cMasterTransfer(
        w, addr, std::move(tx), rxLen, opt, rate, [this, job, flip](const chip::I2cResult& r) {
            wire::Writer rw;
            switch (r.status) {
                case chip::I2cStatus::Ok: {
                    std::vector<uint8_t> rx = r.rx;
                    if (flip && !flip->toDevice) {
                        busErrors_.apply(*flip, rx);
                        traceBusError("i2c", *flip);
                    }
                    finish(job, ok(rw.bytes(rx).take()));
                    return;
                }
                case chip::I2cStatus::AddrNack:
                    finish(job, {static_cast<uint8_t>(Status::AddrNack), {}});
                    return;
                case chip::I2cStatus::DataNack:
                    finish(job, {static_cast<uint8_t>(Status::DataNack),
                                 rw.u16(static_cast<uint16_t>(r.nackAtByte)).take()});
                    return;
                case chip::I2cStatus::Timeout:
                    finish(job, {static_cast<uint8_t>(Status::Timeout), {}});
                    return;
                case chip::I2cStatus::Busy:
                    finish(job, {static_cast<uint8_t>(Status::Busy), {}});
                    return;
            }
        });
    return std::nullopt;
}

Board::Answer Board::spiXfer(const std::shared_ptr<Job>& job, wire::Reader& in) {
    chip::SpiWiring w{in.u8(), in.u8(), in.u8(), in.u8()};
    uint32_t rate = in.u32();
    std::vector<uint8_t> tx = in.bytes();
    in.end();
    w.sck = w.sck == wire::kDefaultPin ? cfg_.spi.sck : w.sck;
    w.mosi = w.mosi == wire::kDefaultPin ? cfg_.spi.mosi : w.mosi;
    w.miso = w.miso == wire::kDefaultPin ? cfg_.spi.miso : w.miso;
    w.ssel = w.ssel == wire::kDefaultPin ? cfg_.spi.ssel : w.ssel;
    rate = rate == 0 ? cfg_.spiRateHz : rate;
    if (!validPin(w.sck) || !validPin(w.mosi) || !validPin(w.miso) || !validPin(w.ssel) ||
        rate > 30'000'000) {
        return bad();
    }
    if (cfg_.trace != nullptr) {
        trace("spi transfer of " + std::to_string(tx.size()) + " bytes");
    }
    // A full-duplex selection: as many bits come back as go out.
    ++bridge_.spiTransfers;
    bridge_.spiBytes += tx.size();
    bridge_.spiRateHz = rate;
    const auto flip = busErrors_.draw(tx.size(), tx.size());
    if (flip && flip->toDevice) {
        busErrors_.apply(*flip, tx);
        traceBusError("spi", *flip);
    }
    busNs_ += cfg_.spiTiming.leadNs + tx.size() * 8 * 1'000'000'000 / rate + cfg_.spiTiming.lagNs +
              tx.size() * cfg_.spiTiming.gapNs;
    inFlight_.push_back(job);
    job->spiWiring = w;
    job->busTicket = chip_.spiMasterTransfer(
        w, std::move(tx), rate,
        [this, job, flip](const chip::SpiResult& r) {
            std::vector<uint8_t> rx = r.rx;
            if (flip && !flip->toDevice) {
                busErrors_.apply(*flip, rx);
                traceBusError("spi", *flip);
            }
            finish(job, ok(wire::Writer().bytes(rx).take()));
        },
        cfg_.spiTiming);
    return std::nullopt;
}

void Board::traceBusError(const char* bus, const BusErrors::Flip& flip) {
    if (cfg_.trace != nullptr) {
        trace(std::string(bus) + " bus error: bit " + std::to_string(flip.bit) + " of byte " +
              std::to_string(flip.byte) + (flip.toDevice ? " sent" : " received") + " flipped");
    }
}

Board::Answer Board::gpioReadPort(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint8_t port = in.u8();
    in.end();
    if (port > 1) {
        return bad();
    }
    return ok(wire::Writer().u32(gpioRead(port)).take());
}

// GpioOutDir and GpioInDir: the pins of `mask` become outputs or inputs.
Board::Answer Board::gpioDirection(const std::shared_ptr<Job>& job, wire::Reader& in) {
    const uint8_t port = in.u8();
    const uint32_t mask = in.u32();
    in.end();
    if (port > 1) {
        return bad();
    }
    if (static_cast<Op>(job->op) == Op::GpioOutDir) {
        gpioDir_[port] |= mask;
    } else {
        gpioDir_[port] &= ~mask;
    }
    gpioApply(port);
    return ok();
}

// GpioSet, GpioClear and GpioToggle: one output latch bit.
Board::Answer Board::gpioOutput(const std::shared_ptr<Job>& job, wire::Reader& in) {
    const uint8_t port = in.u8();
    const uint8_t pin = in.u8();
    in.end();
    if (port > 1 || pin > 31) {
        return bad();
    }
    const uint32_t bit = 1u << pin;
    const Op op = static_cast<Op>(job->op);
    gpioOut_[port] = op == Op::GpioSet     ? (gpioOut_[port] | bit)
                     : op == Op::GpioClear ? (gpioOut_[port] & ~bit)
                                           : (gpioOut_[port] ^ bit);
    gpioApply(port);
    return ok();
}

Board::Answer Board::reset(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint8_t kind = in.u8();
    in.end();
    if (kind > 1) {
        return bad();
    }
    if (kind == 0) {
        chip_.systemReset();
        cpu_.reset();
        applyIrqHold();
        trace("system reset (board control)");
    } else {
        powerOnReset();
        trace("power-on reset (board control)");
    }
    return ok();
}

Board::Answer Board::powerFault(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint8_t mode = in.u8();
    const uint32_t n = in.u32();
    const uint32_t bytesDone = in.u32();
    in.end();
    if (mode > 2 || (mode != 0 && n == 0)) {
        return bad();
    }
    if (mode == 0) {
        chip_.clearPowerFault();
    } else if (mode == 1) {
        chip_.failPowerAfterFlashOps(n);
    } else {
        chip_.failPowerDuringFlashOp(n, bytesDone);
    }
    return ok();
}

Board::Answer Board::powerOn(const std::shared_ptr<Job>&, wire::Reader& in) {
    in.end();
    chip_.powerOn(chip::RamInit::Garbage);
    cpu_.reset();
    applyIrqHold();
    trace("power restored");
    return ok();
}

Board::Answer Board::status(const std::shared_ptr<Job>&, wire::Reader& in) {
    in.end();
    wire::Writer out;
    out.u8(chip_.powerLost() ? 1 : 0)
        .u8(cpu_.lockedUp() ? 1 : 0)
        .u8(cpu_.sleeping() ? 1 : 0)
        .u64(chip_.now())
        .u32(chip_.cpuHz());
    return ok(out.take());
}

Board::Answer Board::holdPin(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint8_t pin = in.u8();
    const uint8_t drive = in.u8();
    in.end();
    if (!validPin(pin) || drive > 3) {
        return bad();
    }
    controlHold_[pin] = static_cast<chip::Drive>(drive);
    chip_.setDrive(pin, controlHold_[pin]);
    if (pin == cfg_.irqPin && controlHold_[pin] == chip::Drive::None) {
        gpioApply(kBridgeIrqPort);  // the bridge's own drive of the line again
    }
    return ok();
}

// Pin changes at or after a cycle, at most kPinRecordsPerReply of them; `skip` passes over the
// first ones, so a client continues a reply that said more remain.
Board::Answer Board::pinRecord(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint8_t pin = in.u8();
    const uint64_t since = in.u64();
    const uint32_t skip = in.remaining() > 0 ? in.u32() : 0;  // absent in older clients
    in.end();
    std::vector<const chip::PinChange*> sel;
    uint32_t skipped = 0;
    bool more = false;
    for (const auto& c : chip_.pinRecord()) {
        if (c.cycle < since || (pin != 0xFF && c.pin != pin)) {
            continue;
        }
        if (skipped < skip) {
            ++skipped;
        } else if (sel.size() == wire::kPinRecordsPerReply) {
            more = true;
            break;
        } else {
            sel.push_back(&c);
        }
    }
    wire::Writer out;
    out.u32(static_cast<uint32_t>(sel.size()));
    for (const auto* c : sel) {
        out.u64(c->cycle).u8(c->pin).u8(c->level ? 1 : 0);
    }
    return ok(out.u8(more ? 1 : 0).take());
}

Board::Answer Board::counters(const std::shared_ptr<Job>&, wire::Reader& in) {
    in.end();
    const chip::Counters& c = chip_.counters();
    const vcpu::CpuStats& s = cpu_.stats();
    const std::pair<const char*, uint64_t> items[] = {
        {"cycles", chip_.now()},
        {"instructions", s.instructions},
        {"exceptions", s.exceptionsTaken},
        {"romCalls", s.romCalls},
        {"cpuFaults", cpuFaults_},
        {"cpuResets", s.resets},
        {"lockedUp", cpu_.lockedUp() ? 1u : 0u},
        {"idleSkips", s.idleSkips},
        {"fastForwardCycles", s.fastForwardCycles},
        {"guestErrors", c.guestErrors},
        {"registerAccesses", c.registerAccesses},
        {"flashOps", c.flashOps},
        {"spi0Overruns", c.spiOverruns[0]},
        {"spi0Underruns", c.spiUnderruns[0]},
        {"spi1Overruns", c.spiOverruns[1]},
        {"spi1Underruns", c.spiUnderruns[1]},
        {"pinContentions", c.pinContentions},
        {"busErrorsInjected", busErrors_.injected()},
        {"bridgeSpiTransfers", bridge_.spiTransfers},
        {"bridgeSpiBytes", bridge_.spiBytes},
        {"bridgeSpiRateHz", bridge_.spiRateHz},
        {"bridgeI2cTransactions", bridge_.i2cTransactions},
        {"bridgeI2cBytes", bridge_.i2cBytes},
        {"bridgeI2cRateHz", bridge_.i2cRateHz},
        {"bridgeRequests", bridgeRequests_},
        {"busNs", busNs_},
    };
    wire::Writer w;
    w.u32(static_cast<uint32_t>(std::size(items)));
    for (const auto& [name, value] : items) {
        w.str(name).u64(value);
    }
    return ok(w.take());
}

Board::Answer Board::flashWrite(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint32_t offset = in.u32();
    const std::vector<uint8_t> data = in.bytes();
    in.end();
    if (offset > chip::kFlashSize || data.size() > chip::kFlashSize - offset) {
        return bad();
    }
    loadFlash(data, offset);
    return ok();
}

Board::Answer Board::flashRead(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint32_t offset = in.u32();
    const uint32_t length = in.u32();
    in.end();
    if (offset > chip::kFlashSize || length > chip::kFlashSize - offset) {
        return bad();
    }
    const auto f = chip_.flash();
    return ok(wire::Writer().bytes(f.data() + offset, length).take());
}

// Answered by completeTimers once the virtual clock has advanced `cycles`.
Board::Answer Board::run(const std::shared_ptr<Job>& job, wire::Reader& in) {
    const uint64_t cycles = in.u64();
    in.end();
    // Far beyond any session, and now + cycles could wrap into the past.
    if (cycles >= wire::kMaxRunCycles) {
        return bad();
    }
    timers_.push_back({chip_.now() + cycles, job});
    return std::nullopt;
}

// Answers first, then asks the main thread to take the board down.
Board::Answer Board::stopBoard(const std::shared_ptr<Job>& job, wire::Reader& in) {
    in.end();
    finish(job, ok());
    requestStop();
    return std::nullopt;
}

// The flash operations from index `first` on, at most kFlashLogRecordsPerReply of them.
Board::Answer Board::flashLog(const std::shared_ptr<Job>&, wire::Reader& in) {
    const uint32_t first = in.remaining() > 0 ? in.u32() : 0;
    in.end();
    const auto& log = chip_.flashLog();
    const size_t begin = std::min<size_t>(first, log.size());
    const size_t n = std::min<size_t>(log.size() - begin, wire::kFlashLogRecordsPerReply);
    wire::Writer out;
    out.u32(static_cast<uint32_t>(n));
    for (size_t i = begin; i < begin + n; ++i) {
        const auto& op = log[i];
        out.u8(static_cast<uint8_t>(op.kind))
            .u32(op.addr)
            .u32(op.bytes)
            .u64(op.cycle)
            .u8(op.completed ? 1 : 0);
    }
    return ok(out.u8(begin + n < log.size() ? 1 : 0).take());
}

}  // namespace vboard
