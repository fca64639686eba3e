// The CPU runner on tiny Thumb programs (vboard/tests-fw) and the test machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_machine.h"
#include "vcpu/cpu_runner.h"

namespace vcpu::test {
namespace {

std::string program(const std::string& name) {
    return std::string(QVT_VBOARD_TEST_FW_DIR) + "/" + name;
}

struct Board {
    explicit Board(const std::string& name) {
        machine.load(program(name) + ".bin");
        cpu = std::make_unique<CpuRunner>(machine);
    }
    TestMachine machine;
    std::unique_ptr<CpuRunner> cpu;
};

TEST(CpuRunner, RegisterLoopAdvancesTheClockByItsInstructions) {
    Board b("loop");
    EXPECT_EQ(b.cpu->runUntil(2'000'000), RunResult::Deadline);
    EXPECT_EQ(b.machine.ramWord(kRamBase), 100000u);
    // The clock stops at the first block boundary at or after the deadline.
    EXPECT_GE(b.machine.now(), 2'000'000u);
    EXPECT_LE(b.machine.now(), 2'000'010u);
    // Three instructions per iteration; the self-branch at the end keeps executing.
    const CpuStats& s = b.cpu->stats();
    EXPECT_GE(s.instructions, 300000u);
    EXPECT_EQ(s.idleSkips, 0u) << "a loop that reads no peripheral is never skipped";
    // Cycles charged: at least one per instruction, at most three.
    EXPECT_LE(s.instructions, 2'000'000u);
    EXPECT_GE(s.instructions * 3, 2'000'000u);
}

TEST(CpuRunner, PollingLoopIsFastForwardedToTheEventWithTheSameOutcome) {
    struct Case {
        bool skipping;
        uint32_t delay;
    } cases[] = {{true, 3'000'000}, {false, 3'000'000}, {true, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "skipping " << c.skipping << " delay " << c.delay);
        Board b("poll");
        b.machine.setRamWord(kRamBase + 0x100, c.delay);
        b.cpu->setIdleSkipping(c.skipping);
        const RunResult r = b.cpu->runUntil(c.delay + 100'000);
        EXPECT_EQ(r, RunResult::Sleeping);
        const uint32_t seen = b.machine.ramWord(kRamBase);
        EXPECT_GE(seen, c.delay);
        EXPECT_LE(seen, c.delay + 40) << "the loop ends within an iteration of the event";
        if (c.skipping && c.delay > 1000) {
            EXPECT_GE(b.cpu->stats().idleSkips, 1u);
            EXPECT_GE(b.cpu->stats().fastForwardCycles, c.delay - 1000);
            EXPECT_LT(b.cpu->stats().instructions, 1000u);
        } else if (!c.skipping) {
            EXPECT_EQ(b.cpu->stats().fastForwardCycles, 0u);
            EXPECT_GT(b.cpu->stats().instructions, c.delay / 10);
        }
    }
}

// A run whose deadline falls on the cycle of an event ends with the event delivered. The core
// then has it to see, so the run must not report the core as waiting for the outside (Idle,
// Sleeping): the board lets the clock follow the wall clock, up to the next event, while the
// core waits, and an I2C master that waits on the firmware has its next event only at its
// stretch time-out. One cycle before the event the wait is real.
TEST(CpuRunner, RunEndingOnAnEventDoesNotReportTheCoreWaiting) {
    struct Case {
        const char* program;
        bool polling;        // the event is the STATUS flag (else the IRQ that ends wfi)
        int64_t deadlineAt;  // deadline relative to the event's cycle
        RunResult result;
    } cases[] = {
        {"poll", true, -1, RunResult::Idle},
        {"poll", true, 0, RunResult::Deadline},
        {"wfi", false, -1, RunResult::Sleeping},
        {"wfi", false, 0, RunResult::Deadline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << ", deadline " << c.deadlineAt);
        Board b(c.program);
        b.machine.setRamWord(kRamBase + 0x100, 100'000);
        // Far enough for the program to set its event and wait (the poll loop is recognised
        // again in each run).
        b.cpu->runUntil(200);
        const uint64_t event = c.polling ? b.machine.readyAt : b.machine.irqAt;
        ASSERT_NE(event, kNever);
        ASSERT_GT(event, 50'000u);
        EXPECT_EQ(b.cpu->runUntil(event + c.deadlineAt), c.result);
        EXPECT_EQ(b.machine.now(), event + c.deadlineAt);
        // Either way the core sees the event within a pass of its loop.
        b.cpu->runUntil(event + 1000);
        const uint32_t seen = b.machine.ramWord(kRamBase);
        EXPECT_GE(seen, event);
        EXPECT_LE(seen, event + 40);
    }
}

TEST(CpuRunner, WaitsThatChangeStateAreNotSkipped) {
    Board b("busywait");
    b.cpu->runUntil(4'000'000);
    // The clock loop ends at its limit; the counting poll counted every iteration.
    EXPECT_GE(b.machine.ramWord(kRamBase), 3'000'000u);
    EXPECT_LE(b.machine.ramWord(kRamBase), 3'000'020u);
    const uint32_t ended = b.machine.ramWord(kRamBase + 8);
    EXPECT_GE(ended, 3'100'000u);
    EXPECT_LE(ended, 3'100'100u);
    const uint32_t iterations = b.machine.ramWord(kRamBase + 4);
    EXPECT_GT(iterations, 100'000u / 20) << "one iteration takes well under 20 cycles";
    EXPECT_EQ(b.cpu->stats().fastForwardCycles, 0u);
}

// slave_loop.S: 200 events 675 cycles apart, served by a poll step called from a service loop.
// Between two events only the pass without an event repeats, while the first block after a
// read usually lies in the event path: the wait must be skipped all the same, with the same
// outcome as executing it.
TEST(CpuRunner, ServiceLoopWithAnEventPathIsSkippedBetweenEvents) {
    constexpr uint32_t kEvents = 200;
    constexpr uint64_t kGap = 675;
    uint64_t ended[2] = {};
    for (const bool skipping : {false, true}) {
        SCOPED_TRACE(skipping ? "skipping" : "executing");
        Board b("slave_loop");
        b.cpu->setIdleSkipping(skipping);
        EXPECT_EQ(b.cpu->runUntil(kEvents * kGap * 2), RunResult::Sleeping);
        ASSERT_EQ(b.machine.ramWord(kRamBase), kEvents);
        ended[skipping] = b.machine.ramWord(kRamBase + 4);
        const CpuStats& s = b.cpu->stats();
        if (skipping) {
            // Nearly every wait is recognised, after a few passes of the loop.
            EXPECT_GE(s.idleSkips, kEvents - 2);
            EXPECT_GE(s.fastForwardCycles, kEvents * kGap * 2 / 3);
        } else {
            EXPECT_EQ(s.fastForwardCycles, 0u);
        }
    }
    // Each event is seen within a pass of the loop (about 30 cycles) either way.
    EXPECT_GE(ended[1] + 30 * kEvents, ended[0]);
    EXPECT_LE(ended[1], ended[0] + 30 * kEvents);
}

// Reference of irq.S's loop.
uint32_t loopChecksum(uint32_t n) {
    uint32_t r2 = 0;
    for (uint32_t r0 = 1; r0 <= n; ++r0) {
        r2 ^= r0;
        r2 += r2 << 3;
    }
    return r2;
}

TEST(CpuRunner, InterruptsKeepTheInterruptedCodesRegistersAndFlags) {
    Board b("irq");
    b.cpu->runUntil(3'000'000);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 0), 50000u);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 4), loopChecksum(50000));
    EXPECT_EQ(b.machine.ramWord(kRamBase + 8), 1u) << "r4..r11";
    EXPECT_EQ(b.machine.ramWord(kRamBase + 12), 1u) << "sp";
    const uint32_t handled = b.machine.ramWord(kRamBase + 16);
    EXPECT_GT(handled, 1000u);
    EXPECT_EQ(handled, b.cpu->stats().exceptionsTaken);
    EXPECT_EQ(b.machine.entered.size(), b.machine.returned.size());
    EXPECT_EQ(b.cpu->ipsr(), 0u) << "back in thread mode";
}

TEST(CpuRunner, PrimaskHoldsAPendingInterruptUntilCpsie) {
    Board b("primask");
    b.cpu->runUntil(100'000);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 0), 0u) << "masked";
    EXPECT_EQ(b.machine.ramWord(kRamBase + 4), 1u) << "taken right after cpsie";
    EXPECT_EQ(b.machine.ramWord(kRamBase + 16), 1u);
    EXPECT_EQ(b.cpu->primask(), 0u);
}

TEST(CpuRunner, SystemResetRequestRestartsTheCoreAndKeepsRam) {
    Board b("reset");
    b.cpu->runUntil(100'000);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 0x100), 3u) << "RAM survives two resets";
    EXPECT_EQ(b.cpu->stats().resets, 2u);
    EXPECT_EQ(b.machine.peripheralResets, 2);
    for (uint32_t boot = 1; boot <= 3; ++boot) {
        EXPECT_EQ(b.machine.ramWord(kRamBase + 0x100 + 4 * boot), 0u)
            << "PRIMASK clear at boot " << boot;
    }
}

TEST(CpuRunner, RomCallsAreServedAndReprogrammedFlashRunsItsNewCode) {
    Board b("rom");
    b.cpu->runUntil(100'000);
    EXPECT_EQ(b.machine.romCalls.size(), 2u);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 0), 0u);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 4), 5555u);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 8), 1u) << "old code";
    EXPECT_EQ(b.machine.ramWord(kRamBase + 12), 2u) << "new code after programming";
}

