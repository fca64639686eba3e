// The trace sink sees bus traffic, pin changes, flash operations, guest errors and resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

struct Line {
    chip::TraceKind kind;
    std::string text;
};

bool has(const std::vector<Line>& lines, chip::TraceKind kind, const std::string& part) {
    for (const Line& l : lines)
        if (l.kind == kind && l.text.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(Trace, EveryKindOfEventIsReported) {
    chip::Chip c;
    std::vector<Line> lines;
    c.setTraceSink([&](chip::TraceKind k, std::string_view t) {
        // The text arrives as a view, so it is copied into a string that stays valid after the
        // callback returns.
        lines.push_back({k, std::string(t)});
    });

    bool done = false;
    c.spiMasterTransfer({24, 25, 20, 21}, {0xA0, 0x01}, 1000000,
                        [&](const chip::SpiResult&) { done = true; });
    // The transfer ends as chip time advances, through the callback that sets done; without that
    // callback this loop would not end.
    while (!done)
        c.advance(100);
    // Port 1 needs its clock before the direction write that follows.
    c.write(QVT_SYSCON_BASE + 0x80, 4, 0x1F | (1u << SYSCON_CLK_GPIO1_BIT));
    c.write(QVT_GPIO_BASE + 0x2384, 4, 1u << 15);  // P1_15 output, low
    // Command block in RAM: 50 prepares sectors 8 to 8. The second call changes just the first
    // word to 52, the erase, and reuses both sector numbers; 8 * 0x400 is the 0x2000 expected
    // below.
    c.write(QVT_RAM_BASE + 0x100, 4, 50);
    c.write(QVT_RAM_BASE + 0x104, 4, 8);
    c.write(QVT_RAM_BASE + 0x108, 4, 8);
    c.romCall(chip::kIapEntry, QVT_RAM_BASE + 0x100, QVT_RAM_BASE + 0x120);
    c.write(QVT_RAM_BASE + 0x100, 4, 52);
    c.romCall(chip::kIapEntry, QVT_RAM_BASE + 0x100, QVT_RAM_BASE + 0x120);
    c.read(QVT_SYSCON_BASE + 0x300, 4);
    // Cortex-M accepts an AIRCR write only with 0x05FA in the upper half; bit 2 requests the
    // reset.
    c.write(QVT_SCB_BASE + 0x0C, 4, 0x05FA0004);

    EXPECT_TRUE(has(lines, chip::TraceKind::Bus, "MOSI [a0 01]"));
    EXPECT_TRUE(has(lines, chip::TraceKind::Gpio, "P1_15 -> 0"));
    EXPECT_TRUE(has(lines, chip::TraceKind::Gpio, "P0_21 -> 0")) << "the select line";
    EXPECT_TRUE(has(lines, chip::TraceKind::Flash, "erase sectors 0x2000..0x23FF"));
    EXPECT_TRUE(has(lines, chip::TraceKind::Guest, "SYSCON"));
    EXPECT_TRUE(has(lines, chip::TraceKind::Reset, "AIRCR"));
}

}  // namespace
