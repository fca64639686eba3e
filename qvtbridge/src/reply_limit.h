// How long the sim backend waits for the board's reply to one request: the time the request
// needs on its bus at the configured rate, plus a margin for the board's own work. The margin
// is QVTBRIDGE_REPLY_MARGIN_MS (milliseconds) when set, else kDefaultReplyMarginMs.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvtbridge {

inline constexpr uint32_t kDefaultReplyMarginMs = 3000;

// The margin from the environment; a value that is not a decimal number of milliseconds is
// reported on stderr and the default is used.
std::chrono::milliseconds replyMarginFromEnv();

// Bus time of an I2C call at rateHz: the address byte of the write and of the read, every
// data byte, 9 clocks each, plus the START/STOP conditions. Rounded up to whole milliseconds.
std::chrono::milliseconds i2cBusTime(uint32_t rateHz, uint32_t txBytes, uint32_t rxBytes);
// Bus time of a full-duplex SPI transfer of `bytes` at rateHz (8 clocks a byte).
std::chrono::milliseconds spiBusTime(uint32_t rateHz, uint32_t bytes);

}  // namespace qvtbridge
