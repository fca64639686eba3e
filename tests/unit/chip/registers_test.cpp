// Reset values, clock gating and reset holding of the register blocks.
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

TEST(Registers, Smoke) {
    chip::Chip c;
    EXPECT_EQ(c.read(QVT_SYSCON_BASE + 0x80, 4), 0x1Fu);
}

}  // namespace
