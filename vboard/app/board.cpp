#include "board.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <utility>

#include "vboard/wire.h"

namespace vboard {

using wire::Op;
using wire::Status;

namespace {

constexpr uint64_t kSliceNs = 1'000'000;        // CPU run between two looks at the queue
constexpr uint64_t kIdleWaitMaxNs = 2'000'000;  // longest wall-clock nap of an idle board
constexpr uint64_t kIdleSliceNs = 10'000'000;   // run of an idle CPU while a client waits for time
constexpr chip::PortPin kBridgeIrqPort = 1;     // bridge GPIO port 1 pin 2: the host IRQ line
constexpr unsigned kBridgeIrqPin = 2;
// How often a waiting request looks whether its client is still connected.
constexpr std::chrono::milliseconds kPeerCheckInterval{20};

Reply ok(std::vector<uint8_t> payload = {}) {
    return {static_cast<uint8_t>(Status::Ok), std::move(payload)};
}
Reply bad() {
    return {static_cast<uint8_t>(Status::BadRequest), {}};
}

bool validPin(unsigned p) {
    return p < chip::kPinCount;
}

std::string pinName(chip::PortPin p) {
    return "P" + std::to_string(p / 32) + "_" + std::to_string(p % 32);
}

}  // namespace

struct Board::Job {
    uint8_t op;
    std::vector<uint8_t> payload;
    std::promise<Reply> reply;
    bool answered = false;
    std::atomic<bool> cancelled{false};        // the client left; set by its connection thread
    std::optional<chip::SpiWiring> spiWiring;  // an SPI transfer handed to the model
    std::optional<chip::I2cWiring> i2cWiring;  // an I2C transfer handed to the model
    uint64_t busTicket = 0;                    // the model's ticket of that transfer
};

Board::Board(const BoardConfig& cfg)
    : cfg_(cfg), chip_(cfg.chip), machine_(chip_), cpu_(machine_, vcpu::CpuOptions{cfg.ramExec}) {
    cpu_.setIdleSkipping(cfg_.idleSkip);
    machine_.setResetListener([this] {
        trace("system reset (firmware request)");
        applyIrqHold();
    });
    machine_.setFaultListener(
        [this](vcpu::FaultKind k, uint32_t pc, uint32_t addr) { onFault(k, pc, addr); });
    if (cfg_.trace != nullptr) {
        chip_.setTraceSink(
            [this](chip::TraceKind, std::string_view text) { trace(std::string(text)); });
    }
}

Board::~Board() {
    stop();
}

void Board::loadFlash(const std::vector<uint8_t>& image, uint32_t offset) {
    auto flash = chip_.flash();
    if (offset >= flash.size()) {
        return;
    }
    const size_t n = std::min(image.size(), flash.size() - offset);
    std::copy_n(image.begin(), n, flash.begin() + offset);
    cpu_.codeChanged(offset, static_cast<uint32_t>(offset + n));
}

std::vector<uint8_t> Board::flashContents() {
    std::lock_guard<std::mutex> lock(mu_);
    const auto f = chip_.flash();
    return std::vector<uint8_t>(f.begin(), f.end());
}

void Board::start() {
    powerOnReset();
    if (cfg_.attachDevices) {
        cfg_.attachDevices(chip_);
    }
    thread_ = std::thread([this] { cpuLoop(); });
}

void Board::stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        quit_ = true;
        stopRequested_ = true;
    }
    cv_.notify_all();
    cpu_.requestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::deque<std::shared_ptr<Job>> left;
    {
        std::lock_guard<std::mutex> lock(mu_);
        left.swap(queue_);
    }
    for (auto& j : left) {
        finish(j, bad());
    }
    for (auto& t : timers_) {
        finish(t.job, bad());
    }
    timers_.clear();
    for (auto& j : inFlight_) {
        finish(j, bad());
    }
    inFlight_.clear();
}

void Board::waitForStopRequest() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return stopRequested_; });
}

void Board::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopRequested_ = true;
    }
    cv_.notify_all();
}

Reply Board::handle(uint8_t op, const std::vector<uint8_t>& payload,
                    const SocketServer::PeerGone& peerGone) {
    auto job = std::make_shared<Job>();
    job->op = op;
    job->payload = payload;
    auto future = job->reply.get_future();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (quit_) {
            return bad();
        }
        queue_.push_back(job);
    }
    cv_.notify_all();
    cpu_.requestStop();  // serve it at the next block boundary
    // A reply nobody will read must not keep the board busy (a long Run, a slow transfer).
    while (future.wait_for(kPeerCheckInterval) != std::future_status::ready) {
        if (peerGone && peerGone()) {
            cancel(job);
            break;
        }
    }
    return future.get();
}

