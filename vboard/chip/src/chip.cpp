// Chip: the public facade. Stage 1 keeps the memories and the clock; the peripherals follow.
#include "chip/chip.h"

#include <algorithm>
#include <cstring>

namespace chip {

struct Chip::Impl {
    Config cfg;
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF);
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
    std::vector<uint8_t> rom = std::vector<uint8_t>(kRomSize, 0);
    std::vector<uint8_t> rom6x = std::vector<uint8_t>(kRom6xSize, 0);
    uint64_t now = 0;
    Counters counters;
    std::vector<std::string> guestLog;
    std::vector<FlashOp> flashLog;
    std::vector<PinChange> pinRecord;
    std::array<Drive, kPinCount> drives{};
    bool primask = false;
    bool resetRequested = false;
    bool powerLost = false;
    uint32_t froKHz = 0;
    AliasResolver alias;
    std::function<void(uint32_t, uint32_t)> flashChanged;
    std::function<void(const PinChange&)> pinListener;
    TraceSink trace;
};

Chip::Chip(const Config& cfg) : impl_(std::make_unique<Impl>()) { impl_->cfg = cfg; }
Chip::~Chip() = default;
const Config& Chip::config() const { return impl_->cfg; }
Config& Chip::config() { return impl_->cfg; }

uint8_t* Chip::hostPtr(uint32_t addr, uint32_t bytes) {
    auto in = [&](uint32_t base, std::vector<uint8_t>& v) -> uint8_t* {
        if (addr >= base && bytes <= v.size() && addr - base <= v.size() - bytes)
            return v.data() + (addr - base);
        return nullptr;
    };
    if (auto* p = in(kFlashBase, impl_->flash)) return p;
    if (auto* p = in(kRamBase, impl_->ram)) return p;
    if (auto* p = in(kRomBase, impl_->rom)) return p;
    return in(kRom6xBase, impl_->rom6x);
}

uint32_t Chip::read(uint32_t addr, unsigned size) {
    uint32_t v = 0;
    if (auto* p = hostPtr(addr, size)) std::memcpy(&v, p, size);
    return v;
}
void Chip::write(uint32_t addr, unsigned size, uint32_t value) {
    if (addr >= kRamBase && addr - kRamBase <= kRamSize - size)
        std::memcpy(impl_->ram.data() + (addr - kRamBase), &value, size);
}
std::span<uint8_t> Chip::flash() { return impl_->flash; }
std::span<uint8_t> Chip::ram() { return impl_->ram; }
std::span<uint8_t> Chip::rom() { return impl_->rom; }
std::span<uint8_t> Chip::rom6x() { return impl_->rom6x; }
std::vector<MemRegion> Chip::memoryRegions() {
    return {{kFlashBase, impl_->flash, false},
            {kRamBase, impl_->ram, true},
            {kRomBase, impl_->rom, false},
            {kRom6xBase, impl_->rom6x, false}};
}
void Chip::setAliasMemory(AliasResolver r) { impl_->alias = std::move(r); }
void Chip::setFlashChangedListener(std::function<void(uint32_t, uint32_t)> fn) {
    impl_->flashChanged = std::move(fn);
}
void Chip::loadFlash(std::span<const uint8_t> image, uint32_t offset) {
    std::fill(impl_->flash.begin(), impl_->flash.end(), 0xFF);
    for (size_t i = 0; i < image.size() && offset + i < kFlashSize; ++i)
        impl_->flash[offset + i] = image[i];
}

bool Chip::isRomFunction(uint32_t) const { return false; }
bool Chip::romCall(uint32_t, uint32_t, uint32_t) { return false; }
uint32_t Chip::setFroEntry() const { return 0; }
uint32_t Chip::requestedFroKHz() const { return impl_->froKHz; }

void Chip::failPowerAfterFlashOps(uint32_t) {}
void Chip::failPowerDuringFlashOp(uint32_t, uint32_t) {}
void Chip::clearPowerFault() {}
bool Chip::powerLost() const { return impl_->powerLost; }
const std::vector<FlashOp>& Chip::flashLog() const { return impl_->flashLog; }
void Chip::clearFlashLog() { impl_->flashLog.clear(); }
uint64_t Chip::flashOpCount() const { return impl_->counters.flashOps; }

void Chip::powerOnReset(RamInit) { std::fill(impl_->ram.begin(), impl_->ram.end(), 0); }
void Chip::powerOn(RamInit r) { powerOnReset(r); }
void Chip::systemReset() { impl_->resetRequested = false; }
bool Chip::resetRequested() const { return impl_->resetRequested; }

uint64_t Chip::now() const { return impl_->now; }
void Chip::advance(uint64_t cycles) { impl_->now += cycles; }
void Chip::advanceTo(uint64_t cycle) { impl_->now = std::max(impl_->now, cycle); }
uint64_t Chip::nextEventAt() const { return UINT64_MAX; }
uint32_t Chip::cpuHz() const { return 30000000; }
uint64_t Chip::nsToCycles(uint64_t ns) const {
    return std::max<uint64_t>(1, ns * cpuHz() / 1000000000ull);
}

uint32_t Chip::pendingException() const { return kExcNone; }
uint32_t Chip::exceptionToTake() const { return kExcNone; }
void Chip::acknowledgeException(uint32_t) {}
void Chip::completeException(uint32_t) {}
int Chip::exceptionPriority(uint32_t) const { return 0; }
bool Chip::irqEnabled(unsigned) const { return false; }
bool Chip::irqPending(unsigned) const { return false; }
uint32_t Chip::vtor() const { return 0; }
void Chip::setPrimask(bool m) { impl_->primask = m; }
bool Chip::primask() const { return impl_->primask; }
void Chip::setIrqLine(unsigned, bool) {}

void Chip::setDrive(PortPin pin, Drive d) {
    if (pin < kPinCount) impl_->drives[pin] = d;
}
Drive Chip::drive(PortPin pin) const { return pin < kPinCount ? impl_->drives[pin] : Drive::None; }
bool Chip::pinLevel(PortPin pin) const {
    return pin < kPinCount && impl_->drives[pin] != Drive::Low;
}
const std::vector<PinChange>& Chip::pinRecord() const { return impl_->pinRecord; }
void Chip::clearPinRecord() { impl_->pinRecord.clear(); }
void Chip::setPinListener(std::function<void(const PinChange&)> fn) {
    impl_->pinListener = std::move(fn);
}

void Chip::spiMasterTransfer(const SpiWiring&, std::vector<uint8_t>, uint32_t, SpiCompletion,
                             SpiTiming) {}
void Chip::i2cMasterTransfer(const I2cWiring&, uint8_t, std::vector<uint8_t>, size_t, I2cOptions,
                             uint32_t, I2cCompletion) {}
bool Chip::spiBusy(const SpiWiring&) const { return false; }
bool Chip::i2cBusy(const I2cWiring&) const { return false; }
void Chip::attachI2cDevice(const I2cWiring&, std::shared_ptr<I2cDevice>) {}
void Chip::attachSpiDevice(const SpiWiring&, std::shared_ptr<SpiDevice>) {}
void Chip::detachDevices() {}

const Counters& Chip::counters() const { return impl_->counters; }
void Chip::resetCounters() { impl_->counters = Counters{}; }
const std::vector<std::string>& Chip::guestErrorLog() const { return impl_->guestLog; }
void Chip::setTraceSink(TraceSink sink) { impl_->trace = std::move(sink); }

}  // namespace chip
