// Register-level model of the microcontroller: memories, boot ROM, peripherals, pins and buses,
// all on one virtual clock counted in CPU cycles.
//
// Two drivers use it: the host build of the firmware (through the hardware access layer, which
// calls read()/write()/romCall() and advances the clock per access) and the emulated CPU of the
// virtual board (memories mapped directly, MMIO callbacks, exceptions from pendingException()).
// The outside world (the bridge, other bus devices, buttons, the host's IRQ line) acts on pins
// and on the bus master engines below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chip {

// ---- Fixed addresses of the memories and the boot ROM --------------------------------------
inline constexpr uint32_t kFlashBase = 0x00000000;
inline constexpr uint32_t kFlashSize = 0x8000;  // 32 KB
inline constexpr uint32_t kSectorSize = 1024;
inline constexpr uint32_t kPageSize = 64;
inline constexpr uint32_t kRamBase = 0x10000000;
inline constexpr uint32_t kRamSize = 0x2000;  // 8 KB
inline constexpr uint32_t kRomBase = 0x0F000000;
inline constexpr uint32_t kRomSize = 0x2000;
inline constexpr uint32_t kRom6xBase = 0x1FFF0000;  // the QVT6x member's ROM
inline constexpr uint32_t kRom6xSize = 0x2000;
inline constexpr uint32_t kIapEntry = 0x0F001FF1;       // Thumb address of the IAP entry
inline constexpr uint32_t kIapEntry6x = 0x1FFF1FF1;     // the same entry on the QVT6x member
inline constexpr uint32_t kRomApiPointer = 0x0F001FF8;  // word -> ROM API table
// Host objects handed to the boot ROM from the host build are seen here (see setAliasMemory).
inline constexpr uint32_t kAliasBase = 0x30000000;
inline constexpr uint32_t kAliasSize = 0x10000000;

// IAP status words.
enum IapStatus : uint32_t {
    CMD_SUCCESS = 0,
    INVALID_COMMAND = 1,
    SRC_ADDR_ERROR = 2,
    DST_ADDR_ERROR = 3,
    SRC_ADDR_NOT_MAPPED = 4,
    DST_ADDR_NOT_MAPPED = 5,
    COUNT_ERROR = 6,
    INVALID_SECTOR = 7,
    SECTOR_NOT_BLANK = 8,
    SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION = 9,
    COMPARE_ERROR = 10,
    BUSY = 11,
    PARAM_ERROR = 12,
};

// Exception numbers (the CPU's numbering; IRQ n is exception 16 + n).
inline constexpr uint32_t kExcNone = 0;
inline constexpr uint32_t kExcSvc = 11;
inline constexpr uint32_t kExcPendSv = 14;
inline constexpr uint32_t kExcSysTick = 15;
inline constexpr uint32_t kExcIrq0 = 16;

// A pin is one byte port * 32 + pin (P0_14 = 14, P1_15 = 47). Ports 0 and 1.
using PortPin = uint8_t;
inline constexpr PortPin kNoPin = 0xFF;
inline constexpr unsigned kPinCount = 64;
constexpr PortPin portPin(unsigned port, unsigned pin) {
    return static_cast<PortPin>(port * 32 + pin);
}

// What the outside world does to a pin.
enum class Drive : uint8_t { None, Low, High, PullUp };

// One change of a pin's resolved level.
struct PinChange {
    uint64_t cycle;
    PortPin pin;
    bool level;
};

// ---- Buses as seen from outside -----------------------------------------------------------
struct SpiWiring {
    PortPin sck, mosi, miso, ssel;
};
struct I2cWiring {
    PortPin scl, sda;
};

// Timing of one SPI master transfer (the master always uses mode 0, MSB first, 8-bit frames).
struct SpiTiming {
    uint32_t leadNs = 2000;  // SSEL asserted -> first clock edge
    uint32_t lagNs = 2000;   // last clock edge -> SSEL released
    uint32_t gapNs = 0;      // between frames
};
struct SpiResult {
    std::vector<uint8_t> rx;  // one byte per byte sent
    uint32_t underruns = 0;   // frames the chip slave had no TXDAT for (MISO got the filler)
    uint32_t overruns = 0;    // frames the chip slave lost because RXDAT was not read
};
using SpiCompletion = std::function<void(const SpiResult&)>;