TEST(CpuRunner, FaultsEnterHardFaultOrLockUp) {
    struct Case {
        uint32_t selector;
        FaultKind kind;
        const char* faultingSymbol;  // stacked return address (nullptr: not checked)
        uint32_t slack;              // data faults are reported at the start of their block
        uint32_t faultAddr;          // 0: not checked
        bool lockUp;
    } cases[] = {
        {0, FaultKind::InvalidRead, "bad_read", 2, 0x30000000, false},
        {1, FaultKind::UndefinedInstruction, "bad_insn", 0, 0, false},
        {2, FaultKind::InvalidFetch, nullptr, 0, 0x30000000, false},
        {3, FaultKind::InvalidRead, "bad_read", 2, 0x30000000, true},
    };
    const auto syms = loadSymbols(program("fault") + ".sym");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << c.selector);
        Board b("fault");
        b.machine.setRamWord(kRamBase + 0x200, c.selector);
        const RunResult r = b.cpu->runUntil(100'000);
        ASSERT_FALSE(b.machine.faults.empty());
        EXPECT_EQ(b.machine.faults[0].kind, c.kind);
        if (c.faultAddr != 0) {
            EXPECT_EQ(b.machine.faults[0].addr & ~1u, c.faultAddr);
        }
        if (c.lockUp) {
            EXPECT_EQ(r, RunResult::LockedUp);
            EXPECT_TRUE(b.cpu->lockedUp());
            EXPECT_EQ(b.machine.faults.back().kind, FaultKind::LockUp);
            EXPECT_EQ(b.machine.now(), 100'000u) << "time goes on in lock-up";
        } else {
            EXPECT_EQ(r, RunResult::Deadline);
            EXPECT_FALSE(b.cpu->lockedUp());
            EXPECT_EQ(b.machine.ramWord(kRamBase), 0xFA17u) << "HardFault handler ran";
            EXPECT_EQ(b.cpu->ipsr(), 3u);
            if (c.faultingSymbol != nullptr) {
                const uint32_t stacked = b.machine.ramWord(kRamBase + 4);
                EXPECT_LE(stacked, syms.at(c.faultingSymbol));
                EXPECT_GE(stacked + c.slack, syms.at(c.faultingSymbol));
                EXPECT_EQ(stacked, b.machine.faults[0].pc);
            }
        }
    }
}

