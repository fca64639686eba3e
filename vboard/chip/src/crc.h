// CRC engine: a bit-serial, MSB-first shift register with the MODE processing bits.
#pragma once

#include "peripheral.h"

namespace chip {

class Crc : public Peripheral {
  public:
    using Peripheral::Peripheral;
    void reset() override;
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // The engine itself, usable without the bus (tests compare it with reference CRCs).
    static uint32_t feed(uint32_t mode, uint32_t crc, uint32_t data, unsigned bits);
    static uint32_t sum(uint32_t mode, uint32_t crc);
    static unsigned width(uint32_t mode);

  private:
    uint32_t mode_ = 0, seed_ = 0, crc_ = 0;
};

}  // namespace chip
