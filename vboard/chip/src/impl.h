// The chip's state: every block, the clock, the pins and the outside world's bus masters.
#pragma once

#include <array>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "core.h"
#include "crc.h"
#include "flash.h"
#include "gpio_model.h"
#include "i2c.h"
#include "i2c_master.h"
#include "pint.h"
#include "scheduler.h"
#include "spi.h"
#include "spi_master.h"
#include "swm_model.h"
#include "syscon_model.h"

namespace chip {

struct Chip::Impl {
    explicit Impl(const Config& c);

    Config cfg;
    Scheduler sched;
    Counters counters;
    FlashRom mem;
    Syscon syscon;
    Swm swm;
    Gpio gpio;
    Pint pint;
    Crc crc;
    Core core;
    Spi spi0, spi1;
    I2c i2c0, i2c1, i2c2;

    std::array<Spi*, 2> spis() { return {&spi0, &spi1}; }
    std::array<I2c*, 3> i2cs() { return {&i2c0, &i2c1, &i2c2}; }

    // ---- Bus ----
    uint32_t busRead(uint32_t addr, unsigned size);
    void busWrite(uint32_t addr, unsigned size, uint32_t value);
    // The block model that a register access at `addr` goes to, with the offset inside the
    // block in `off`. nullptr when the access is refused (logged as a guest error): no block
    // there, the block unclocked or held in reset, or a width the register does not take.
    Peripheral* registerTarget(uint32_t addr, unsigned size, bool write, uint32_t& off);
    size_t lastBlock = 0;  // index of the block the last register access went to
    AliasResolver alias;

    // ---- Clock ----
    void advance(uint64_t cycles) { sched.runUntil(sched.now() + cycles); }
    uint64_t nsToCycles(uint64_t ns) const;

    // ---- Pins ----
    std::array<Drive, kPinCount> drives{};
    uint64_t levels = ~0ull;  // last resolved levels, bit per pin
    uint64_t contention = 0;  // pins driven from both sides at different levels
    std::vector<PinChange> pinRecord;
    std::function<void(const PinChange&)> pinListener;
    bool bitLevelPins = false;  // the bus masters drive their lines bit by bit
    bool inPinsChanged = false, pinsDirty = false;
    uint64_t drivenLow = 0, drivenHigh = 0;  // bit per pin: drives[] is Low, High
    uint64_t resolveAll();                   // levels of all pins, bit per pin
    bool pinLevel(PortPin pin) const { return pin < kPinCount && ((levels >> pin) & 1u); }
    uint32_t portLevels(unsigned port) const {
        return static_cast<uint32_t>(levels >> (32 * port));
    }
    // Re-resolves every pin after a change of GPIO, routing or external drive.
    void pinsChanged();
    void setDriveInternal(PortPin pin, Drive d);

    // ---- Blocks ----
    void resetBlocks(uint32_t presetMask);  // PRESETCTRL0 bits that went to 0
    void clocksChanged();
    void resetAll();

    // ---- Bus masters and devices ----
    std::vector<std::unique_ptr<SpiMaster>> spiMasters;
    std::vector<std::unique_ptr<I2cMaster>> i2cMasters;
    SpiMaster& spiMaster(const SpiWiring& w);
    I2cMaster& i2cMaster(const I2cWiring& w);

    // ---- Observation ----
    std::vector<std::string> guestLog;
    TraceSink trace;
    std::function<void(uint32_t, uint32_t)> flashListener;
    std::function<void(bool)> flashBusyListener;
    void guestError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool tracing() const { return static_cast<bool>(trace); }
    // "a0 00 12 ..." of the first `max` bytes, for traces.
    static std::string hexBytes(const std::vector<uint8_t>& v, size_t max = 16);
    void emit(TraceKind kind, std::string_view msg) {
        if (trace)
            trace(kind, msg);
    }
    void flashChanged(uint32_t begin, uint32_t end) {
        if (flashListener)
            flashListener(begin, end);
    }
    void flashBusy(bool busy) {
        if (flashBusyListener)
            flashBusyListener(busy);
    }
    uint32_t powerOnCount = 0;
};

}  // namespace chip
