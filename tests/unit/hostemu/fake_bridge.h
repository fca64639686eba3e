// A scripted stand-in for the bridge library, linked into the host-emulator tests in place of
// the real backend. It implements the qvtbridge.h functions and plays the target behind them:
// the test lists the requests it expects, in order, with the reply each one gets, and the fake
// answers like the boot loader or the sensor hub would: after an accepted request it drives the
// IRQ line low, serves the reply to the next read(s) and releases the line when the read begins.
// Every call is logged. problems() lists requests that differed from the script, unexpected
// transfers, bad handles and script steps that never happened (the final check).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qvtbridge.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

struct Step {
    enum class Kind {
        Exchange,  // the host writes `request`; the target answers with `reply`
        Announce,  // the target drives the line low by itself and serves `reply` to reads
    };
    Kind kind = Kind::Exchange;
    Bytes request;
    std::vector<Bytes> reply;  // one chunk per read transfer; none: no response, line stays high
    int irqDelayReads = 0;     // GPIO reads that still show the line high before it falls
    int32_t writeResult = 0;   // result of the request transfer; 0: the byte count
    int32_t readResult = 0;    // result of each reply read; 0: the byte count
    Bytes rxDuringWrite;       // SPI: bytes the host receives while it writes the request
    std::string label;
};

// A request answered with one reply read (boot loader, or sensor hub on I2C).
Step exchange(Bytes request, Bytes reply, std::string label = {});
// A request that gets no response (the line never falls).
Step unanswered(Bytes request, std::string label = {});
// A sensor-hub command over SPI: the reply header announcing the payload, then the payload.
Step spiHubExchange(Bytes request, Bytes payload, std::string label = {});
// The target announces data on its own; the chunks are served to the host's reads.
Step announce(std::vector<Bytes> chunks = {}, std::string label = {});

struct Call {
    explicit Call(std::string name = {}) : fn(std::move(name)) {}
    std::string fn;
    Bytes tx;  // bytes written (SPI: the whole transmit buffer of the transfer)
    uint16_t txLength = 0;
    uint16_t rxLength = 0;
    uint16_t options = 0;
    uint16_t address = 0;
    uint8_t port = 0;
    uint8_t pin = 0;     // GPIO_ReadPort: 1 for a scripted reading
    uint32_t mask = 0;   // GPIO_ReadPort: number of equal model readings this entry stands for
    uint32_t value = 0;  // GPIO_ReadPort: value returned; configs: first word
    uint32_t extra = 0;  // configs: second word
    int32_t result = 0;
};

inline constexpr uint32_t GPIO_LINE_HIGH = 0xFFFFFFFFu;
inline constexpr uint32_t GPIO_LINE_LOW = 0xFFFFFFFBu;  // only bit 2 differs

class FakeBridge {
  public:
    static FakeBridge& instance();

    void reset();

    // Bridge configuration.
    void setNumPorts(int32_t n);
    void setOpenNull(bool deviceNull);
    void setPortOpenFails(bool i2cFails, bool spiFails);
    void setVersion(std::string version);
    // Plain reads (options 0, nothing written) of these addresses answer value with result 1;
    // other addresses fail with `missingResult`.
    void setI2cDevice(uint16_t address, uint8_t value);
    void setI2cMissingResult(int32_t result);

    // Nonzero: every transfer fails with this result and the script is not touched (a bridge
    // that is gone).
    void setTransferFailure(int32_t result);
    // Nonzero: the GPIO calls other than port reads (direction, set, clear, toggle) fail with
    // this result.
    void setGpioCallFailure(int32_t result);

    void expect(Step step);
    void expect(std::vector<Step> steps);
    // GPIO_ReadPort results {result, value} used ahead of the target model.
    void scriptGpio(std::vector<std::pair<int32_t, uint32_t>> reads);

    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& fn) const;
    void clearCalls();
    // Problems so far plus the steps not yet played.
    std::vector<std::string> problems() const;
    // Requests written to the target, in order.
    std::vector<Bytes> requests() const;
    bool waitUntilPlayed(std::chrono::milliseconds timeout) const;

    // Entry points of the C functions.
    QVTBRIDGE_HANDLE device();
    QVTBRIDGE_PORT i2cPort();
    QVTBRIDGE_PORT spiPort();
    int32_t onGetNumPorts(uint16_t vid, uint16_t pid);
    QVTBRIDGE_HANDLE onOpen(uint32_t index);
    const char* onGetVersion(QVTBRIDGE_HANDLE dev);
    void onClose(QVTBRIDGE_HANDLE dev);
    QVTBRIDGE_PORT onI2cOpen(QVTBRIDGE_HANDLE dev, const BridgeI2cConfig* c, uint32_t index);
    QVTBRIDGE_PORT onSpiOpen(QVTBRIDGE_HANDLE dev, const BridgeSpiConfig* c, uint32_t index);
    int32_t onI2cXfer(QVTBRIDGE_PORT port, BridgeI2cXfer* xfer);
    int32_t onSpiXfer(QVTBRIDGE_PORT port, BridgeSpiXfer* xfer);
    void onPortCall(const char* fn, QVTBRIDGE_PORT port);
    int32_t onGpioRead(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t* value);
    int32_t onGpioCall(const char* fn, QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin,
                       uint32_t mask);

  private:
    FakeBridge() = default;
    struct Impl;
    Impl& impl() const;
};

}  // namespace fake
