// Typed results of the boot loader requests.
#pragma once

#include <cstdint>

namespace sblhost {

enum class Outcome {
    Ok,          // answered, status 0
    Status,      // answered with a non-zero status word (in Result::status)
    Timeout,     // no answer within the time-out, after every retry
    CrcError,    // answers came back corrupted (bad CRC or header), after every retry
    DeviceGone,  // the bridge or the board went away
};

const char* outcomeName(Outcome o);

template <typename T>
struct Result {
    Outcome outcome = Outcome::Ok;
    uint32_t status = 0;  // the device's status word when outcome is Status
    T value{};
    bool ok() const { return outcome == Outcome::Ok; }
};

struct Empty {};

}  // namespace sblhost
