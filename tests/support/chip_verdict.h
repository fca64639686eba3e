// The fault verdict over a host-build chip model (no CPU emulation there: only the model's own
// counters), and the rule that tells a request-write selection from a response read when a
// helper does not know which one it ran.
#pragma once

#include <string>
#include <string_view>

#include "chip/chip.h"
#include "fault_verdict.h"

namespace qvt_test {

inline CounterMap chipCounters(const chip::Counters& c) {
    return {
        {"guestErrors", c.guestErrors},       {"spi0Overruns", c.spiOverruns[0]},
        {"spi0Underruns", c.spiUnderruns[0]}, {"spi1Overruns", c.spiOverruns[1]},
        {"spi1Underruns", c.spiUnderruns[1]},
    };
}

// A selection in which the slave loaded nothing beyond the byte armed before it began is the
// host writing a request: its underruns are expected. A selection in which the slave went on
// loading bytes and then missed a frame is a response read that underran; its underruns stay
// counted as faults.
inline void noteSelection(FaultVerdict& v, const chip::SpiResult& r) {
    if (r.underruns != 0 && r.underruns + 1 >= r.rx.size()) {
        v.expectUnderruns(r.underruns);
    }
}

inline void checkChip(const FaultVerdict& v, const chip::Chip& c, std::string_view where) {
    // The model's own account of the latest guest errors, a few of them.
    constexpr size_t kShown = 8;
    const auto& errors = c.guestErrorLog();
    std::string log;
    for (size_t i = errors.size() > kShown ? errors.size() - kShown : 0; i < errors.size(); ++i) {
        log += "\n  guest error: " + errors[i];
    }
    v.check(chipCounters(c.counters()), where, log);
}

}  // namespace qvt_test
