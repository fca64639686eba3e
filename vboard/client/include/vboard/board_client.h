// Client of the virtual board's socket for tests and tools: every request of the protocol as
// a typed call. Not thread-safe; use one client per thread (the board accepts many).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/wire.h"

namespace vboard {

// The board answered with a status other than Ok where the call needs Ok, or went away.
class BoardError : public std::runtime_error {
  public:
    BoardError(const std::string& what, wire::Status status)
        : std::runtime_error(what), status(status) {}
    wire::Status status;
};

struct BoardStatus {
    bool powerLost;
    bool lockedUp;
    bool sleeping;
    uint64_t cycle;
    uint32_t cpuHz;
};

struct PinEvent {
    uint64_t cycle;
    uint8_t pin;
    bool level;
};

struct I2cReply {
    wire::Status status;
    std::vector<uint8_t> rx;
    uint16_t nackAt = 0;
};

enum class PinDrive : uint8_t { None = 0, Low = 1, High = 2, PullUp = 3 };

class BoardClient {
  public:
    // Connects to the board's socket; throws BoardError when nobody listens there.
    explicit BoardClient(const std::string& socketPath);
    ~BoardClient();
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;

    // One raw request; the reply's status and payload. Throws BoardError when the board is gone.
    wire::Status call(wire::Op op, const std::vector<uint8_t>& payload,
                      std::vector<uint8_t>& reply);

    std::string version();
    std::vector<uint8_t> spi(const std::vector<uint8_t>& tx, uint32_t rateHz = 0);
    I2cReply i2c(uint8_t addr7, const std::vector<uint8_t>& tx, uint16_t rxLen,
                 uint16_t options = 1, uint32_t rateHz = 0);
    uint32_t gpioRead(uint8_t port);
    void gpioOutDir(uint8_t port, uint32_t mask);
    void gpioInDir(uint8_t port, uint32_t mask);
    void gpioSet(uint8_t port, uint8_t pin);
    void gpioClear(uint8_t port, uint8_t pin);
    void gpioToggle(uint8_t port, uint8_t pin);
    void systemReset();
    void powerOnReset();
    void powerCutAfterFlashOps(uint32_t n);
    void powerCutDuringFlashOp(uint32_t n, uint32_t bytesDone);
    void clearPowerFault();
    void powerOn();
    BoardStatus status();
    void holdPin(uint8_t portPin, PinDrive drive);
    // Every change at or after `sinceCycle`, however many replies that takes.
    std::vector<PinEvent> pinRecord(uint8_t portPin = 0xFF, uint64_t sinceCycle = 0);
    std::map<std::string, uint64_t> counters();
    void flashWrite(uint32_t offset, const std::vector<uint8_t>& data);
    std::vector<uint8_t> flashRead(uint32_t offset, uint32_t length);
    // Lets `cycles` of virtual time pass; returns the clock afterwards.
    uint64_t run(uint64_t cycles);
    void stop();

  private:
    std::vector<uint8_t> callOk(wire::Op op, const std::vector<uint8_t>& payload);
    int fd_ = -1;
};

}  // namespace vboard
