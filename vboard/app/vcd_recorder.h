// Records the board's pins and the flash busy signal into a VCD on the virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "vcd_writer.h"

namespace vboard {

struct VcdPin {
    chip::PortPin pin;
    std::string role;  // SCK, MOSI, ..., IRQ, LED
};

// While it exists the chip's masters draw their lines bit by bit (Chip::setBitLevelPins), and
// the chip's pin listener and flash busy listener are its own.
class VcdRecorder {
  public:
    // One signal per pin, named by pin and roles (P0_14_SCL_IRQ when one pin has two), in the
    // order given, then FLASH_BUSY.
    VcdRecorder(chip::Chip& chip, std::ostream& out, const std::vector<VcdPin>& pins);
    ~VcdRecorder();
    VcdRecorder(const VcdRecorder&) = delete;
    VcdRecorder& operator=(const VcdRecorder&) = delete;

    // Ends the file at the chip's current time.
    void finish();

  private:
    uint64_t nsAt(uint64_t cycle);

    chip::Chip& chip_;
    std::array<int, chip::kPinCount> signalOf_{};  // -1: not recorded
    size_t busySignal_ = 0;
    std::unique_ptr<VcdWriter> writer_;
    // The clock rate changes when the firmware sets up its clock: nanoseconds are counted
    // from the last cycle at which the rate was seen to change.
    uint64_t baseCycle_ = 0;
    uint64_t baseNs_ = 0;
    uint32_t hz_ = 0;
};

}  // namespace vboard
