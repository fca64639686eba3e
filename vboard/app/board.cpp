#include "board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <utility>

#include "board_internal.h"
#include "vboard/wire.h"

namespace vboard {

using board_detail::bad;
using board_detail::kBridgeIrqPin;
using board_detail::kBridgeIrqPort;
using board_detail::ok;

namespace {

constexpr uint64_t kSliceNs = 1'000'000;        // CPU run between two looks at the queue
constexpr uint64_t kIdleWaitMaxNs = 2'000'000;  // longest wall-clock nap of an idle board
constexpr uint64_t kIdleSliceNs = 10'000'000;   // run of an idle CPU while a client waits for time
// How often a waiting request looks whether its client is still connected.
constexpr std::chrono::milliseconds kPeerCheckInterval{20};

std::string pinName(chip::PortPin p) {
    return "P" + std::to_string(p / 32) + "_" + std::to_string(p % 32);
}

// What a waveform shows: the bridge's bus lines, the host IRQ line, the status LED.
std::vector<VcdPin> vcdPins(const BoardConfig& c) {
    constexpr chip::PortPin kLedPin = chip::portPin(1, 15);
    return {{c.spi.sck, "SCK"}, {c.spi.mosi, "MOSI"}, {c.spi.miso, "MISO"}, {c.spi.ssel, "SSEL"},
            {c.i2c.scl, "SCL"}, {c.i2c.sda, "SDA"},   {c.irqPin, "IRQ"},    {kLedPin, "LED"}};
}

}  // namespace

Board::Board(const BoardConfig& cfg)
    : cfg_(cfg),
      busErrors_(cfg.busErrors),
      chip_(cfg.chip),
      machine_(chip_),
      cpu_(machine_, vcpu::CpuOptions{cfg.ramExec}) {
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
    if (cfg_.vcd != nullptr) {
        vcd_ = std::make_unique<VcdRecorder>(chip_, *cfg_.vcd, vcdPins(cfg_));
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
    if (vcd_) {
        vcd_->finish();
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
    for (auto& t : starts_) {
        finish(t.job, bad());
    }
    starts_.clear();
    for (auto& j : inFlight_) {
        finish(j, bad());
    }
    inFlight_.clear();
    for (auto& j : debugDeferred_) {
        finish(j, bad());
    }
    debugDeferred_.clear();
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
        if (std::exchange(coreTouched_, false)) {
            idle = false;
        }
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (quit_) {
                return;
            }
            if (debugHalted_) {
                // The core stands at a breakpoint or waits for the debugger: it does not run,
                // so the clock stands still whatever the latency and lockstep settings. The
                // requests that come are served by runJobs (execute holds back those that
                // need the core); what waits in timers_, starts_ and on the bus waits on.
                cv_.wait(lock, [this] { return quit_ || !queue_.empty() || cancelPending_; });
                lastWall = Clock::now();
                continue;
            }
            const uint64_t now = chip_.now();
            const bool waiting = !queue_.empty() || !timers_.empty() || !starts_.empty();
            if (cfg_.lockstep) {
                // The core waits for the outside and nothing is scheduled: the clock stands
                // still until a request comes, and board control is served without a run.
                if (idle && timers_.empty() && starts_.empty() &&
                    chip_.nextEventAt() == UINT64_MAX) {
                    cv_.wait(lock, [this] { return quit_ || !queue_.empty() || cancelPending_; });
                    lastWall = Clock::now();
                    continue;
                }
            } else if (idle && !waiting && chip_.nextEventAt() > now + chip_.nsToCycles(kSliceNs)) {
                // Nothing will happen until the outside acts: let the wall clock catch up
                // instead of spinning, so an idle board keeps virtual time near real time.
                // The idle core would only spin, so the clock moves by the wall time waited
                // and stops short of the next event, which the core then runs into itself.
                const auto w0 = Clock::now();
                cv_.wait_for(lock, std::chrono::nanoseconds(kIdleWaitMaxNs),
                             [this] { return quit_ || !queue_.empty() || cancelPending_; });
                const auto waitedNs = std::min<uint64_t>(
                    kIdleWaitMaxNs,
                    static_cast<uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - w0)
                            .count()));
                const uint64_t target =
                    std::min(chip_.now() + chip_.nsToCycles(waitedNs), chip_.nextEventAt() - 1);
                if (target > chip_.now()) {
                    chip_.advanceTo(target);
                }
                lastWall = Clock::now();
                continue;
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
        for (const auto& t : starts_) {
            deadline = std::min(deadline, std::max(t.cycle, chip_.now() + 1));
        }
        // An idle core with nothing scheduled ends its run where it is rather than at the
        // deadline, so that no slice adds virtual time that nothing asked for (the wait above
        // follows the wall clock); a pending Run or latency needs the clock at its deadline.
        cpu_.setIdleStop(timers_.empty() && starts_.empty());
        const uint64_t before = chip_.now();
        const vcpu::RunResult r = cpu_.runUntil(deadline);
        if (r == vcpu::RunResult::Breakpoint) {
            // The core waits at the breakpoint; it is not idle, it runs on when resumed.
            debugHalted_ = true;
            idle = false;
            if (debugHaltListener_) {
                debugHaltListener_();
            }
        } else if (r != vcpu::RunResult::Stopped || chip_.now() != before) {
            // A run stopped before it began leaves the core as it was.
            idle = r != vcpu::RunResult::Deadline && r != vcpu::RunResult::Stopped;
        }
        checkIrqHold();
        completeTimers();
        startDue();
    }
}

// Bridge requests whose latency has passed act now, in the order they came.
void Board::startDue() {
    const uint64_t now = chip_.now();
    auto due = std::stable_partition(starts_.begin(), starts_.end(),
                                     [now](const Timer& t) { return t.cycle > now; });
    std::vector<Timer> started(std::make_move_iterator(due),
                               std::make_move_iterator(starts_.end()));
    starts_.erase(due, starts_.end());
    for (auto& t : started) {
        if (t.job->cancelled) {
            finish(t.job, bad());
            continue;
        }
        try {
            dispatch(t.job);
        } catch (const wire::DecodeError&) {
            finish(t.job, bad());
        }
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
        if (j->task) {
            j->task();
            finish(j, ok());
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
    std::erase_if(debugDeferred_, [this](const std::shared_ptr<Job>& j) {
        if (j->cancelled) {
            finish(j, bad());
        }
        return j->cancelled.load();
    });
    const auto dropWait = [this](const Timer& t) {
        if (!t.job->cancelled) {
            return false;
        }
        finish(t.job, bad());
        return true;
    };
    std::erase_if(timers_, dropWait);
    std::erase_if(starts_, dropWait);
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

}  // namespace vboard
