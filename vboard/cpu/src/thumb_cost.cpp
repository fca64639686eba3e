#include "vcpu/thumb_cost.h"

#include <bit>

namespace vcpu {
namespace {

bool isWide(uint16_t hw) {
    const unsigned top5 = hw >> 11;
    return top5 == 0x1D || top5 == 0x1E || top5 == 0x1F;
}

// Cycle estimate of one 16-bit instruction (M0+ timings: loads/stores 2, taken branches 2..3,
// multiple transfers 1 + registers).
uint32_t narrowCycles(uint16_t hw) {
    if ((hw & 0xF800) == 0x4800) {  // ldr literal
        return 2;
    }
    if (hw >= 0x5000 && hw < 0xA000) {  // load/store register/immediate/sp-relative
        return 2;
    }
    if ((hw & 0xF600) == 0xB400) {  // push / pop
        const uint32_t regs = std::popcount(static_cast<unsigned>(hw & 0x1FF));
        const bool popPc = (hw & 0x0F00) == 0x0D00;
        return 1 + regs + (popPc ? 2 : 0);
    }
    if ((hw & 0xF000) == 0xC000) {  // ldm / stm
        return 1 + std::popcount(static_cast<unsigned>(hw & 0xFF));
    }
    if ((hw & 0xF000) == 0xD000 && (hw & 0x0E00) != 0x0E00) {  // conditional branch
        return 2;
    }
    if ((hw & 0xF800) == 0xE000) {  // unconditional branch
        return 2;
    }
    if ((hw & 0xFF00) == 0x4700) {  // bx / blx
        return 3;
    }
    return 1;
}

}  // namespace

BlockCost thumbBlockCost(const uint8_t* code, size_t sizeBytes) {
    BlockCost cost;
    size_t pos = 0;
    while (pos + 2 <= sizeBytes) {
        const uint16_t hw = static_cast<uint16_t>(code[pos] | (code[pos + 1] << 8));
        ++cost.instructions;
        if (isWide(hw)) {
            cost.cycles += 3;  // bl (4), msr/mrs/dsb/isb (3..4)
            pos += 4;
        } else {
            cost.cycles += narrowCycles(hw);
            pos += 2;
        }
    }
    return cost;
}

}  // namespace vcpu
