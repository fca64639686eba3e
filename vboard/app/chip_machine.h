// The chip model as the CPU runner's machine: memories mapped from the model's buffers,
// peripheral ranges to its bus, exceptions from its NVIC/SCB state, the boot ROM in it.
#pragma once

#include <functional>

#include "chip/chip.h"
#include "vcpu/machine.h"

namespace vboard {

// Passes the runner's bus, time, exception and ROM calls on to the chip model, and gathers what
// the chip reports on its own until the runner asks for it. Flash changes arrive through a
// listener set in the constructor and are merged into one range, which takeCodeChange() hands over
// and clears. Faults and resets go the other way, to optional listeners that may be left empty.
// The chip is held by reference and must outlive this object.
class ChipMachine : public vcpu::Machine {
  public:
    using FaultListener = std::function<void(vcpu::FaultKind, uint32_t pc, uint32_t addr)>;

    // The chip keeps a listener that captures this object, so flash must not change through the
    // chip once the object is gone.
    explicit ChipMachine(chip::Chip& chip);

    void setFaultListener(FaultListener fn) { onFault_ = std::move(fn); }
    // Called after a system reset that the firmware requested, before the core restarts.
    void setResetListener(std::function<void()> fn) { onReset_ = std::move(fn); }

    std::vector<vcpu::MemoryRegion> memories() override;
    std::vector<vcpu::MmioRange> mmioRanges() override;
    uint32_t busRead(uint32_t addr, unsigned sizeBytes) override {
        return chip_.read(addr, sizeBytes);
    }
    void busWrite(uint32_t addr, unsigned sizeBytes, uint32_t value) override {
        chip_.write(addr, sizeBytes, value);
    }
    uint64_t now() const override { return chip_.now(); }
    // A cycle at or before the chip's time is ignored, so this call cannot move the model
    // backwards.
    void advanceTo(uint64_t cycle) override {
        if (cycle > chip_.now()) {
            chip_.advanceTo(cycle);
        }
    }
    uint64_t nextEventAt() const override { return chip_.nextEventAt(); }
    std::optional<vcpu::PendingException> pendingException() override;
    void exceptionEntered(int number) override {
        chip_.acknowledgeException(static_cast<uint32_t>(number));
    }
    void exceptionReturned(int number) override {
        chip_.completeException(static_cast<uint32_t>(number));
    }
    int exceptionPriority(int number) override {
        return chip_.exceptionPriority(static_cast<uint32_t>(number));
    }
    uint32_t vectorTableAddress() override { return chip_.vtor(); }
    bool takeResetRequest() override { return chip_.resetRequested(); }
    // The chip is reset first, so the listener finds it already in its reset state.
    void resetPeripherals() override {
        chip_.systemReset();
        if (onReset_) {
            onReset_();
        }
    }
    bool isRomEntry(uint32_t addr) override { return chip_.isRomFunction(addr); }
    // The chip gets both arguments; the return value is std::nullopt in every case.
    std::optional<uint32_t> romCall(uint32_t addr, uint32_t r0, uint32_t r1) override {
        chip_.romCall(addr, r0, r1);
        return std::nullopt;
    }
    bool takeCodeChange(uint32_t& begin, uint32_t& end) override;
    bool cpuHeld() override { return chip_.powerLost(); }
    void cpuFault(vcpu::FaultKind kind, uint32_t pc, uint32_t addr) override {
        if (onFault_) {
            onFault_(kind, pc, addr);
        }
    }

  private:
    chip::Chip& chip_;
    FaultListener onFault_;
    std::function<void()> onReset_;
    // Pending flash change, end exclusive; equal bounds mean none. Changes 0x100..0x200 and
    // 0x400..0x500 merge to 0x100..0x500, with the untouched gap included.
    uint32_t changeBegin_ = 0;
    uint32_t changeEnd_ = 0;
};

}  // namespace vboard
