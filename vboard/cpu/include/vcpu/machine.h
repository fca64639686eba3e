// What the CPU runner needs from the rest of the board: memories to map, the peripheral bus,
// the virtual clock, the interrupt controller's state and the boot ROM.
//
// The board implements it over the chip model; the runner's tests implement it with a small fake.
// Every function is called from the CPU thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vcpu {

// A memory the emulator maps directly onto a host buffer. Base and size are multiples of 1 KB.
struct MemoryRegion {
    uint32_t base;
    uint32_t size;
    uint8_t* host;
    bool writable;  // RAM: compared by the idle detector, written by exception entry
    bool rom;       // holds boot ROM functions (Machine::isRomEntry is asked for its blocks)
};

// A range whose accesses go to Machine::busRead/busWrite.
struct MmioRange {
    uint32_t base;
    uint32_t size;
};

// An exception the interrupt controller wants taken: its number (16 + IRQ for interrupts,
// 15 SysTick, 14 PendSV, 11 SVCall) and its priority (0..255, lower is more urgent).
struct PendingException {
    int number;
    int priority;
};

enum class FaultKind { InvalidFetch, InvalidRead, InvalidWrite, UndefinedInstruction, LockUp };

const char* faultName(FaultKind kind);

class Machine {
  public:
    virtual ~Machine() = default;

    virtual std::vector<MemoryRegion> memories() = 0;
    virtual std::vector<MmioRange> mmioRanges() = 0;
    virtual uint32_t busRead(uint32_t addr, unsigned sizeBytes) = 0;
    virtual void busWrite(uint32_t addr, unsigned sizeBytes, uint32_t value) = 0;

    // Virtual clock in CPU cycles. advanceTo runs every event due up to `cycle`; it is called
    // once per translated block, so it must be cheap when nothing is due.
    virtual uint64_t now() const = 0;
    virtual void advanceTo(uint64_t cycle) = 0;
    // Time of the next scheduled event, UINT64_MAX when none.
    virtual uint64_t nextEventAt() const = 0;

    // Highest-priority exception that is enabled and pending, if any (active ones excluded).
    virtual std::optional<PendingException> pendingException() = 0;
    // The runner took the exception (clear its pending state) / returned from it.
    virtual void exceptionEntered(int number) = 0;
    virtual void exceptionReturned(int number) = 0;
    // Configured priority of a system exception the core raises itself (SVCall 11).
    virtual int exceptionPriority(int number) = 0;
    virtual uint32_t vectorTableAddress() = 0;

    // A system reset request of the firmware (AIRCR) since the last call.
    virtual bool takeResetRequest() = 0;
    // System reset of everything but the core and RAM (the runner resets the core itself).
    virtual void resetPeripherals() = 0;

    // Boot ROM: `addr` (without the Thumb bit) is a ROM function; romCall performs it with the
    // argument registers and returns the value for r0, if the function has one.
    virtual bool isRomEntry(uint32_t addr) = 0;
    virtual std::optional<uint32_t> romCall(uint32_t addr, uint32_t r0, uint32_t r1) = 0;
    // Flash bytes changed since the last call (ROM programming): [begin, end).
    virtual bool takeCodeChange(uint32_t& begin, uint32_t& end) = 0;

    // The core may not run (power cut): the runner only lets the clock pass.
    virtual bool cpuHeld() = 0;

    // A CPU fault, for the trace and the counters.
    virtual void cpuFault(FaultKind kind, uint32_t pc, uint32_t addr) = 0;
};

}  // namespace vcpu
