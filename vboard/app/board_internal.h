// What board.cpp and board_requests.cpp share inside the board: the queued request, the reply
// helpers and the bridge's IRQ pin.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "board.h"
#include "chip/chip.h"
#include "vboard/socket_server.h"
#include "vboard/wire.h"

namespace vboard {

struct Board::Job {
    uint8_t op;
    std::vector<uint8_t> payload;
    std::promise<Reply> reply;
    bool answered = false;
    std::atomic<bool> cancelled{false};        // the client left; set by its connection thread
    std::optional<chip::SpiWiring> spiWiring;  // an SPI transfer handed to the model
    std::optional<chip::I2cWiring> i2cWiring;  // an I2C transfer handed to the model
    uint64_t busTicket = 0;                    // the model's ticket of that transfer
    std::function<void()> task;                // debugger work done on the CPU thread
};

namespace board_detail {

inline constexpr chip::PortPin kBridgeIrqPort = 1;  // bridge GPIO port 1 pin 2: the host IRQ line
inline constexpr unsigned kBridgeIrqPin = 2;

inline Reply ok(std::vector<uint8_t> payload = {}) {
    return {static_cast<uint8_t>(wire::Status::Ok), std::move(payload)};
}
inline Reply bad() {
    return {static_cast<uint8_t>(wire::Status::BadRequest), {}};
}

inline bool validPin(unsigned p) {
    return p < chip::kPinCount;
}

}  // namespace board_detail

}  // namespace vboard
