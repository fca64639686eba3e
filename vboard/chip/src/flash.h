// Flash, RAM and boot ROM memories; the ROM's IAP commands and power API; power-cut faults.
#pragma once

#include <vector>

#include "peripheral.h"

namespace chip {

class FlashRom {
  public:
    // ROM layout (inside the region at kRomBase): tables for the power API pointer chase and a
    // `bx lr` at each function the model performs.
    static constexpr uint32_t kRomApiTable = kRomBase + 0x1000;
    static constexpr uint32_t kPowerApiTable = kRomBase + 0x1100;
    static constexpr uint32_t kSetFroFn = kRomBase + 0x1200;      // Thumb address + 1
    static constexpr uint32_t kUnmodelledFn = kRomBase + 0x1210;  // other table entries
    static constexpr uint32_t kBootVersion = 0x00000101;
    static constexpr uint32_t kUid[4] = {0x51560001, 0x00C0FFEE, 0x5EED0000, 0x0000002A};

    explicit FlashRom(Ctx& ctx);
    void reset();  // the IAP state only; the memories are untouched

    std::vector<uint8_t> flash, ram, rom, rom6x;

    bool isRomFunction(uint32_t addr) const;
    bool call(uint32_t entry, uint32_t r0, uint32_t r1);
    uint32_t froKHz = 0;

    // Fault injection.
    enum class Fault { None, After, During };
    Fault fault = Fault::None;
    uint32_t faultCountdown = 0, faultBytes = 0;
    bool powerLost = false;
    std::vector<FlashOp> log;

  private:
    void iap(uint32_t r0, uint32_t r1);
    uint32_t prepare(uint32_t first, uint32_t last);
    uint32_t eraseSectors(uint32_t first, uint32_t last);
    uint32_t erasePages(uint32_t first, uint32_t last);
    uint32_t copy(uint32_t dst, uint32_t src, uint32_t count);
    uint32_t blankCheck(uint32_t first, uint32_t last, uint32_t* res);
    uint32_t compare(uint32_t a, uint32_t b, uint32_t count, uint32_t* res);
    // Runs one erase or program operation under the fault plan; false when the power was cut.
    bool operate(FlashOpKind kind, uint32_t addr, uint32_t bytes, uint64_t cycles,
                 const uint8_t* src);
    bool allPrepared(uint32_t first, uint32_t last) const;
    // Host pointer of [addr, addr+bytes) in RAM or the alias window (IAP sources), or nullptr.
    uint8_t* ramPtr(uint32_t addr, uint32_t bytes);

    Ctx& ctx_;
    uint32_t prepared_ = 0;  // bit n: sector n unlocked for the next erase or copy
};

}  // namespace chip
