/*
 * Carries debugger operations from the calling thread to the board's CPU thread: each one is
 * wrapped in a closure, queued as a job, and waited for. Because the caller blocks until the job
 * is done, closures may capture its locals by reference. debugHalted_ and debugDeferred_ link the
 * halves: while the flag is set, debugHold() parks bus transfers, and resume() clears the flag and
 * puts them back in the queue. An operation called from the CPU thread itself would wait for a job
 * that only this thread can run.
 */
#include "gdb_board_target.h"

#include <cstdio>
#include <utility>

#include "board_internal.h"
#include "vboard/wire.h"

namespace vboard {

// ---- Board: halted-core bookkeeping (CPU thread) ------------------------------------------

// Bus transfers need the core (its firmware answers them): while it is halted they wait,
// before their latency, until it runs again. The rest of the requests are answered.
bool Board::debugHold(const std::shared_ptr<Job>& job) {
    const auto op = static_cast<wire::Op>(job->op);
    if (!debugHalted_ || (op != wire::Op::SpiXfer && op != wire::Op::I2cXfer)) {
        return false;
    }
    // The job's reply stays open while it is parked here; resume() queues it again.
    debugDeferred_.push_back(job);
    return true;
}

// ---- BoardDebugTarget -----------------------------------------------------------------------

BoardDebugTarget::BoardDebugTarget(Board& board, bool startHalted) : board_(board) {
    // Set directly, without a job: this runs before board.start(), so no CPU thread is reading the
    // flag yet.
    board_.debugHalted_ = startHalted;
}

// The job's reply doubles as the completion signal. When the board is stopping, `fn` is not run at
// all, so callers that return data set a default result beforehand.
bool BoardDebugTarget::onCpu(std::function<void()> fn) {
    auto job = std::make_shared<Board::Job>();
    job->task = std::move(fn);
    auto done = job->reply.get_future();
    {
        std::lock_guard<std::mutex> lock(board_.mu_);
        // Tested under the same lock as the push, so no job is added here once quit_ is set.
        if (board_.quit_) {
            return false;
        }
        board_.queue_.push_back(job);
    }
    // The CPU thread may be asleep on the condition variable or busy running the core; the
    // notification covers the first case and the stop request the second.
    board_.cv_.notify_all();
    board_.cpu_.requestStop();
    return done.get().status == static_cast<uint8_t>(wire::Status::Ok);
}

void BoardDebugTarget::halt() {
    onCpu([this] { board_.debugHalted_ = true; });
}

void BoardDebugTarget::resume() {
    onCpu([this] {
        // Resuming a running core changes nothing, so a caller need not know the state; the server
        // relies on this when a session ends.
        if (!board_.debugHalted_) {
            return;
        }
        board_.debugHalted_ = false;
        board_.coreTouched_ = true;  // it runs before the board may take it as waiting
        // The transfers that waited go first, in their order.
        std::lock_guard<std::mutex> lock(board_.mu_);
        // Parked transfers A and B with C already queued give A, B, C. Other threads push to
        // queue_, hence the lock; since it is taken inside a job, jobs must run without mu_ held.
        board_.queue_.insert(board_.queue_.begin(), board_.debugDeferred_.begin(),
                             board_.debugDeferred_.end());
        board_.debugDeferred_.clear();
    });
}

// debugHalted_ is left alone, so a halted core is still halted afterwards. The calls after the
// step let interrupt holds, timers and due work catch up with the time it took.
void BoardDebugTarget::step() {
    onCpu([this] {
        board_.cpu_.step();
        board_.checkIrqHold();
        board_.completeTimers();
        board_.startDue();
    });
}

// Leaves the core halted, and bus transfers parked earlier stay parked until resume().
void BoardDebugTarget::reset() {
    onCpu([this] {
        board_.debugHalted_ = true;
        board_.chip_.systemReset();
        board_.cpu_.reset();
        board_.applyIrqHold();
        board_.trace("system reset (debugger)");
    });
}

void BoardDebugTarget::setHaltListener(std::function<void()> listener) {
    onCpu([this, l = std::move(listener)] { board_.debugHaltListener_ = l; });
}

// Entry i is debug register i. If the board is stopping, the values are all zero.
std::vector<uint32_t> BoardDebugTarget::registers() {
    std::vector<uint32_t> regs(vcpu::kDebugRegisterCount);
    onCpu([&] {
        for (unsigned i = 0; i < regs.size(); ++i) {
            regs[i] = board_.cpu_.debugRegister(i);
        }
    });
    return regs;
}

void BoardDebugTarget::setRegister(unsigned n, uint32_t value) {
    onCpu([&] { board_.cpu_.setDebugRegister(n, value); });
}

// `out` gets its full length before the job runs, because the read writes through a raw pointer.
// On false its contents mean nothing.
bool BoardDebugTarget::readMemory(uint32_t addr, uint32_t len, std::vector<uint8_t>& out) {
    bool ok = false;
    out.assign(len, 0);
    onCpu([&] { ok = board_.cpu_.readMemory(addr, out.data(), len); });
    return ok;
}

bool BoardDebugTarget::writeMemory(uint32_t addr, const std::vector<uint8_t>& data) {
    bool ok = false;
    onCpu(
        [&] { ok = board_.cpu_.writeRam(addr, data.data(), static_cast<uint32_t>(data.size())); });
    return ok;
}

namespace {
// Comparing with the space left avoids a sum that could overflow, and the first test keeps the
// subtraction from wrapping. Length 0 at the very end of flash passes.
bool inFlash(uint32_t addr, size_t len) {
    return addr <= chip::kFlashSize && len <= chip::kFlashSize - addr;
}
}  // namespace

// Erased flash reads as 0xFF, so erasing means loading that many 0xFF bytes. The result tells
// whether the range lies in flash.
bool BoardDebugTarget::flashErase(uint32_t addr, uint32_t len) {
    if (!inFlash(addr, len)) {
        return false;
    }
    onCpu([&] {
        board_.loadFlash(std::vector<uint8_t>(len, 0xFF), addr);
        board_.trace("flash erased by the debugger at " + std::to_string(addr) + ", " +
                     std::to_string(len) + " bytes");
    });
    return true;
}

bool BoardDebugTarget::flashWrite(uint32_t addr, const std::vector<uint8_t>& data) {
    if (!inFlash(addr, data.size())) {
        return false;
    }
    onCpu([&] { board_.loadFlash(data, addr); });
    return true;
}

void BoardDebugTarget::setBreakpoint(uint32_t addr, bool on) {
    onCpu([&] { board_.cpu_.setBreakpoint(addr, on); });
}

void BoardDebugTarget::clearBreakpoints() {
    onCpu([&] { board_.cpu_.clearBreakpoints(); });
}

// GDB programs regions of type "flash" with its flash commands and, by default, refuses addresses
// that the map does not list, which is why the peripherals appear too, as "ram".
std::string BoardDebugTarget::memoryMap() {
    std::string map =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
    // snprintf cuts off what does not fit, so a longer entry needs a larger buffer.
    char line[160];
    std::snprintf(line, sizeof line,
                  "<memory type=\"flash\" start=\"0x0\" length=\"0x%x\">"
                  "<property name=\"blocksize\">0x400</property></memory>\n",
                  static_cast<unsigned>(chip::kFlashSize));
    map += line;
    std::vector<chip::MemRegion> regions;
    onCpu([&] { regions = board_.chip_.memoryRegions(); });
    for (const auto& r : regions) {
        if (r.base == 0) {
            continue;  // the flash, above
        }
        std::snprintf(line, sizeof line, "<memory type=\"%s\" start=\"0x%x\" length=\"0x%zx\"/>\n",
                      r.writable ? "ram" : "rom", static_cast<unsigned>(r.base), r.bytes.size());
        map += line;
    }
    // Peripherals: APB, the CRC engine, GPIO and the system control space.
    map +=
        "<memory type=\"ram\" start=\"0x40000000\" length=\"0x80000\"/>\n"
        "<memory type=\"ram\" start=\"0x50000000\" length=\"0x1000\"/>\n"
        "<memory type=\"ram\" start=\"0xa0000000\" length=\"0x10000\"/>\n"
        "<memory type=\"ram\" start=\"0xe000e000\" length=\"0x1000\"/>\n"
        "</memory-map>\n";
    return map;
}

}  // namespace vboard
