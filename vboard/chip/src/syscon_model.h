// System control: clock enables, peripheral resets, main clock selection, FRO, PINTSEL.
#pragma once

#include <array>

#include "peripheral.h"

namespace chip {

class Syscon : public Peripheral {
  public:
    // Reset values chosen for the model: core clocks (SYS, ROM, RAM, FLASHREG, FLASH) on, every
    // other peripheral clock off, no peripheral held in reset, FRO at 30 MHz halved (15 MHz).
    static constexpr uint32_t kClkCtrl0Reset = 0x0000001F;
    static constexpr uint32_t kPresetReset = 0xFFFFFFFF;
    static constexpr uint32_t kFroOscCtrlReset = 0x00000002;
    static constexpr uint32_t kPdRunCfgReset = 0x0000EDB0;
    static constexpr uint32_t kDeviceId = 0x51560000;

    using Peripheral::Peripheral;
    void reset() override;
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    bool clockOn(unsigned bit) const { return (clkCtrl0_ >> bit) & 1u; }
    bool inReset(unsigned bit) const { return ((presetCtrl0_ >> bit) & 1u) == 0; }
    uint32_t pintsel(unsigned ch) const { return pintsel_[ch]; }
    uint32_t cpuHz() const;
    // The power API's set-FRO call: 18000, 24000 or 30000 kHz; false for any other value.
    bool setFroKHz(uint32_t kHz);

  private:
    uint32_t froHz() const;
    void writeClkCtrl0(uint32_t v);
    void writePreset0(uint32_t v);

    uint32_t sysMemRemap_ = 0, froOscCtrl_ = 0, froDirectUen_ = 0;
    uint32_t mainClkSel_ = 0, mainClkUen_ = 0, mainClkActive_ = 0, ahbDiv_ = 1;
    uint32_t clkCtrl0_ = 0, clkCtrl1_ = 0, presetCtrl0_ = 0, presetCtrl1_ = 0;
    std::array<uint32_t, 11> fclksel_{};  // UART0CLKSEL .. SPI1CLKSEL
    std::array<uint32_t, 8> pintsel_{};
    uint32_t pdRunCfg_ = 0;
};

}  // namespace chip
