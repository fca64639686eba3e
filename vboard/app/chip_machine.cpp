#include "chip_machine.h"

#include <algorithm>

namespace vboard {

ChipMachine::ChipMachine(chip::Chip& chip) : chip_(chip) {
    chip_.setFlashChangedListener([this](uint32_t begin, uint32_t end) {
        if (changeEnd_ == changeBegin_) {
            changeBegin_ = begin;
            changeEnd_ = end;
        } else {
            changeBegin_ = std::min(changeBegin_, begin);
            changeEnd_ = std::max(changeEnd_, end);
        }
    });
}

std::vector<vcpu::MemoryRegion> ChipMachine::memories() {
    std::vector<vcpu::MemoryRegion> out;
    for (const auto& r : chip_.memoryRegions()) {
        const bool rom = r.base == chip::kRomBase || r.base == chip::kRom6xBase;
        out.push_back(
            {r.base, static_cast<uint32_t>(r.bytes.size()), r.bytes.data(), r.writable, rom});
    }
    return out;
}

std::vector<vcpu::MmioRange> ChipMachine::mmioRanges() {
    // APB peripherals, the CRC engine on AHB, the GPIO and pin-interrupt blocks, and the core's
    // system control space. Accesses between blocks reach the model, which counts them as guest
    // errors instead of faulting the core.
    return {{0x40000000, 0x00080000},
            {0x50000000, 0x00001000},
            {0xA0000000, 0x00010000},
            {0xE000E000, 0x00001000}};
}

std::optional<vcpu::PendingException> ChipMachine::pendingException() {
    const uint32_t exc = chip_.pendingException();
    if (exc == chip::kExcNone) {
        return std::nullopt;
    }
    return vcpu::PendingException{static_cast<int>(exc), chip_.exceptionPriority(exc)};
}

bool ChipMachine::takeCodeChange(uint32_t& begin, uint32_t& end) {
    if (changeEnd_ == changeBegin_) {
        return false;
    }
    begin = changeBegin_;
    end = changeEnd_;
    changeBegin_ = changeEnd_ = 0;
    return true;
}

}  // namespace vboard
