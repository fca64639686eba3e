// End-of-test verdict of the chip model: a run of firmware that touched a block without its
// clock, faulted, locked up or lost SPI frames fails its test, even when every byte the test
// looked at came out right. A test that provokes one of these on purpose names it with allow().
//
// SPI underruns of request-write selections are expected (the slave has nothing to send while
// the host writes), so the fixtures count those apart with expectUnderruns(); only the rest,
// underruns while a response is read, fail the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qvt_test {

using CounterMap = std::map<std::string, uint64_t, std::less<>>;

class FaultVerdict {
  public:
    // Counters that mark a firmware fault (the names of the board's Counters request).
    static constexpr std::string_view kFaultCounters[] = {
        "guestErrors", "cpuFaults", "lockedUp", "spi0Overruns", "spi1Overruns",
    };
    static constexpr std::string_view kUnderrunCounters[] = {"spi0Underruns", "spi1Underruns"};

    // The test provokes `counter` on purpose; `why` says how. The underruns of both SPI blocks
    // are judged as one sum (the write split is over the sum), so naming either allows them.
    void allow(std::string counter, std::string why) {
        allowed_[std::move(counter)] = std::move(why);
    }
    // `n` SPI underruns happened in request-write selections.
    void expectUnderruns(uint64_t n) { expectedUnderruns_ += n; }
    // A new model (a fixture set up again within one test): the opt-outs stay.
    void restartCount() { expectedUnderruns_ = 0; }

    // One test failure per fault counter in `counters` that is not zero and not allowed.
    // `where` names the fixture (or board) in the message; `guestErrorLog`, when there is one,
    // is shown with a guestErrors failure.
    void check(const CounterMap& counters, std::string_view where,
               std::string_view guestErrorLog = {}) const {
        for (std::string_view name : kFaultCounters) {
            const auto it = counters.find(name);
            if (it != counters.end() && it->second != 0 && !allowed(name)) {
                ADD_FAILURE() << where << ": chip model counter " << name << " = " << it->second
                              << " at the end of the test (a firmware fault; a test that "
                                 "provokes it on purpose names it with allow())"
                              << (name == "guestErrors" ? guestErrorLog : std::string_view{});
            }
        }
        uint64_t underruns = 0;
        std::string detail;
        bool underrunsAllowed = false;
        for (std::string_view name : kUnderrunCounters) {
            underrunsAllowed = underrunsAllowed || allowed(name);
            const auto it = counters.find(name);
            if (it != counters.end()) {
                underruns += it->second;
                detail += std::string(detail.empty() ? "" : ", ") + std::string(name) + " = " +
                          std::to_string(it->second);
            }
        }
        if (underruns > expectedUnderruns_ && !underrunsAllowed) {
            ADD_FAILURE() << where << ": " << underruns - expectedUnderruns_
                          << " SPI underruns while responses were read (" << detail << ", "
                          << expectedUnderruns_ << " of them in request-write selections)";
        }
    }

  private:
    bool allowed(std::string_view name) const { return allowed_.find(name) != allowed_.end(); }

    std::map<std::string, std::string, std::less<>> allowed_;
    uint64_t expectedUnderruns_ = 0;
};

}  // namespace qvt_test