void Board::cancel(const std::shared_ptr<Job>& job) {
    job->cancelled = true;
    {
        std::lock_guard<std::mutex> lock(mu_);
        cancelPending_ = true;
    }
    cv_.notify_all();
    cpu_.requestStop();
}

void Board::finish(const std::shared_ptr<Job>& job, Reply reply) {
    if (!job->answered) {
        job->answered = true;
        job->reply.set_value(std::move(reply));
    }
}

// ---- CPU thread ---------------------------------------------------------------------------

void Board::cpuLoop() {
    using Clock = std::chrono::steady_clock;
    auto lastWall = Clock::now();
    bool idle = false;
    for (;;) {
        runJobs();
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (quit_) {
                return;
            }
            const uint64_t now = chip_.now();
            const bool quiet = idle && queue_.empty() && timers_.empty() &&
                               chip_.nextEventAt() > now + chip_.nsToCycles(kSliceNs);
            if (quiet) {
                // Nothing will happen until the outside acts: let the wall clock catch up
                // instead of spinning, so an idle board keeps virtual time near real time.
                cv_.wait_for(lock, std::chrono::nanoseconds(kIdleWaitMaxNs),
                             [this] { return quit_ || !queue_.empty() || cancelPending_; });
            }
        }
        const auto wall = Clock::now();
        uint64_t elapsedNs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(wall - lastWall).count());
        lastWall = wall;
        elapsedNs = std::clamp<uint64_t>(elapsedNs, kSliceNs, kIdleWaitMaxNs);
        // An idle CPU costs little per virtual second: when a client waits for time to pass,
        // let it run in long slices (a new request still stops it at once).
        const uint64_t sliceNs = !idle ? kSliceNs : (timers_.empty() ? elapsedNs : kIdleSliceNs);
        uint64_t deadline = chip_.now() + chip_.nsToCycles(sliceNs);
        for (const auto& t : timers_) {
            deadline = std::min(deadline, std::max(t.cycle, chip_.now() + 1));
        }
        const vcpu::RunResult r = cpu_.runUntil(deadline);
        idle = r != vcpu::RunResult::Deadline && r != vcpu::RunResult::Stopped;
        checkIrqHold();
        completeTimers();
    }
}

void Board::runJobs() {
    std::erase_if(inFlight_, [](const std::shared_ptr<Job>& j) { return j->answered; });
    std::deque<std::shared_ptr<Job>> jobs;
    bool sweep = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        jobs.swap(queue_);
        sweep = std::exchange(cancelPending_, false);
    }
    for (auto& j : jobs) {
        if (j->cancelled) {
            finish(j, bad());
            continue;
        }
        try {
            execute(j);
        } catch (const wire::DecodeError&) {
            finish(j, bad());
        }
    }
    if (sweep) {
        dropCancelled();
    }
}

// Requests whose clients have left: waits end, bus transfers are taken off the bus (SPI at
// once, I2C with a STOP after the byte in flight, as an aborted master ends it).
void Board::dropCancelled() {
    std::erase_if(timers_, [this](const Timer& t) {
        if (!t.job->cancelled) {
            return false;
        }
        finish(t.job, bad());
        return true;
    });
    std::erase_if(inFlight_, [this](const std::shared_ptr<Job>& j) {
        if (!j->cancelled) {
            return j->answered;
        }
        if (!j->answered && j->spiWiring) {
            chip_.cancelSpiMasterTransfer(*j->spiWiring, j->busTicket);
            trace("spi transfer given up: its client left");
        }
        if (!j->answered && j->i2cWiring) {
            chip_.cancelI2cMasterTransfer(*j->i2cWiring, j->busTicket);
            trace("i2c transfer given up: its client left");
        }
        finish(j, bad());
        return true;
    });
}

void Board::completeTimers() {
    const uint64_t now = chip_.now();
    auto due = std::stable_partition(timers_.begin(), timers_.end(),
                                     [now](const Timer& t) { return t.cycle > now; });
    for (auto it = due; it != timers_.end(); ++it) {
        finish(it->job, ok(wire::Writer().u64(now).take()));
    }
    timers_.erase(due, timers_.end());
}

void Board::powerOnReset() {
    chip_.powerOnReset(chip::RamInit::Zero);
    cpu_.reset();
    applyIrqHold();
}

void Board::applyIrqHold() {
    irqHeld_ = cfg_.holdIrqLow;
    if (irqHeld_) {
        chip_.setDrive(cfg_.irqPin, chip::Drive::Low);
        irqHoldContentions_ = chip_.counters().pinContentions;
        trace("host holds " + pinName(cfg_.irqPin) + " low");
    } else {
        gpioApply(kBridgeIrqPort);
    }
}

