// Cost of a straight run of Thumb code (one translated block): instruction count and an
// estimate of the Cortex-M0+ cycles it takes, from the instruction encodings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcpu {

struct BlockCost {
    uint32_t instructions = 0;
    uint32_t cycles = 0;
};

// `code` holds `sizeBytes` bytes of little-endian Thumb code starting at an instruction.
BlockCost thumbBlockCost(const uint8_t* code, size_t sizeBytes);

}  // namespace vcpu
