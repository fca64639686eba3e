// The outside world's SPI master on one wiring (mode 0, MSB first, 8-bit frames).
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "peripheral.h"

namespace chip {

class Spi;

class SpiMaster {
  public:
    SpiMaster(Ctx& ctx, SpiWiring w) : ctx_(ctx), w_(w) {}
    const SpiWiring& wiring() const { return w_; }
    void submit(std::vector<uint8_t> tx, uint32_t bitRateHz, SpiTiming timing, SpiCompletion done);
    bool busy() const { return active_ || !queue_.empty(); }
    std::shared_ptr<SpiDevice> device;

  private:
    struct Txn {
        std::vector<uint8_t> tx;
        uint32_t bitHz;
        SpiTiming timing;
        SpiCompletion done;
    };
    void startNext();
    void frameStart(size_t k);
    void frameEnd(size_t k, uint8_t miso, Spi* slave);
    void deassert();
    uint64_t at(double ns) const;  // cycle of a time offset from the select
    Spi* slave() const;            // chip slave selected on this wiring, if any

    Ctx& ctx_;
    const SpiWiring w_;
    std::deque<Txn> queue_;
    bool active_ = false;
    Txn cur_{};
    SpiResult res_{};
    uint64_t t0_ = 0;
    uint32_t hz_ = 0;
    bool useDevice_ = false;
    bool mosiHigh_ = false;
};

}  // namespace chip
