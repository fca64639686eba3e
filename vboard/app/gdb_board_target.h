// The debugger's view of a Board: each operation runs on the board's CPU thread between two
// runs of the core, queued like a socket request.
#pragma once

#include <functional>

#include "board.h"
#include "gdb_target.h"

namespace vboard {

class BoardDebugTarget : public GdbTarget {
  public:
    // Before board.start(). `startHalted`: the core waits at the reset vector for a debugger.
    BoardDebugTarget(Board& board, bool startHalted);

    void halt() override;
    void resume() override;
    void step() override;
    void reset() override;
    void setHaltListener(std::function<void()> listener) override;
    std::vector<uint32_t> registers() override;
    void setRegister(unsigned n, uint32_t value) override;
    bool readMemory(uint32_t addr, uint32_t len, std::vector<uint8_t>& out) override;
    bool writeMemory(uint32_t addr, const std::vector<uint8_t>& data) override;
    bool flashErase(uint32_t addr, uint32_t len) override;
    bool flashWrite(uint32_t addr, const std::vector<uint8_t>& data) override;
    void setBreakpoint(uint32_t addr, bool on) override;
    void clearBreakpoints() override;
    std::string memoryMap() override;

  private:
    // Runs `fn` on the CPU thread and waits; false when the board is stopping.
    bool onCpu(std::function<void()> fn);

    Board& board_;
};

}  // namespace vboard