// Busy is never produced by the model (transfers queue per wiring); callers may use it.
enum class I2cStatus : uint8_t { Ok, AddrNack, DataNack, Timeout, Busy };
struct I2cOptions {
    bool repeatedStart = false;  // between the write and the read part: Sr instead of P + S
};
struct I2cResult {
    I2cStatus status = I2cStatus::Ok;
    size_t nackAtByte = 0;    // DataNack: index of the written byte the slave refused
    bool readPhase = false;   // AddrNack: true when the address of the read part was refused
    std::vector<uint8_t> rx;  // bytes read (released SDA reads 0xFF)
};
using I2cCompletion = std::function<void(const I2cResult&)>;

// Another bus device in the outside world (a stand-in for a chip on the board). The master
// engines consult devices only when no chip peripheral answers the address or selection.
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    // START (or repeated START) with this address; true acknowledges.
    virtual bool start(uint8_t addr7, bool read) = 0;
    // A byte written by the master; true acknowledges.
    virtual bool write(uint8_t byte) = 0;
    // The next byte for the master; `last` is true when the master will NACK it.
    virtual uint8_t read(bool last) = 0;
    virtual void stop() {}
};
class SpiDevice {
  public:
    virtual ~SpiDevice() = default;
    virtual void select() {}
    // One frame: the device receives `mosi` and returns its MISO byte.
    virtual uint8_t exchange(uint8_t mosi) = 0;
    virtual void deselect() {}
};

// ---- Flash operations, faults, statistics ---------------------------------------------------
enum class FlashOpKind : uint8_t { EraseSectors, ErasePages, Program };
struct FlashOp {
    FlashOpKind kind;
    uint32_t addr;   // first byte affected
    uint32_t bytes;  // bytes affected
    uint64_t cycle;  // when the operation started
    bool completed;  // false when power was cut during it
};

struct Config {
    uint64_t sectorEraseCycles = 120000;         // per sector (4 ms at 30 MHz)
    uint64_t pageEraseCycles = 120000;           // per erase-pages call
    uint64_t programCycles = 30000;              // per copy call (1 ms at 30 MHz)
    uint64_t i2cStretchTimeoutCycles = 1500000;  // 50 ms at 30 MHz
    uint8_t spiUnderrunFiller = 0xFF;            // MISO byte when TXDAT was not loaded in time
    uint32_t ramSeed = 0x1234567;                // pattern of "garbage" RAM at power-on
};

struct Counters {
    uint64_t guestErrors = 0;               // bad offsets, unclocked / held-in-reset accesses, ...
    uint64_t registerAccesses = 0;          // peripheral and core register reads and writes
    uint64_t flashOps = 0;                  // completed or cut erase / program operations
    std::array<uint32_t, 2> spiOverruns{};  // per SPI0, SPI1
    std::array<uint32_t, 2> spiUnderruns{};
    uint64_t pinContentions = 0;  // the chip drives a pin the outside also drives
};

enum class RamInit : uint8_t { Zero, Garbage };

enum class TraceKind : uint8_t { Bus, Gpio, Flash, Guest, Reset };
using TraceSink = std::function<void(TraceKind, std::string_view)>;

// A host memory window that the bus resolves at kAliasBase.. (nullptr when unmapped).
using AliasResolver = std::function<uint8_t*(uint32_t addr, uint32_t bytes)>;

struct MemRegion {
    uint32_t base;
    std::span<uint8_t> bytes;
    bool writable;  // RAM; flash and ROM change only through the model
};

class Chip {
  public:
    explicit Chip(const Config& cfg = Config{});
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    const Config& config() const;
    Config& config();