// The host lets go of the held IRQ line once the firmware drives the pin itself.
void Board::checkIrqHold() {
    if (irqHeld_ && chip_.counters().pinContentions != irqHoldContentions_) {
        irqHeld_ = false;
        trace("host releases " + pinName(cfg_.irqPin));
        gpioApply(kBridgeIrqPort);
    }
}

uint32_t Board::gpioRead(unsigned port) const {
    uint32_t v = 0;
    for (unsigned pin = 0; pin < 32; ++pin) {
        bool level = true;  // unconnected bridge inputs read high (pull-ups)
        if ((gpioDir_[port] >> pin) & 1u) {
            level = (gpioOut_[port] >> pin) & 1u;
        } else if (port == kBridgeIrqPort && pin == kBridgeIrqPin) {
            level = chip_.pinLevel(cfg_.irqPin);
        }
        v |= static_cast<uint32_t>(level) << pin;
    }
    return v;
}

// Drives the target's IRQ pin from the bridge's pin when the bridge pin is an output.
void Board::gpioApply(unsigned port) {
    if (port != kBridgeIrqPort || irqHeld_ || controlHold_[cfg_.irqPin] != chip::Drive::None) {
        return;
    }
    const bool output = (gpioDir_[port] >> kBridgeIrqPin) & 1u;
    const bool high = (gpioOut_[port] >> kBridgeIrqPin) & 1u;
    chip_.setDrive(cfg_.irqPin,
                   output ? (high ? chip::Drive::High : chip::Drive::Low) : chip::Drive::None);
}

void Board::trace(const std::string& line) {
    if (cfg_.trace == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(traceMu_);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%14llu] ", static_cast<unsigned long long>(chip_.now()));
    *cfg_.trace << stamp << line << '\n';
    cfg_.trace->flush();
}

void Board::onFault(vcpu::FaultKind kind, uint32_t pc, uint32_t addr) {
    ++cpuFaults_;
    char text[128];
    std::snprintf(text, sizeof text, "cpu fault: %s at pc 0x%08x (address 0x%08x)",
                  vcpu::faultName(kind), pc, addr);
    trace(text);
}

Reply Board::counters() const {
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
    };
    wire::Writer w;
    w.u32(static_cast<uint32_t>(std::size(items)));
    for (const auto& [name, value] : items) {
        w.str(name).u64(value);
    }
    return ok(w.take());
}

