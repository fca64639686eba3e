// The pending exception follows every change that decides it, asked after each change: the model
// keeps the answer between changes, so a change that forgot to drop it would show a stale one.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

// Drives a whole chip through bus writes and direct calls and checks, after each one, which
// exception it would take next. Each test hands play() a list of steps that run in order on one
// chip, so a step builds on the state the earlier ones left and cannot be moved alone. An expected
// value of 0 stands for no exception to take.
constexpr uint32_t ISER = QVT_NVIC_BASE + 0x000, ICER = QVT_NVIC_BASE + 0x080,
                   ISPR = QVT_NVIC_BASE + 0x100, ICPR = QVT_NVIC_BASE + 0x180,
                   IPR = QVT_NVIC_BASE + 0x300;
constexpr uint32_t ICSR = QVT_SCB_BASE + 0x04, SHPR2 = QVT_SCB_BASE + 0x1C,
                   SHPR3 = QVT_SCB_BASE + 0x20;
constexpr uint32_t SYST_CTRL = QVT_SYSTICK_BASE, SYST_LOAD = QVT_SYSTICK_BASE + 4;
// Interrupts are numbered upward from kExcIrq0, so adding it gives the exception number that
// pendingException() returns.
constexpr uint32_t kIrq(unsigned n) {
    return chip::kExcIrq0 + n;
}

struct Step {
    const char* what;
    std::function<void(chip::Chip&)> change;
    uint32_t expected;
};

void play(const std::vector<Step>& steps) {
    // One chip serves the whole list. Asking it before the first step means that even that step
    // has an earlier answer to replace.
    chip::Chip c;
    EXPECT_EQ(c.pendingException(), chip::kExcNone);
    for (const Step& s : steps) {
        s.change(c);
        EXPECT_EQ(c.pendingException(), s.expected) << "after: " << s.what;
    }
}

// Being pending and being enabled are separate conditions: ICER hides IRQ 5, and the second ISER
// brings it back with no change on the line. Dropping the line does not withdraw the request
// either; the write to ICPR does.
TEST(PendingException, FollowsLinesEnablesAndPendBits) {
    play({
        {"line 5 high, not enabled", [](chip::Chip& c) { c.setIrqLine(5, true); }, 0},
        {"ISER 5", [](chip::Chip& c) { c.write(ISER, 4, 1u << 5); }, kIrq(5)},
        {"ICER 5", [](chip::Chip& c) { c.write(ICER, 4, 1u << 5); }, 0},
        {"ISER 5 again", [](chip::Chip& c) { c.write(ISER, 4, 1u << 5); }, kIrq(5)},
        {"line 5 low, still pending", [](chip::Chip& c) { c.setIrqLine(5, false); }, kIrq(5)},
        {"ICPR 5", [](chip::Chip& c) { c.write(ICPR, 4, 1u << 5); }, 0},
        {"ISER 9 then ISPR 9",
         [](chip::Chip& c) {
             // IRQ 5 is still enabled here but no longer pending, so IRQ 9 is the one reported.
             c.write(ISER, 4, 1u << 9);
             c.write(ISPR, 4, 1u << 9);
         },
         kIrq(9)},
        {"ICPR 9", [](chip::Chip& c) { c.write(ICPR, 4, 1u << 9); }, 0},
    });
}

// A lower level is more urgent, and at equal levels the lower number wins. The level sits in the
// top two bits of each priority byte: 0x80 in the top byte of IPR puts IRQ 3 at level 2, and the
// same byte of the next word belongs to IRQ 7. A pending exception must be strictly more urgent
// than the active one, so IRQ 3 at level 2 preempts IRQ 7 at level 3 but not at level 1.
TEST(PendingException, FollowsPrioritiesAndTheActiveSet) {
    play({
        {"IRQ 3 and 7 enabled and pending",
         [](chip::Chip& c) {
             c.write(ISER, 4, 1u << 3 | 1u << 7);
             c.write(ISPR, 4, 1u << 3 | 1u << 7);
         },
         kIrq(3)},
        {"IRQ 3 to level 2", [](chip::Chip& c) { c.write(IPR, 4, 0x80000000u); }, kIrq(7)},
        {"IRQ 7 taken: IRQ 3 cannot preempt it",
         [](chip::Chip& c) { c.acknowledgeException(kIrq(7)); }, 0},
        {"active IRQ 7 to level 3", [](chip::Chip& c) { c.write(IPR + 4, 4, 0xC0000000u); },
         kIrq(3)},
        {"IRQ 3 taken", [](chip::Chip& c) { c.acknowledgeException(kIrq(3)); }, 0},
        {"IRQ 3 returns", [](chip::Chip& c) { c.completeException(kIrq(3)); }, 0},
        {"IRQ 3 pended again", [](chip::Chip& c) { c.write(ISPR, 4, 1u << 3); }, kIrq(3)},
        {"active IRQ 7 to level 1", [](chip::Chip& c) { c.write(IPR + 4, 4, 0x40000000u); }, 0},
        {"IRQ 7 returns", [](chip::Chip& c) { c.completeException(kIrq(7)); }, kIrq(3)},
        {"SVC taken at level 0", [](chip::Chip& c) { c.acknowledgeException(chip::kExcSvc); }, 0},
        {"active SVC to level 3", [](chip::Chip& c) { c.write(SHPR2, 4, 0xC0000000u); }, kIrq(3)},
    });
}

// PendSV wins the tie at equal levels because its exception number is lower. 0x40C00000 then puts
// SysTick at level 1 and PendSV at level 3, which turns the order round.
TEST(PendingException, FollowsPendSvAndSysTick) {
    play({
        {"PENDSVSET", [](chip::Chip& c) { c.write(ICSR, 4, SCB_ICSR_PENDSVSET); },
         chip::kExcPendSv},
        {"PENDSTSET", [](chip::Chip& c) { c.write(ICSR, 4, SCB_ICSR_PENDSTSET); },
         chip::kExcPendSv},
        {"SysTick above PendSV", [](chip::Chip& c) { c.write(SHPR3, 4, 0x40C00000u); },
         chip::kExcSysTick},
        {"PENDSTCLR", [](chip::Chip& c) { c.write(ICSR, 4, SCB_ICSR_PENDSTCLR); },
         chip::kExcPendSv},
        {"PENDSVCLR", [](chip::Chip& c) { c.write(ICSR, 4, SCB_ICSR_PENDSVCLR); }, 0},
        {"SysTick counts to 0 with TICKINT",
         [](chip::Chip& c) {
             // The reload value is set before the timer is enabled so that the first count already
             // starts from 99.
             c.write(SYST_LOAD, 4, 99);
             c.write(SYST_CTRL, 4, SYSTICK_CTRL_ENABLE | SYSTICK_CTRL_TICKINT);
             c.advance(200);
         },
         chip::kExcSysTick},
        {"SysTick taken", [](chip::Chip& c) { c.acknowledgeException(chip::kExcSysTick); }, 0},
    });
}

TEST(PendingException, AResetClearsIt) {
    play({
        {"IRQ 1 pending and enabled",
         [](chip::Chip& c) {
             // The value 2 is bit 1, hence IRQ 1.
             c.write(ISER, 4, 2);
             c.write(ISPR, 4, 2);
         },
         kIrq(1)},
        {"system reset", [](chip::Chip& c) { c.systemReset(); }, 0},
    });
}

}  // namespace
