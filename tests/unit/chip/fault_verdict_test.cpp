// The fault verdict that firmware fixtures read at tear-down: which counters fail a test, the
// named opt-outs, and how request-write underruns are told from those of response reads.
#include "fault_verdict.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip_verdict.h"
#include "qvt_regs.h"

namespace {

using qvt_test::CounterMap;
using qvt_test::FaultVerdict;

// The messages of the failures `fn` reports, without failing this test.
std::vector<std::string> failuresOf(const std::function<void()>& fn) {
    // The array must outlive the reporter that fills it. The reporter takes over this thread's
    // failures while its scope lasts, and leaving that scope gives them back to the running test
    // before the messages are read.
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        fn();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) {
        messages.emplace_back(results.GetTestPartResult(i).message());
    }
    return messages;
}

// Runs a table of counter sets through the verdict and compares the failures it reports, in number
// and order, with the expected text pieces. The underrun cases show the arithmetic: 12 underruns
// with 10 put down to request writes leave 2 to report.
TEST(FaultVerdict, FailsOnEachFaultCounterNotNamed) {
    struct Case {
        const char* what;
        CounterMap counters;
        std::vector<std::string> allowed;
        uint64_t writeUnderruns;
        std::vector<std::string> expected;  // a piece of each failure message, in order
    };
    // The cycle and access counts are nonzero on purpose: they are plain statistics and must not
    // fail a test.
    const CounterMap clean = {{"guestErrors", 0},      {"cpuFaults", 0},     {"lockedUp", 0},
                              {"spi0Overruns", 0},     {"spi0Underruns", 0}, {"cycles", 123},
                              {"registerAccesses", 99}};
    // Copies the clean set and then overwrites or adds entries; spi1Overruns and spi1Underruns are
    // not in the clean set, so those cases also cover a counter that it lacks.
    auto with = [&](std::initializer_list<std::pair<const std::string, uint64_t>> set) {
        CounterMap m = clean;
        for (const auto& [name, value] : set) {
            m[name] = value;
        }
        return m;
    };
    const Case cases[] = {
        {"a clean run", clean, {}, 0, {}},
        {"an unclocked access", with({{"guestErrors", 3}}), {}, 0, {"guestErrors = 3"}},
        {"an unclocked access named", with({{"guestErrors", 3}}), {"guestErrors"}, 0, {}},
        {"a fault that locked the core up",
         with({{"cpuFaults", 2}, {"lockedUp", 1}}),
         {},
         0,
         {"cpuFaults = 2", "lockedUp = 1"}},
        {"a lost frame", with({{"spi1Overruns", 1}}), {}, 0, {"spi1Overruns = 1"}},
        {"a named fault leaves the others",
         with({{"guestErrors", 1}, {"spi0Overruns", 4}}),
         {"guestErrors"},
         0,
         {"spi0Overruns = 4"}},
        {"underruns of request writes only", with({{"spi0Underruns", 10}}), {}, 10, {}},
        {"underruns in a response read",
         with({{"spi0Underruns", 12}}),
         {},
         10,
         {"2 SPI underruns while responses were read (spi0Underruns = 12"}},
        {"underruns of the other block", with({{"spi1Underruns", 1}}), {}, 0, {"1 SPI underruns"}},
        {"underruns named", with({{"spi1Underruns", 5}}), {"spi0Underruns"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new verdict for each case, since allowances and expected underruns stay with the
        // object.
        FaultVerdict v;
        for (const std::string& name : c.allowed) {
            v.allow(name, "provoked by the case");
        }
        v.expectUnderruns(c.writeUnderruns);
        const auto got = failuresOf([&] { v.check(c.counters, "test board"); });
        // This has to be an ASSERT: the loop below indexes the expected list by the number of
        // failures received. In the last case, naming spi0Underruns also covers spi1Underruns.
        ASSERT_EQ(got.size(), c.expected.size()) << ::testing::PrintToString(got);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NE(got[i].find(c.expected[i]), std::string::npos) << got[i];
            EXPECT_NE(got[i].find("test board"), std::string::npos) << got[i];
        }
    }
}

TEST(FaultVerdict, UnclockedAccessOnTheModelIsNamedWithItsGuestError) {
    chip::Chip c;
    c.powerOnReset();
    // Read, clear one bit, write back: the other clocks stay as they were, so the I2C1 read is the
    // single unclocked access and the count is exactly 1.
    c.write(QVT_SYSCON_BASE + 0x080, 4,
            c.read(QVT_SYSCON_BASE + 0x080, 4) & ~(1u << SYSCON_CLK_I2C1_BIT));
    static_cast<void>(c.read(QVT_I2C1_BASE, 4));  // I2C1 without its clock

    FaultVerdict v;
    const auto got = failuresOf([&] { qvt_test::checkChip(v, c, "host-build chip"); });
    ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
    EXPECT_NE(got[0].find("guestErrors = 1"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("I2C1"), std::string::npos) << "the model's own account: " << got[0];

    // The chip still holds its one guest error; naming the counter on the same verdict is enough
    // to silence it.
    v.allow("guestErrors", "reads I2C1 without its clock");
    EXPECT_TRUE(failuresOf([&] { qvt_test::checkChip(v, c, "host-build chip"); }).empty());
}

// noteSelection sorts the underruns of one selection. When all frames, or all but one, found
// nothing loaded, they count as a request write and are set apart; 8 frames with 7 underruns are a
// write, while 8 frames with 2 are a read that missed data.
TEST(FaultVerdict, SelectionThatLoadedNoMoreThanItsArmedByteIsAWrite) {
    struct Case {
        size_t frames;
        uint32_t underruns;
        uint64_t countedApart;
    };
    const Case cases[] = {
        {8, 8, 8},  // nothing armed: a write
        {8, 7, 7},  // the armed byte, then nothing: a write
        {8, 0, 0},  // every byte loaded: a read without underruns
        {8, 2, 0},  // a read that missed two frames
        {1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.underruns << " underruns in " << c.frames);
        FaultVerdict v;
        chip::SpiResult r;
        // The number of received bytes stands for the frame count; their value plays no part in
        // the expected results.
        r.rx.assign(c.frames, 0xFF);
        r.underruns = c.underruns;
        qvt_test::noteSelection(v, r);
        const CounterMap counters = {{"spi0Underruns", c.underruns}};
        // Underruns that were set apart cancel out against the counter. Of these rows just the
        // read with 2 missed frames leaves a remainder, and it is reported as one failure, not
        // two.
        EXPECT_EQ(failuresOf([&] { v.check(counters, "transport"); }).size(),
                  c.underruns == c.countedApart ? 0u : 1u);
    }
}

}  // namespace
