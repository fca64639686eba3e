// Time source of the host emulator: the calendar clock in whole seconds (the exchange time-out)
// and millisecond sleeps (IRQ polling pauses). Injected so tests run on simulated time.
#pragma once

#include <cstdint>

class HostClock {
  public:
    virtual ~HostClock() = default;
    virtual int64_t nowSeconds() = 0;
    virtual void sleepMs(unsigned ms) = 0;
};

class SystemClock final : public HostClock {
  public:
    int64_t nowSeconds() override;
    void sleepMs(unsigned ms) override;
};
