// GPIO ports 0 and 1: direction, output latches, masked access.
#pragma once

#include <array>

#include "peripheral.h"

namespace chip {

class Gpio : public Peripheral {
  public:
    using Peripheral::Peripheral;
    void reset() override;  // both ports
    void resetPort(unsigned port);
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    uint32_t dir(unsigned port) const { return dir_[port]; }
    uint32_t latch(unsigned port) const { return latch_[port]; }

  private:
    // Port addressed by an access at `off`, or -1 for offsets outside the port registers.
    static int portOf(uint32_t off);
    bool portClocked(unsigned port, uint32_t off);

    std::array<uint32_t, 2> dir_{}, mask_{}, latch_{};
};

}  // namespace chip
