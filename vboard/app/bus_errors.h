// Fault injection on the bridge's buses: with a given probability per SPI selection or I2C
// transaction, one bit of that transfer is flipped, in a byte the host sends or a byte it
// receives, at a position drawn uniformly over both. The draws come from a seeded generator of
// our own (not the standard distributions, whose results differ between libraries), so a seed
// gives the same faults on every machine for the same sequence of transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct BusErrorConfig {
    double rate = 0.0;  // probability per transfer, 0..1
    uint64_t seed = 1;
};

// "RATE[,SEED]": RATE a decimal number in [0, 1], SEED an unsigned 64-bit number. Throws
// std::invalid_argument with a message for the user.
BusErrorConfig parseBusErrors(const std::string& text);

class BusErrors {
  public:
    struct Flip {
        bool toDevice;  // in the bytes the host sends; else in the bytes it receives
        size_t byte;    // index into those bytes
        unsigned bit;   // 0..7: the bit of that byte flipped
    };

    explicit BusErrors(const BusErrorConfig& cfg);

    // One draw per transfer of `sent` bytes out and `received` bytes back (an SPI selection has
    // both equal). Nothing to flip when both are 0.
    std::optional<Flip> draw(size_t sent, size_t received);

    // Applies `flip` to `bytes` when it lies in them; counts the flips applied.
    void apply(const Flip& flip, std::vector<uint8_t>& bytes);

    uint64_t injected() const { return injected_; }
    bool enabled() const { return rate_ > 0.0; }

  private:
    uint64_t next();

    double rate_;
    uint64_t state_;
    uint64_t injected_ = 0;
};

}  // namespace vboard
