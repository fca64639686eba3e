// The outside world's SPI master on one wiring (mode 0, MSB first, 8-bit frames).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "peripheral.h"
#include "scheduler.h"

namespace chip {

class Spi;

class SpiMaster {
  public:
    SpiMaster(Ctx& ctx, SpiWiring w) : ctx_(ctx), w_(w) {}
    const SpiWiring& wiring() const { return w_; }
    // Returns the transfer's ticket for cancel().
    uint64_t submit(std::vector<uint8_t> tx, uint32_t bitRateHz, SpiTiming timing,
                    SpiCompletion done);
    // A queued transfer is dropped; the one in progress is cut short (SSEL released now).
    // Its completion is not called. False when the ticket is not queued or in progress.
    bool cancel(uint64_t ticket);
    bool busy() const { return active_ || !queue_.empty(); }
    std::shared_ptr<SpiDevice> device;

  private:
    struct Txn {
        uint64_t ticket;
        std::vector<uint8_t> tx;
        uint32_t bitHz;
        SpiTiming timing;
        SpiCompletion done;
    };
    void startNext();
    void frameStart(size_t k);
    void halfBit();
    void frameEnd(size_t k);
    void driveMosi(bool high);
    void driveMiso(bool high);
    void releaseMiso();
    double frameStartNs(size_t k) const;  // from the select
    double frameEndNs(size_t k) const;
    double bitNs() const;
    void deassert();
    void releaseLines();
    void schedule(uint64_t cycle, std::function<void()> fn);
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
    uint64_t nextTicket_ = 1;
    Scheduler::Id pending_{};  // the current transfer's next event
    // The frame in flight, from its start to its end: the byte for MISO and the slave that
    // started it. Kept here rather than in the end event, whose state then fits the event
    // without an allocation per frame.
    uint8_t frameMiso_ = 0xFF;
    Spi* frameSlave_ = nullptr;
    // While a pin-interrupt channel watches SCK or MOSI, a frame drives both lines half a bit
    // at a time (`half_` of 16), so every edge happens at its own cycle. Otherwise the frame
    // is two events and its edges reach the channels at its end.
    // Chip::setBitLevelPins does the same for every frame, and draws MISO too (misoBits_).
    bool bitEdges_ = false;
    bool misoBits_ = false;
    size_t frame_ = 0;
    unsigned half_ = 0;
};

}  // namespace chip