TEST(CpuRunner, WfiSleepsUntilTheInterruptWithoutExecuting) {
    Board b("wfi");
    EXPECT_EQ(b.cpu->runUntil(2'000'000), RunResult::Sleeping);
    const uint32_t inHandler = b.machine.ramWord(kRamBase + 0);
    EXPECT_GE(inHandler, 1'000'000u);
    EXPECT_LE(inHandler, 1'000'040u);
    EXPECT_GT(b.machine.ramWord(kRamBase + 4), inHandler);
    EXPECT_LT(b.cpu->stats().instructions, 100u);
    EXPECT_TRUE(b.cpu->sleeping());
}

TEST(CpuRunner, HeldCoreLetsTimePassWithoutRunning) {
    Board b("loop");
    b.machine.held = true;
    EXPECT_EQ(b.cpu->runUntil(50'000), RunResult::Held);
    EXPECT_EQ(b.machine.now(), 50'000u);
    EXPECT_EQ(b.cpu->stats().instructions, 0u);
    b.machine.held = false;
    b.cpu->runUntil(2'000'000);
    EXPECT_EQ(b.machine.ramWord(kRamBase), 100000u);
}

}  // namespace
}  // namespace vcpu::test

namespace vcpu::test {
namespace {

TEST(CpuRunner, SvcEntersItsHandlerAndHintsAreNoOps) {
    Board b("svc");
    b.cpu->runUntil(100'000);
    EXPECT_TRUE(b.machine.faults.empty());
    EXPECT_EQ(b.machine.ramWord(kRamBase + 0), 2u) << "two svc";
    EXPECT_EQ(b.machine.ramWord(kRamBase + 4), 43u) << "r0 of the second svc";
    EXPECT_EQ(b.machine.ramWord(kRamBase + 8), 0x600Du) << "returned after each svc and the hints";
    EXPECT_EQ(b.cpu->ipsr(), 0u);
}

}  // namespace
}  // namespace vcpu::test

namespace vcpu::test {
namespace {

TEST(CpuRunner, InterruptsOfProcessStackCodeUseTheMainStackAndReturnToPsp) {
    Board b("psp");
    b.cpu->runUntil(1'000'000);
    EXPECT_TRUE(b.machine.faults.empty());
    EXPECT_EQ(b.machine.ramWord(kRamBase + 12), 20000u);
    EXPECT_GT(b.machine.ramWord(kRamBase + 0), 100u);
    EXPECT_EQ(b.machine.ramWord(kRamBase + 4), 1u) << "SP back at the process stack";
    // The handler ran on the main stack, just below its top (no frame there).
    EXPECT_EQ(b.machine.ramWord(kRamBase + 8), 0x10002000u);
}

}  // namespace
}  // namespace vcpu::test

namespace vcpu::test {
namespace {

TEST(CpuRunner, CodeRunsFromRamOnlyWhenAllowed) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        TestMachine machine;
        machine.load(program("ramexec") + ".bin");
        CpuRunner cpu(machine, CpuOptions{allowed});
        cpu.runUntil(100'000);
        if (allowed) {
            EXPECT_TRUE(machine.faults.empty());
            EXPECT_EQ(machine.ramWord(kRamBase), 5u);
        } else {
            ASSERT_FALSE(machine.faults.empty());
            EXPECT_EQ(machine.faults[0].kind, FaultKind::InvalidFetch);
            EXPECT_EQ(machine.faults[0].addr & ~1u, kRamBase + 0x100);
            EXPECT_EQ(machine.ramWord(kRamBase), 0u);
        }
    }
}

}  // namespace
}  // namespace vcpu::test

namespace vcpu::test {
namespace {

TEST(CpuRunner, PowerCutInsideARomCallStopsTheCoreThere) {
    Board b("powercut");
    EXPECT_EQ(b.cpu->runUntil(100'000), RunResult::Held);
    EXPECT_EQ(b.machine.romCalls.size(), 1u);
    EXPECT_EQ(b.machine.ramWord(kRamBase), 0u) << "no instruction after the cut";
    EXPECT_EQ(b.machine.now(), 100'000u);
}

}  // namespace
}  // namespace vcpu::test
