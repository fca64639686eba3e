// SPI peripheral in slave mode: select detection on its SSEL pins, one 8-bit frame at a time
// from the master engine, receive overrun and transmit underrun as on silicon.
#pragma once

#include "peripheral.h"

namespace chip {

struct SpiPins {
    uint32_t sck, mosi, miso, ssel0, ssel1;  // movable function indices
};

class Spi : public Peripheral {
  public:
    Spi(Ctx& ctx, unsigned index, unsigned clockBit, unsigned irq, SpiPins fn)
        : Peripheral(ctx), index_(index), clockBit_(clockBit), irq_(irq), fn_(fn) {}
    void reset() override;
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;
    void update() override;

    unsigned clockBit() const { return clockBit_; }
    unsigned index() const { return index_; }
    // Clocked, out of reset, enabled, slave mode.
    bool activeSlave() const;
    // True when this slave's SCK and one of its SSEL functions sit on the wiring's pins.
    bool wiredTo(const SpiWiring& w) const;
    bool misoOn(PortPin pin) const;
    bool mosiOn(PortPin pin) const;
    PortPin mosiPin() const;
    bool selected() const { return asserted_ != 0; }
    // Re-reads the SSEL pins (called on every pin change).
    void pinsChanged();
    // A frame starts: the byte the slave shifts out on MISO.
    uint8_t frameStart();
    // A frame completed with `mosi` shifted in.
    void frameEnd(uint8_t mosi);

  private:
    uint32_t stat() const;
    uint32_t sselBits() const;  // RXDAT bits 19:16 for the current select state
    void flush();

    const unsigned index_, clockBit_, irq_;
    const SpiPins fn_;
    uint32_t cfg_ = 0, dly_ = 0, intEn_ = 0, txCtrl_ = 0, div_ = 0;
    uint32_t flags_ = 0;  // RXOV, TXUR, SSA, SSD, EOT
    uint32_t rxDat_ = 0, txDat_ = 0;
    bool rxRdy_ = false, txRdy_ = true;
    uint8_t shift_ = 0;
    unsigned asserted_ = 0;  // bit n: SSELn asserted
    bool sot_ = false;       // next received frame is the first of the selection
    bool warned_ = false;    // configuration mismatch reported for this selection
};

}  // namespace chip
