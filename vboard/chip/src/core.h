// Core peripherals in the system control space: NVIC, SCB (ICSR, VTOR, AIRCR, SHPR) and
// SysTick counting on the virtual clock. Also the exception bookkeeping of the CPU driver.
#pragma once

#include <array>
#include <vector>

#include "peripheral.h"
#include "scheduler.h"

namespace chip {

class Core : public Peripheral {
  public:
    static constexpr uint32_t kCpuId = 0x410CC601;  // Cortex-M0+ r0p1
    static constexpr int kThreadPriority = 4;       // below the four implemented levels

    using Peripheral::Peripheral;
    void reset() override;
    uint32_t read(uint32_t off, unsigned size) override;  // off from 0xE000E000
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // Level of interrupt line `irq` as driven by a peripheral.
    void setLine(unsigned irq, bool level);
    uint32_t pendingException() const;
    void acknowledge(uint32_t exc);
    void complete(uint32_t exc);
    int priority(uint32_t exc) const;
    bool enabled(unsigned irq) const { return (enabled_ >> irq) & 1u; }
    bool pending(unsigned irq) const { return (pending_ >> irq) & 1u; }
    uint32_t vtor() const { return vtor_; }
    bool primask = false;
    bool resetRequested = false;

  private:
    int executionPriority() const;
    uint32_t computePending() const;
    // Every change of what decides the pending exception goes through here: the answer is
    // cached, as the host hardware layer asks for it after every bus access.
    void changed() { pendingValid_ = false; }
    void repend();
    uint32_t systickVal() const;
    void systickRestart(uint32_t fromVal);
    void systickSchedule();
    void systickZero();
    uint32_t icsr() const;

    uint32_t enabled_ = 0, pending_ = 0, lines_ = 0, activeIrqs_ = 0;
    std::array<uint8_t, 32> ipr_{};
    uint32_t vtor_ = 0, scr_ = 0, shpr2_ = 0, shpr3_ = 0;
    bool pendSv_ = false, pendSt_ = false;
    std::vector<uint32_t> active_;  // active exceptions, innermost last
    // SysTick: the counter held `base_` at cycle `baseAt_` and counts down once per cycle.
    uint32_t stCtrl_ = 0, stLoad_ = 0, stBase_ = 0;
    uint64_t stBaseAt_ = 0;
    bool stCountFlag_ = false;
    bool stEventValid_ = false;
    Scheduler::Id stEvent_{};
    mutable uint32_t pendingCache_ = 0;
    mutable bool pendingValid_ = false;
};

}  // namespace chip
