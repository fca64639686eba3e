// What the debugger stub needs from the emulated core. All calls block until done; any thread
// but the CPU thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vboard {

class GdbTarget {
  public:
    virtual ~GdbTarget() = default;

    // Stops the core at the next instruction boundary (no-op when it is halted).
    virtual void halt() = 0;
    // Lets the core run until a breakpoint or halt(); the listener is told of a breakpoint.
    virtual void resume() = 0;
    // One instruction; the core stays halted.
    virtual void step() = 0;
    // System reset; the core stays halted at the reset vector.
    virtual void reset() = 0;
    // Called on the board's CPU thread when the core stops by itself (a breakpoint).
    virtual void setHaltListener(std::function<void()> listener) = 0;

    // r0..r12, sp, lr, pc, xpsr, msp, psp, primask, control.
    virtual std::vector<uint32_t> registers() = 0;
    virtual void setRegister(unsigned n, uint32_t value) = 0;
    virtual bool readMemory(uint32_t addr, uint32_t len, std::vector<uint8_t>& out) = 0;
    virtual bool writeMemory(uint32_t addr, const std::vector<uint8_t>& data) = 0;
    // Flash as a loader sees it: erase to 0xFF, then program.
    virtual bool flashErase(uint32_t addr, uint32_t len) = 0;
    virtual bool flashWrite(uint32_t addr, const std::vector<uint8_t>& data) = 0;
    virtual void setBreakpoint(uint32_t addr, bool on) = 0;
    virtual void clearBreakpoints() = 0;

    // The memory-map document (flash with its erase size, RAM, ROM, peripherals).
    virtual std::string memoryMap() = 0;
};

}  // namespace vboard
