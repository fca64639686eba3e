/*
 * Turns the chip's pin and flash-busy callbacks into level changes of a VCD writer. The
 * constructor fixes the signal list with the levels of that moment, and only then installs the
 * listeners, which need both the index table and the writer. Both callbacks convert cycles through
 * nsAt(), which also keeps the time base. The destructor unhooks the listeners while the writer
 * still exists.
 */
#include "vcd_recorder.h"

#include <algorithm>

namespace vboard {

namespace {
std::string pinName(chip::PortPin p) {
    return "P" + std::to_string(p / 32) + "_" + std::to_string(p % 32);
}
}  // namespace

VcdRecorder::VcdRecorder(chip::Chip& chip, std::ostream& out, const std::vector<VcdPin>& pins)
    : chip_(chip), baseCycle_(chip.now()), hz_(chip.cpuHz()) {
    signalOf_.fill(-1);
    std::vector<VcdWriter::Signal> signals;
    std::vector<chip::PortPin> order;
    for (const auto& p : pins) {
        if (p.pin >= chip::kPinCount) {
            continue;
        }
        // A pin listed twice keeps its first index and initial level; only its name grows.
        if (signalOf_[p.pin] < 0) {
            signalOf_[p.pin] = static_cast<int>(signals.size());
            signals.push_back({pinName(p.pin), chip.pinLevel(p.pin)});
        }
        signals[static_cast<size_t>(signalOf_[p.pin])].name += "_" + p.role;
    }
    busySignal_ = signals.size();
    signals.push_back({"FLASH_BUSY", false});
    writer_ = std::make_unique<VcdWriter>(out, signals);
    chip_.setBitLevelPins(true);
    chip_.setPinListener([this](const chip::PinChange& c) {
        if (c.pin < chip::kPinCount && signalOf_[c.pin] >= 0) {
            writer_->change(nsAt(c.cycle), static_cast<size_t>(signalOf_[c.pin]), c.level);
        }
    });
    chip_.setFlashBusyListener(
        [this](bool busy) { writer_->change(nsAt(chip_.now()), busySignal_, busy); });
}

VcdRecorder::~VcdRecorder() {
    chip_.setPinListener(nullptr);
    chip_.setFlashBusyListener(nullptr);
    chip_.setBitLevelPins(false);
}

uint64_t VcdRecorder::nsAt(uint64_t cycle) {
    // An earlier cycle would wrap the unsigned subtraction below, so it counts as the base.
    cycle = std::max(cycle, baseCycle_);
    // 30 cycles at 30 MHz give 1000 ns. In 64 bits the product would overflow after about 1.8e10
    // cycles, ten minutes at that rate.
    const auto span = static_cast<unsigned __int128>(cycle - baseCycle_) * 1'000'000'000u;
    const uint64_t ns = baseNs_ + static_cast<uint64_t>(span / (hz_ ? hz_ : 1));
    const uint32_t hz = chip_.cpuHz();
    if (hz != hz_) {
        // Counted at the old rate up to here, at the new one from here on.
        baseNs_ = ns;
        baseCycle_ = cycle;
        hz_ = hz;
    }
    return ns;
}

void VcdRecorder::finish() {
    writer_->finish(nsAt(chip_.now()));
}

}  // namespace vboard
