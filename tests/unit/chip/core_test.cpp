// NVIC, SCB and SysTick, and the pin-interrupt block feeding NVIC lines.
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

// Exercises the chip model's interrupt logic by register writes over the bus and checks which
// exception it would take next. The tests play the core's part themselves: pendingException names
// the winner, acknowledgeException enters its handler and completeException leaves it, so no
// handler code runs. Virtual time moves where a test advances it. Each test gets its own chip, so
// no pending or active state carries over from one to the next.
constexpr uint32_t ISER = QVT_NVIC_BASE + 0x000, ICER = QVT_NVIC_BASE + 0x080,
                   ISPR = QVT_NVIC_BASE + 0x100, ICPR = QVT_NVIC_BASE + 0x180,
                   IPR = QVT_NVIC_BASE + 0x300;
constexpr uint32_t ICSR = QVT_SCB_BASE + 0x04, VTOR = QVT_SCB_BASE + 0x08,
                   SHPR3 = QVT_SCB_BASE + 0x20;
constexpr uint32_t SYST_CTRL = QVT_SYSTICK_BASE, SYST_LOAD = QVT_SYSTICK_BASE + 4,
                   SYST_VAL = QVT_SYSTICK_BASE + 8;

TEST(Nvic, EnableAndPendingRegisters) {
    chip::Chip c;
    c.write(ISER, 4, 0x00000101);
    c.write(ISER, 4, 0x00010000);
    EXPECT_EQ(c.read(ISER, 4), 0x00010101u);
    c.write(ICER, 4, 0x00000001);
    EXPECT_EQ(c.read(ICER, 4), 0x00010100u);
    c.write(ISPR, 4, 0x00000300);
    EXPECT_EQ(c.read(ISPR, 4), 0x00000300u);
    EXPECT_TRUE(c.irqPending(9));
    EXPECT_FALSE(c.irqEnabled(9));
    EXPECT_EQ(c.pendingException(), chip::kExcIrq0 + 8) << "only enabled IRQs are taken";
    c.write(ICPR, 4, 0x00000100);
    EXPECT_EQ(c.pendingException(), chip::kExcNone);
}

TEST(Nvic, HighestPriorityThenLowestNumberWins) {
    chip::Chip c;
    c.write(ISER, 4, 0xFFFFFFFF);
    // IRQ 24 priority 0x40 (level 1), IRQ 8 and 21 level 2, IRQ 0 level 3.
    c.write(IPR + 0, 4, 0xC0);
    c.write(IPR + 8, 4, 0x80);
    // IPR holds one byte per interrupt with the level in its top two bits. The word at IPR + 20
    // covers IRQ 20 to 23, so 0x8000 gives IRQ 21 the byte 0x80, and 0x80 >> 6 = 2.
    c.write(IPR + 20, 4, 0x8000);
    c.write(IPR + 24, 4, 0x40);
    EXPECT_EQ(c.read(IPR + 8, 4), 0x80u);
    EXPECT_EQ(c.exceptionPriority(chip::kExcIrq0 + 21), 2);
    // Each step adds a request that must beat those before it: IRQ 21 (level 2) beats IRQ 0 (level
    // 3), IRQ 8 beats IRQ 21 at the same level by its lower number, and IRQ 24 wins by level 1
    // despite its higher number.
    struct Step {
        uint32_t pendMask;
        uint32_t expected;
    } steps[] = {
        {1u << 0, chip::kExcIrq0 + 0},
        {1u << 0 | 1u << 21, chip::kExcIrq0 + 21},
        {1u << 0 | 1u << 21 | 1u << 8, chip::kExcIrq0 + 8},
        {1u << 0 | 1u << 21 | 1u << 8 | 1u << 24, chip::kExcIrq0 + 24},
    };
    for (const Step& s : steps) {
        // ISPR can set pending bits but not clear them, so the last step's requests are removed
        // first to leave exactly this step's mask.
        c.write(ICPR, 4, 0xFFFFFFFF);
        c.write(ISPR, 4, s.pendMask);
        EXPECT_EQ(c.pendingException(), s.expected) << std::hex << s.pendMask;
    }
}