    // ---- Bus (CPU side) ----
    // Reads 1, 2 or 4 bytes at a bus address (memories, ROM, peripherals, core registers).
    uint32_t read(uint32_t addr, unsigned size);
    // Writes 1, 2 or 4 bytes at a bus address.
    void write(uint32_t addr, unsigned size, uint32_t value);
    // Host view of the memories, for direct mapping by an emulator.
    std::span<uint8_t> flash();
    std::span<uint8_t> ram();
    std::span<uint8_t> rom();    // at kRomBase
    std::span<uint8_t> rom6x();  // at kRom6xBase
    std::vector<MemRegion> memoryRegions();
    // Host pointer for [addr, addr+bytes) inside flash, RAM or ROM; nullptr otherwise.
    uint8_t* hostPtr(uint32_t addr, uint32_t bytes);
    // Where host memory outside the model is resolved (the host build's HAL sets this).
    void setAliasMemory(AliasResolver resolver);
    // Called with [begin, end) after every erase or program (translated code must be dropped).
    void setFlashChangedListener(std::function<void(uint32_t begin, uint32_t end)> fn);
    // Called with true when an erase or program starts taking time and with false when it has
    // ended (at now(), both times). An operation cut by a power fault takes no time: no call.
    void setFlashBusyListener(std::function<void(bool busy)> fn);
    // Replaces the whole flash content (an image file); shorter data is padded with 0xFF.
    void loadFlash(std::span<const uint8_t> image, uint32_t offset = 0);

    // ---- Boot ROM ----
    // True when addr (Thumb bit ignored) is a ROM function the model performs.
    bool isRomFunction(uint32_t addr) const;
    // Performs the ROM function at entryAddr with the argument registers r0, r1 (IAP: command
    // and result word addresses; set-FRO: frequency in kHz). False when it is no ROM function.
    bool romCall(uint32_t entryAddr, uint32_t r0, uint32_t r1);
    // The ROM address of the power API's set-FRO-frequency function (Thumb bit set).
    uint32_t setFroEntry() const;
    // FRO frequency last requested through the power API (kHz, 0 if never).
    uint32_t requestedFroKHz() const;

    // ---- Flash faults and statistics ----
    // Cut the power right after the n-th (1-based, counted from now) flash operation completes.
    void failPowerAfterFlashOps(uint32_t n);
    // Cut the power during the n-th flash operation, after `bytesDone` of its bytes took effect.
    void failPowerDuringFlashOp(uint32_t n, uint32_t bytesDone);
    void clearPowerFault();
    bool powerLost() const;
    const std::vector<FlashOp>& flashLog() const;
    void clearFlashLog();
    uint64_t flashOpCount() const;

    // ---- Resets and power ----
    // Power-on reset: every register, RAM zeroed or filled with garbage; flash kept.
    void powerOnReset(RamInit ram = RamInit::Zero);
    // Restores power after powerLost(): a power-on reset with flash kept.
    void powerOn(RamInit ram = RamInit::Garbage);
    // System reset (AIRCR request): peripherals and core registers reset, RAM and flash kept.
    void systemReset();
    // True after the firmware wrote 0x05FA0004 to AIRCR; cleared by a reset.
    bool resetRequested() const;

    // ---- Clock ----
    uint64_t now() const;
    // Moves the clock forward, running every scheduled event that falls due.
    void advance(uint64_t cycles);
    void advanceTo(uint64_t cycle);
    // Cycle of the next scheduled event (UINT64_MAX when none).
    uint64_t nextEventAt() const;
    // Current CPU clock (main clock / SYSAHBCLKDIV).
    uint32_t cpuHz() const;
    // Cycles that `ns` nanoseconds take at the current CPU clock (at least 1).
    uint64_t nsToCycles(uint64_t ns) const;

