// The byte link to one boot loader: a bus port of the bridge plus the host IRQ line. Everything
// above it (requests, retries, updates) is bus-independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sblhost {

enum class Bus { Spi, I2c };

// Bridge results as the bridge library reports them: above 0 done, 0 or below failed.
inline constexpr int32_t kLinkTimeout = -32;
inline constexpr int32_t kLinkGone = -17;
inline constexpr int32_t kLinkFailed = -1;

class Link {
  public:
    virtual ~Link() = default;
    virtual Bus bus() const = 0;
    // One transfer out: the request (SPI: one selection, the bytes clocked in are dropped;
    // I2C: one write transaction).
    virtual int32_t write(const uint8_t* tx, size_t n) = 0;
    // One transfer in of `n` bytes (SPI: zeros clocked out).
    virtual int32_t read(uint8_t* rx, size_t n) = 0;
    // Samples the host IRQ line; `low` is true while the target asserts it.
    virtual int32_t irqLow(bool& low) = 0;
};

// The bridge of the virtual board at `socketPath` with the bus port opened as the host opens
// it (SPI 2 MHz, I2C 400 kHz at 0x18). Null when no board answers at the socket.
std::unique_ptr<Link> openBridgeLink(const std::string& socketPath, Bus bus);

}  // namespace sblhost