TEST(Nvic, ActiveExceptionBlocksEqualAndLowerPriority) {
    chip::Chip c;
    c.write(ISER, 4, 0xFFFFFFFF);
    c.write(IPR + 0, 4, 0x00000080);  // IRQ 0 level 2, IRQ 1..3 level 0
    c.write(ISPR, 4, 1u << 0);
    ASSERT_EQ(c.pendingException(), chip::kExcIrq0);
    // Entering the handler moves IRQ 0 from pending to active; from here its level 2 is what a new
    // request has to beat.
    c.acknowledgeException(chip::kExcIrq0);
    EXPECT_FALSE(c.irqPending(0));
    EXPECT_EQ(c.read(ICSR, 4) & 0x1FF, chip::kExcIrq0) << "VECTACTIVE";
    c.write(IPR + 4, 4, 0x80);  // IRQ 4 level 2: equal, does not preempt
    c.write(ISPR, 4, 1u << 4);
    EXPECT_EQ(c.pendingException(), chip::kExcNone);
    c.write(ISPR, 4, 1u << 1);  // level 0 preempts
    EXPECT_EQ(c.pendingException(), chip::kExcIrq0 + 1);
    // PRIMASK holds back the taking of an exception, not its pending state, hence the check on
    // exceptionToTake instead of pendingException.
    c.setPrimask(true);
    EXPECT_EQ(c.exceptionToTake(), chip::kExcNone);
    c.setPrimask(false);
    // IRQ 1 is withdrawn so that IRQ 4 is the one request left; it was held back by the equal
    // level and becomes eligible once IRQ 0 is no longer active.
    c.write(ICPR, 4, 1u << 1);
    c.completeException(chip::kExcIrq0);
    EXPECT_EQ(c.pendingException(), chip::kExcIrq0 + 4);
}

// A peripheral line that stays high pends its interrupt again after the handler returns.
TEST(Nvic, LevelLineRependsUntilItDrops) {
    chip::Chip c;
    c.write(ISER, 4, 1u << 8);
    c.setIrqLine(8, true);
    ASSERT_EQ(c.pendingException(), chip::kExcIrq0 + 8);
    c.acknowledgeException(chip::kExcIrq0 + 8);
    EXPECT_FALSE(c.irqPending(8));
    c.write(ICPR, 4, 1u << 8);  // clearing while active and high: stays clear until exit
    EXPECT_FALSE(c.irqPending(8));
    c.completeException(chip::kExcIrq0 + 8);
    EXPECT_TRUE(c.irqPending(8));
    // With the line low nothing sets the pending bit again, so this time the clear lasts.
    c.setIrqLine(8, false);
    c.write(ICPR, 4, 1u << 8);
    EXPECT_FALSE(c.irqPending(8));
}

TEST(Scb, PendSvSysTickPrioritiesAndVtor) {
    chip::Chip c;
    // The top byte of SHPR3 belongs to SysTick and the one below to PendSV: 0x40 >> 6 = 1 and 0xC0
    // >> 6 = 3.
    c.write(SHPR3, 4, 0x40C00000);  // SysTick level 1, PendSV level 3
    EXPECT_EQ(c.exceptionPriority(chip::kExcSysTick), 1);
    EXPECT_EQ(c.exceptionPriority(chip::kExcPendSv), 3);
    c.write(ICSR, 4, SCB_ICSR_PENDSVSET | SCB_ICSR_PENDSTSET);
    EXPECT_EQ(c.pendingException(), chip::kExcSysTick);
    c.write(ICSR, 4, SCB_ICSR_PENDSTCLR);
    EXPECT_EQ(c.pendingException(), chip::kExcPendSv);
    EXPECT_NE(c.read(ICSR, 4) & SCB_ICSR_PENDSVSET, 0u);
    c.acknowledgeException(chip::kExcPendSv);
    EXPECT_EQ(c.pendingException(), chip::kExcNone);
    // The value written is 0x207F; dropping its low seven bits also drops the 0x40 and leaves
    // 0x2000.
    c.write(VTOR, 4, 0x00002040 | 0x7F);
    EXPECT_EQ(c.vtor(), 0x2000u) << "VTOR bits 6:0 are not implemented";
}

TEST(SysTick, CountsDownOnTheVirtualClockAndPendsOnWrap) {
    chip::Chip c;
    // A period is LOAD + 1 = 1000 cycles: one cycle to reload 999, then 500 + 499 cycles down to
    // 0, where the exception pends. The register accesses in between take no virtual time, so the
    // exact values hold.
    c.write(SYST_LOAD, 4, 999);
    c.write(SYST_VAL, 4, 0);
    c.write(SYST_CTRL, 4, SYSTICK_CTRL_ENABLE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_CLKSOURCE);
    c.advance(1);
    EXPECT_EQ(c.read(SYST_VAL, 4), 999u) << "reloaded after the write of VAL";
    c.advance(500);
    EXPECT_EQ(c.read(SYST_VAL, 4), 499u);
    EXPECT_EQ(c.pendingException(), chip::kExcNone);
    c.advance(499);
    EXPECT_EQ(c.read(SYST_VAL, 4), 0u);
    EXPECT_EQ(c.pendingException(), chip::kExcSysTick);
    // Reading CTRL clears COUNTFLAG, so these two reads must stay separate and in this order.
    EXPECT_NE(c.read(SYST_CTRL, 4) & SYSTICK_CTRL_COUNTFLAG, 0u);
    EXPECT_EQ(c.read(SYST_CTRL, 4) & SYSTICK_CTRL_COUNTFLAG, 0u) << "cleared by the read";
    c.acknowledgeException(chip::kExcSysTick);
    c.completeException(chip::kExcSysTick);
    c.advance(1000);
    EXPECT_EQ(c.pendingException(), chip::kExcSysTick) << "every period";
    // Stopped: the value holds.
    c.write(SYST_CTRL, 4, 0);
    const uint32_t v = c.read(SYST_VAL, 4);
    c.advance(300);
    EXPECT_EQ(c.read(SYST_VAL, 4), v);
    // UINT64_MAX means no event is scheduled: a stopped timer must not leave a wake-up behind.
    EXPECT_EQ(c.nextEventAt(), UINT64_MAX);
}

