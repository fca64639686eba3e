// I2C peripheral, slave function: address match on SLVADR0..3, one pending event at a time
// (address, received byte, byte wanted), clock stretching until SLVCTL is written.
#pragma once

#include <array>

#include "peripheral.h"

namespace chip {

class I2cMaster;

class I2c : public Peripheral {
  public:
    I2c(Ctx& ctx, unsigned index, unsigned clockBit, unsigned irq, uint32_t sdaFn, uint32_t sclFn)
        : Peripheral(ctx),
          index_(index),
          clockBit_(clockBit),
          irq_(irq),
          sdaFn_(sdaFn),
          sclFn_(sclFn) {}
    void reset() override;
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;
    void update() override;

    unsigned index() const { return index_; }
    unsigned clockBit() const { return clockBit_; }
    bool wiredTo(const I2cWiring& w) const;
    // Clocked, out of reset, slave function enabled.
    bool activeSlave() const;
    // Index (0..3) of the slave address that matches, or -1.
    int match(uint8_t addr7) const;

    // Bus events from the master engine. Each of the first three leaves SLVPENDING set; the
    // engine waits until the firmware answers through SLVCTL (reported to `waiter`).
    void addressed(int idx, I2cMaster* waiter);
    void received(uint8_t byte, I2cMaster* waiter);
    void wantByte(I2cMaster* waiter);
    // The byte the slave drives for the master (SLVDAT).
    uint8_t txByte() const { return static_cast<uint8_t>(slvDat_); }
    // Stop, another address, the master's NACK of a read byte, or a bus time-out.
    void deselect();
    bool selected() const { return sel_; }
    bool pending() const { return pending_; }

  private:
    uint32_t stat() const;

    const unsigned index_, clockBit_, irq_;
    const uint32_t sdaFn_, sclFn_;
    uint32_t cfg_ = 0, intEn_ = 0, timeout_ = 0, clkDiv_ = 0, mstCtl_ = 0, mstTime_ = 0,
             mstDat_ = 0, slvDat_ = 0, slvQual0_ = 0;
    std::array<uint32_t, 4> slvAdr_{};
    uint32_t flags_ = 0;  // write-1-to-clear status bits
    bool pending_ = false, sel_ = false;
    uint32_t state_ = 0, idx_ = 0;
    I2cMaster* waiter_ = nullptr;
};

}  // namespace chip