    // ---- Exceptions (NVIC, SCB, SysTick) ----
    // Highest-priority enabled pending exception able to preempt the current execution
    // priority, PRIMASK ignored; kExcNone if none.
    uint32_t pendingException() const;
    // As pendingException(), but kExcNone while PRIMASK is set.
    uint32_t exceptionToTake() const;
    // The CPU entered exception `exc`: pending cleared, active set.
    void acknowledgeException(uint32_t exc);
    // The CPU returned from exception `exc`: active cleared.
    void completeException(uint32_t exc);
    // Priority of exception `exc` (0..3 after shifting out the unimplemented bits; -1 NMI).
    int exceptionPriority(uint32_t exc) const;
    bool irqEnabled(unsigned irq) const;
    bool irqPending(unsigned irq) const;
    uint32_t vtor() const;
    void setPrimask(bool masked);
    bool primask() const;
    // Raises or lowers an interrupt line from outside the modelled peripherals.
    void setIrqLine(unsigned irq, bool level);

    // ---- Pins ----
    void setDrive(PortPin pin, Drive d);
    Drive drive(PortPin pin) const;
    // Resolved level of the pin (what a voltmeter would show).
    bool pinLevel(PortPin pin) const;
    // Every change of a resolved pin level since the last clearPinRecord(), in time order
    // (bounded: past about a million entries the older half is dropped).
    const std::vector<PinChange>& pinRecord() const;
    void clearPinRecord();
    // Called on every change of a resolved pin level.
    void setPinListener(std::function<void(const PinChange&)> fn);
    // While on, the SPI and I2C masters drive every line of a transfer bit by bit at its
    // modelled timing (SPI SCK, MOSI and the slave's MISO; I2C SCL and SDA as resolved from
    // both sides), for waveform recording. Off, they keep the cheap path: SPI drives bits only
    // while a pin-interrupt channel watches its lines, I2C leaves its lines alone. The timing
    // of transfers is the same either way.
    void setBitLevelPins(bool on);

    // ---- Bus masters (the outside world's side) ----
    // Starts an SPI transfer (select, one frame per byte, deselect); `done` runs when SSEL has
    // been released. 0 bytes is a bare select/deselect. A transfer already running on the same
    // wiring completes first (transfers queue per wiring). Returns a ticket for the cancel.
    uint64_t spiMasterTransfer(const SpiWiring& w, std::vector<uint8_t> tx, uint32_t bitRateHz,
                               SpiCompletion done, SpiTiming timing = SpiTiming{});
    // Gives up a transfer nobody waits for any more: a queued one never starts, the one in
    // progress ends now (SSEL released mid-transfer). `done` is not called. False when the
    // transfer has already completed.
    bool cancelSpiMasterTransfer(const SpiWiring& w, uint64_t ticket);
    // Starts an I2C transaction: write part (when tx is not empty or rxLen is 0), then read part
    // of rxLen bytes (the master NACKs the last), STOP. Completion reports NACKs and data.
    // Transactions queue per wiring. Returns a ticket for the cancel.
    uint64_t i2cMasterTransfer(const I2cWiring& w, uint8_t addr7, std::vector<uint8_t> tx,
                               size_t rxLen, I2cOptions opt, uint32_t bitRateHz,
                               I2cCompletion done);
    // Gives up a transaction nobody waits for any more: a queued one never starts; the one in
    // progress ends as an aborted master ends it, after the byte in flight (a read byte taken
    // then is NACKed), with a STOP, so the slave sees the end of the transaction. `done` is
    // not called. False when the transaction has already completed.
    bool cancelI2cMasterTransfer(const I2cWiring& w, uint64_t ticket);
    // True while a master transfer on this wiring is in progress or queued.
    bool spiBusy(const SpiWiring& w) const;
    bool i2cBusy(const I2cWiring& w) const;
    void attachI2cDevice(const I2cWiring& w, std::shared_ptr<I2cDevice> dev);
    void attachSpiDevice(const SpiWiring& w, std::shared_ptr<SpiDevice> dev);
    void detachDevices();

    // ---- Observation ----
    const Counters& counters() const;
    void resetCounters();
    // Most recent guest errors (bounded), oldest first.
    const std::vector<std::string>& guestErrorLog() const;
    void setTraceSink(TraceSink sink);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace chip
