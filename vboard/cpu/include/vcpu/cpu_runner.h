// Runs Cortex-M0+ code under Unicorn on a Machine (the board's memories, bus and interrupt
// controller). Unicorn executes the instructions; this class adds what the core needs beyond
// that: the reset sequence, exception entry and return with the stack frame, PRIMASK and
// priorities, wfi sleep, the boot ROM functions, the virtual clock per executed block, fast-
// forward over idle polling loops, and fault escalation to HardFault and lock-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vcpu/machine.h"

namespace vcpu {

struct CpuStats {
    uint64_t instructions = 0;
    uint64_t blocks = 0;
    uint64_t exceptionsTaken = 0;
    uint64_t romCalls = 0;
    uint64_t faults = 0;
    uint64_t resets = 0;
    uint64_t idleSkips = 0;          // polling loops fast-forwarded
    uint64_t fastForwardCycles = 0;  // virtual time skipped by them
};

// Why runUntil returned.
enum class RunResult {
    Deadline,    // executed up to the deadline
    Idle,        // a polling loop waited with nothing due by the deadline; the clock moved there
    Sleeping,    // wfi with nothing to wake it by the deadline
    Held,        // the machine holds the core (power cut)
    LockedUp,    // a fault the core cannot handle; only a reset revives it
    Stopped,     // requestStop()
    Breakpoint,  // execution reached a debugger breakpoint; the core waits there
};

// Registers as a debugger sees them: r0..r12, sp, lr, pc (the resume address), then these.
enum DebugRegister : unsigned {
    kDebugXpsr = 16,
    kDebugMsp,
    kDebugPsp,
    kDebugPrimask,
    kDebugControl,
    kDebugRegisterCount
};

struct CpuOptions {
    // Code may run from RAM. Off by default: Unicorn 2.0.1 then takes a slow path for every
    // store to RAM (it watches the pages for code), which halves the speed of typical firmware.
    // With it off, a jump into RAM is an invalid fetch.
    bool ramExecutable = false;
};

class CpuRunner {
  public:
    // Maps the machine's memories and peripheral ranges and installs every hook. Throws
    // std::runtime_error when Unicorn refuses.
    explicit CpuRunner(Machine& machine, const CpuOptions& options = CpuOptions{});
    ~CpuRunner();
    CpuRunner(const CpuRunner&) = delete;
    CpuRunner& operator=(const CpuRunner&) = delete;

    // Core reset: SP and PC from the vector table, thread mode, PRIMASK clear. Memories and
    // peripherals are left as they are (the caller resets the machine as it wants).
    void reset();

    // Executes until the virtual clock reaches `cycle` (or the reason given by the result).
    RunResult runUntil(uint64_t cycle);

    // Makes a running runUntil return at the next block boundary. Any thread.
    void requestStop() { stopRequested_.store(true, std::memory_order_relaxed); }

    const CpuStats& stats() const;
    bool lockedUp() const;
    bool sleeping() const;

    // Registers for tests and the trace: r0..r15 (15 = the address execution resumes at).
    uint32_t reg(unsigned n) const;
    uint32_t primask() const;
    uint32_t ipsr() const;

    // Flash bytes in [begin, end) were changed from outside the core (a loader): translated
    // code of that range is dropped.
    void codeChanged(uint32_t begin, uint32_t end);

    // Fast-forward over idle polling loops (on by default).
    void setIdleSkipping(bool on);
    // A polling loop or wfi with no event scheduled at all ends runUntil at once, the clock
    // left where it is (Idle or Sleeping), instead of moving it to the deadline. Off by default.
    void setIdleStop(bool on);

    // Debugger access. Breakpoints stop runUntil with RunResult::Breakpoint before the
    // instruction at the address runs; a run that starts on one steps over it first.
    void setBreakpoint(uint32_t addr, bool on);
    void clearBreakpoints();
    // Executes one instruction, or enters a pending interrupt that may preempt (the core then
    // stands at the handler's first instruction); the clock advances by its cost.
    void step();
    uint32_t debugRegister(unsigned n) const;
    void setDebugRegister(unsigned n, uint32_t value);
    // Memory as the core sees it (peripheral reads reach the model); false where nothing is
    // mapped. Writes reach RAM only.
    bool readMemory(uint32_t addr, uint8_t* out, uint32_t len);
    bool writeRam(uint32_t addr, const uint8_t* data, uint32_t len);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace vcpu