class PinInterrupts : public ::testing::Test {
  protected:
    void SetUp() override {
        c.write(QVT_SYSCON_BASE + 0x80, 4, 0x1F | (1u << SYSCON_CLK_GPIO_INT_BIT));
        // The pin selection registers start at 0x178, one word per channel, so channel 2 sits at
        // 0x180.
        c.write(QVT_SYSCON_BASE + 0x178 + 4 * 2, 4, 11);  // channel 2 watches P0_11
        c.write(ISER, 4, 0xFF000000);
    }
    uint32_t pint(uint32_t off) { return c.read(QVT_PINT_BASE + off, 4); }
    chip::Chip c;
};

TEST_F(PinInterrupts, EdgesLatchAndRaiseTheChannelLine) {
    c.write(QVT_PINT_BASE + 0x08, 4, 1u << 2);  // SIENR: rising edges interrupt
    // An undriven pin reads high through its pull-up, so driving it low is already a falling edge.
    c.setDrive(11, chip::Drive::Low);
    EXPECT_EQ(pint(0x20), 1u << 2) << "FALL latched even without its enable";
    EXPECT_EQ(pint(0x24), 0u);
    EXPECT_FALSE(c.irqPending(QVT_PIN_INT0_IRQn + 2));
    c.setDrive(11, chip::Drive::High);
    EXPECT_EQ(pint(0x1C), 1u << 2);
    EXPECT_EQ(pint(0x24), 1u << 2);
    EXPECT_TRUE(c.irqPending(QVT_PIN_INT0_IRQn + 2));
    c.write(QVT_PINT_BASE + 0x24, 4, 1u << 2);  // IST: clears both latches
    EXPECT_EQ(pint(0x1C) | pint(0x20), 0u);
    // The NVIC keeps a pending bit of its own, so it is cleared separately, after the latches that
    // drive the line.
    c.write(ICPR, 4, 0xFF000000);
    EXPECT_FALSE(c.irqPending(QVT_PIN_INT0_IRQn + 2));
    // Another pin moving changes nothing on channel 2.
    c.setDrive(12, chip::Drive::Low);
    EXPECT_EQ(pint(0x20), 0u);
}

TEST_F(PinInterrupts, LevelModeFollowsThePin) {
    c.write(QVT_PINT_BASE + 0x00, 4, 1u << 2);  // ISEL: level
    c.write(QVT_PINT_BASE + 0x04, 4, 1u << 2);  // enabled, IENF 0: active low
    EXPECT_EQ(pint(0x24), 0u) << "pulled up";
    c.setDrive(11, chip::Drive::Low);
    EXPECT_EQ(pint(0x24), 1u << 2);
    c.write(QVT_PINT_BASE + 0x24, 4, 1u << 2);  // toggles the active level to high
    EXPECT_EQ(pint(0x24), 0u);
    EXPECT_EQ(pint(0x10), 1u << 2);
}

// SPI clock edges from the bus master reach channels watching SCK (used to detect traffic).
TEST_F(PinInterrupts, BusClockEdgesAreSeen) {
    c.write(QVT_PINT_BASE + 0x08, 4, 1u << 2);
    bool done = false;
    // Pin 11 comes first in the wiring, as SCK, and is the pin channel 2 watches. The callback
    // holds a reference to the flag, so the loop below must see the transfer finish before the
    // test returns.
    c.spiMasterTransfer({11, 12, 13, 9}, {0xA5}, 1000000,
                        [&](const chip::SpiResult&) { done = true; });
    while (!done)
        c.advance(100);
    EXPECT_EQ(pint(0x1C), 1u << 2);
    EXPECT_TRUE(c.irqPending(QVT_PIN_INT0_IRQn + 2));
}

TEST_F(PinInterrupts, UnclockedBlockSeesNoEdges) {
    // The pin falls while the block has no clock. Restoring the clock must not make up for the
    // missed edge, although the pin is still low by then.
    c.write(QVT_SYSCON_BASE + 0x80, 4, 0x1F);
    c.setDrive(11, chip::Drive::Low);
    c.write(QVT_SYSCON_BASE + 0x80, 4, 0x1F | (1u << SYSCON_CLK_GPIO_INT_BIT));
    EXPECT_EQ(pint(0x20), 0u);
}

}  // namespace
