/*
 * Works out the two parts of a reply limit: bus time from clock counts and rate, and the margin
 * from the environment. The sums use 64 bits, so large transfers do not overflow.
 */
#include "reply_limit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qvtbridge {
namespace {

constexpr uint64_t kI2cClocksPerByte = 9;  // 8 data bits and the acknowledge
constexpr uint64_t kI2cFrameClocks = 4;    // START, repeated START or STOP, STOP
constexpr uint64_t kSpiClocksPerByte = 8;
constexpr uint64_t kMarginMaxMs = 24ull * 3600 * 1000;  // keeps deadlines far from overflow

std::chrono::milliseconds clocksAt(uint64_t clocks, uint32_t rateHz) {
    if (rateHz == 0) {
        return std::chrono::milliseconds(0);  // the ports refuse rate 0 before any transfer
    }
    // Adding rateHz - 1 rounds up: 94 clocks at 400000 Hz take 0.235 ms and give 1 ms, not 0.
    return std::chrono::milliseconds((clocks * 1000 + rateHz - 1) / rateHz);
}

}  // namespace

std::chrono::milliseconds replyMarginFromEnv() {
    const char* env = std::getenv("QVTBRIDGE_REPLY_MARGIN_MS");
    if (env == nullptr || *env == '\0') {
        return std::chrono::milliseconds(kDefaultReplyMarginMs);
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(env, &end, 10);
    // strtoull accepts a minus sign and wraps the value, so the sign is tested separately.
    // Trailing text such as "500ms" leaves *end non-zero and is refused too.
    if (errno != 0 || *end != '\0' || *env == '-' || v > kMarginMaxMs) {
        std::fprintf(stderr,
                     "qvtbridge: QVTBRIDGE_REPLY_MARGIN_MS=%s is not a number of milliseconds "
                     "(0 to %llu); using %u\n",
                     env, static_cast<unsigned long long>(kMarginMaxMs), kDefaultReplyMarginMs);
        return std::chrono::milliseconds(kDefaultReplyMarginMs);
    }
    return std::chrono::milliseconds(v);
}

std::chrono::milliseconds i2cBusTime(uint32_t rateHz, uint32_t txBytes, uint32_t rxBytes) {
    // Writing 2 bytes and reading 6 counts as 10 bytes, or 94 clocks with the frame conditions.
    const uint64_t bytes = uint64_t{txBytes} + rxBytes + 2;  // two address bytes
    return clocksAt(bytes * kI2cClocksPerByte + kI2cFrameClocks, rateHz);
}

std::chrono::milliseconds spiBusTime(uint32_t rateHz, uint32_t bytes) {
    return clocksAt(uint64_t{bytes} * kSpiClocksPerByte, rateHz);
}

}  // namespace qvtbridge