// Pin changes at or after a cycle, at most kPinRecordsPerReply of them; `skip` passes over the
// first ones, so a client continues a reply that said more remain.
Reply Board::pinRecord(wire::Reader& in) {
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

// The flash operations from index `first` on, at most kFlashLogRecordsPerReply of them.
Reply Board::flashLog(wire::Reader& in) {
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

void Board::execute(const std::shared_ptr<Job>& job) {
    wire::Reader in(job->payload);
    wire::Writer out;
    switch (static_cast<Op>(job->op)) {
        case Op::Info:
            in.end();
            finish(job, ok(out.u32(wire::kProtocolVersion).str(kVersion).take()));
            return;
        case Op::I2cXfer: {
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
                finish(job, bad());
                return;
            }
            inFlight_.push_back(job);
            chip::I2cOptions opt;
            // Bit 0 clear: write and read in one transaction joined by a repeated START.
            opt.repeatedStart = (options & 1u) == 0;
            job->i2cWiring = w;
            job->busTicket = chip_.i2cMasterTransfer(
                w, addr, std::move(tx), rxLen, opt, rate, [this, job](const chip::I2cResult& r) {
                    wire::Writer rw;
                    switch (r.status) {
                        case chip::I2cStatus::Ok:
                            finish(job, ok(rw.bytes(r.rx).take()));
                            return;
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
            return;
        }
        case Op::SpiXfer: {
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
                finish(job, bad());
                return;
            }
            if (cfg_.trace != nullptr) {
                trace("spi transfer of " + std::to_string(tx.size()) + " bytes");
            }
            inFlight_.push_back(job);
            job->spiWiring = w;
            job->busTicket = chip_.spiMasterTransfer(
                w, std::move(tx), rate,
                [this, job](const chip::SpiResult& r) {
                    finish(job, ok(wire::Writer().bytes(r.rx).take()));
                },
                cfg_.spiTiming);
            return;
        }
        case Op::GpioRead: {
            const uint8_t port = in.u8();
            in.end();
            if (port > 1) {
                finish(job, bad());
                return;
            }
            finish(job, ok(out.u32(gpioRead(port)).take()));
            return;
        }
        case Op::GpioOutDir:
        case Op::GpioInDir: {
            const uint8_t port = in.u8();
            const uint32_t mask = in.u32();
            in.end();
            if (port > 1) {
                finish(job, bad());
                return;
            }
            if (static_cast<Op>(job->op) == Op::GpioOutDir) {
                gpioDir_[port] |= mask;
            } else {
                gpioDir_[port] &= ~mask;
            }
            gpioApply(port);
            finish(job, ok());
            return;
        }
        case Op::GpioSet:
        case Op::GpioClear:
        case Op::GpioToggle: {
            const uint8_t port = in.u8();
            const uint8_t pin = in.u8();
            in.end();
            if (port > 1 || pin > 31) {
                finish(job, bad());
                return;
            }
            const uint32_t bit = 1u << pin;
            const Op op = static_cast<Op>(job->op);
            gpioOut_[port] = op == Op::GpioSet     ? (gpioOut_[port] | bit)
                             : op == Op::GpioClear ? (gpioOut_[port] & ~bit)
                                                   : (gpioOut_[port] ^ bit);
            gpioApply(port);
            finish(job, ok());
            return;
        }
        case Op::Reset: {
            const uint8_t kind = in.u8();
            in.end();
            if (kind > 1) {
                finish(job, bad());
                return;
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
            finish(job, ok());
            return;
        }
        case Op::PowerFault: {
            const uint8_t mode = in.u8();
            const uint32_t n = in.u32();
            const uint32_t bytesDone = in.u32();
            in.end();
            if (mode > 2 || (mode != 0 && n == 0)) {
                finish(job, bad());
                return;
            }
            if (mode == 0) {
                chip_.clearPowerFault();
            } else if (mode == 1) {
                chip_.failPowerAfterFlashOps(n);
            } else {
                chip_.failPowerDuringFlashOp(n, bytesDone);
            }
            finish(job, ok());
            return;
        }
        case Op::PowerOn:
            in.end();
            chip_.powerOn(chip::RamInit::Garbage);
            cpu_.reset();
            applyIrqHold();
            trace("power restored");
            finish(job, ok());
            return;
        case Op::Status:
            in.end();
            out.u8(chip_.powerLost() ? 1 : 0)
                .u8(cpu_.lockedUp() ? 1 : 0)
                .u8(cpu_.sleeping() ? 1 : 0)
                .u64(chip_.now())
                .u32(chip_.cpuHz());
            finish(job, ok(out.take()));
            return;
        case Op::HoldPin: {
            const uint8_t pin = in.u8();
            const uint8_t drive = in.u8();
            in.end();
            if (!validPin(pin) || drive > 3) {
                finish(job, bad());
                return;
            }
            controlHold_[pin] = static_cast<chip::Drive>(drive);
            chip_.setDrive(pin, controlHold_[pin]);
            if (pin == cfg_.irqPin && controlHold_[pin] == chip::Drive::None) {
                gpioApply(kBridgeIrqPort);  // the bridge's own drive of the line again
            }
            finish(job, ok());
            return;
        }
        case Op::PinRecord:
            finish(job, pinRecord(in));
            return;
        case Op::Counters:
            in.end();
            finish(job, counters());
            return;
        case Op::FlashWrite: {
            const uint32_t offset = in.u32();
            const std::vector<uint8_t> data = in.bytes();
            in.end();
            if (offset > chip::kFlashSize || data.size() > chip::kFlashSize - offset) {
                finish(job, bad());
                return;
            }
            loadFlash(data, offset);
            finish(job, ok());
            return;
        }
        case Op::FlashRead: {
            const uint32_t offset = in.u32();
            const uint32_t length = in.u32();
            in.end();
            if (offset > chip::kFlashSize || length > chip::kFlashSize - offset) {
                finish(job, bad());
                return;
            }
            const auto f = chip_.flash();
            finish(job, ok(out.bytes(f.data() + offset, length).take()));
            return;
        }
        case Op::Run: {
            const uint64_t cycles = in.u64();
            in.end();
            // Far beyond any session, and now + cycles could wrap into the past.
            if (cycles >= wire::kMaxRunCycles) {
                finish(job, bad());
                return;
            }
            timers_.push_back({chip_.now() + cycles, job});
            return;
        }
        case Op::Stop:
            in.end();
            finish(job, ok());
            requestStop();
            return;
        case Op::FlashLog:
            finish(job, flashLog(in));
            return;
    }
    finish(job, bad());
}

}  // namespace vboard
