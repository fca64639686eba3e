// Chip: the public facade over Chip::Impl.
#include "chip/chip.h"

#include <algorithm>
#include <cstring>

#include "impl.h"

namespace chip {

// Ends in a full power-on reset, so RAM and registers have defined contents before the first bus
// access.
Chip::Chip(const Config& cfg) : impl_(std::make_unique<Impl>(cfg)) {
    powerOnReset(RamInit::Zero);
}
// Defaulted here, where impl.h makes Impl complete; unique_ptr needs that to delete it.
Chip::~Chip() = default;
const Config& Chip::config() const {
    return impl_->cfg;
}
// Edits act on the live configuration: ramSeed, for example, is read again at each garbage
// power-on.
Config& Chip::config() {
    return impl_->cfg;
}

// ---- Bus -----------------------------------------------------------------------------------
uint32_t Chip::read(uint32_t addr, unsigned size) {
    return impl_->busRead(addr, size);
}
void Chip::write(uint32_t addr, unsigned size, uint32_t value) {
    impl_->busWrite(addr, size, value);
}
// A view of the live array. Bytes changed through it bypass flashChanged(), so the flash listener
// hears nothing of them; loadFlash() does notify.
std::span<uint8_t> Chip::flash() {
    return impl_->mem.flash;
}
std::span<uint8_t> Chip::ram() {
    return impl_->mem.ram;
}
std::span<uint8_t> Chip::rom() {
    return impl_->mem.rom;
}
std::span<uint8_t> Chip::rom6x() {
    return impl_->mem.rom6x;
}
std::vector<MemRegion> Chip::memoryRegions() {
    return {{kFlashBase, impl_->mem.flash, false},
            {kRamBase, impl_->mem.ram, true},
            {kRomBase, impl_->mem.rom, false},
            {kRom6xBase, impl_->mem.rom6x, false}};
}

uint8_t* Chip::hostPtr(uint32_t addr, uint32_t bytes) {
    // The regions of memoryRegions(), looked at in place: firmware memory pointers come here
    // often enough that building the list each time would cost an allocation per look.
    const struct {
        uint32_t base;
        std::span<uint8_t> bytes;
    } regions[] = {{kFlashBase, impl_->mem.flash},
                   {kRamBase, impl_->mem.ram},
                   {kRomBase, impl_->mem.rom},
                   {kRom6xBase, impl_->mem.rom6x}};
    for (const auto& r : regions) {
        // The size test comes before the subtraction, which would otherwise wrap, and addr + bytes
        // is never formed because it could overflow. In the 0x8000-byte flash, 4 bytes at 0x7FFC
        // pass (0x7FFC <= 0x7FFC) but 8 fail (0x7FFC > 0x7FF8). A zero-byte range exactly at a
        // region's end is accepted and yields the one-past-the-end pointer.
        if (addr >= r.base && bytes <= r.bytes.size() && addr - r.base <= r.bytes.size() - bytes)
            return r.bytes.data() + (addr - r.base);
    }
    return nullptr;
}

void Chip::setAliasMemory(AliasResolver resolver) {
    impl_->alias = std::move(resolver);
}
void Chip::setFlashChangedListener(std::function<void(uint32_t, uint32_t)> fn) {
    impl_->flashListener = std::move(fn);
}
void Chip::setFlashBusyListener(std::function<void(bool)> fn) {
    impl_->flashBusyListener = std::move(fn);
}
void Chip::loadFlash(std::span<const uint8_t> image, uint32_t offset) {
    auto& f = impl_->mem.flash;
    std::fill(f.begin(), f.end(), 0xFF);
    // An offset beyond the flash leaves it entirely erased; an image running over the end is cut
    // there.
    if (offset < f.size()) {
        const size_t n = std::min(image.size(), f.size() - offset);
        std::memcpy(f.data() + offset, image.data(), n);
    }
    // The whole range is reported, however short the image, because the fill above touched every
    // byte.
    impl_->flashChanged(0, kFlashSize);
}

// ---- Boot ROM ------------------------------------------------------------------------------
bool Chip::isRomFunction(uint32_t addr) const {
    return impl_->mem.isRomFunction(addr);
}
bool Chip::romCall(uint32_t entryAddr, uint32_t r0, uint32_t r1) {
    return impl_->mem.call(entryAddr, r0, r1);
}
uint32_t Chip::setFroEntry() const {
    return FlashRom::kSetFroFn | 1;
}
uint32_t Chip::requestedFroKHz() const {
    return impl_->mem.froKHz;
}

// ---- Faults --------------------------------------------------------------------------------
void Chip::failPowerAfterFlashOps(uint32_t n) {
    impl_->mem.fault = n ? FlashRom::Fault::After : FlashRom::Fault::None;
    impl_->mem.faultCountdown = n;
}
void Chip::failPowerDuringFlashOp(uint32_t n, uint32_t bytesDone) {
    impl_->mem.fault = n ? FlashRom::Fault::During : FlashRom::Fault::None;
    impl_->mem.faultCountdown = n;
    impl_->mem.faultBytes = bytesDone;
}
// Disarms a fault still to come. A power loss that has already happened stays in powerLost() until
// the next power-on reset.
void Chip::clearPowerFault() {
    impl_->mem.fault = FlashRom::Fault::None;
}
bool Chip::powerLost() const {
    return impl_->mem.powerLost;
}
const std::vector<FlashOp>& Chip::flashLog() const {
    return impl_->mem.log;
}
void Chip::clearFlashLog() {
    impl_->mem.log.clear();
}
// Read from the counters, not from the log: resetCounters() sets it back to 0, clearFlashLog()
// does not.
uint64_t Chip::flashOpCount() const {
    return impl_->counters.flashOps;
}

// ---- Resets --------------------------------------------------------------------------------
void Chip::powerOnReset(RamInit ram) {
    // Leaves an armed power fault in place, so its countdown survives this reset; powerOn() is the
    // variant that disarms it.
    auto& r = impl_->mem.ram;
    if (ram == RamInit::Zero) {
        std::fill(r.begin(), r.end(), 0);
    } else {
        // Deterministic garbage, different at every power-on of this chip.
        uint32_t x = impl_->cfg.ramSeed ^ (0x9E3779B9u * ++impl_->powerOnCount);
        // One xorshift step per byte, keeping the low 8 bits. The same seed and the same number of
        // garbage power-ons reproduce the same RAM, so a run can be repeated. Zero fills do not
        // advance that number.
        for (auto& b : r) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
    }
    impl_->mem.powerLost = false;
    impl_->mem.froKHz = 0;
    impl_->resetAll();
    impl_->emit(TraceKind::Reset, "power-on reset");
}
void Chip::powerOn(RamInit ram) {
    impl_->mem.fault = FlashRom::Fault::None;
    powerOnReset(ram);
}
// Shares resetAll() with the power-on path but skips the RAM fill and the clearing of powerLost
// and froKHz.
void Chip::systemReset() {
    impl_->resetAll();
    impl_->emit(TraceKind::Reset, "system reset");
}
bool Chip::resetRequested() const {
    return impl_->core.resetRequested;
}

// ---- Clock ---------------------------------------------------------------------------------
uint64_t Chip::now() const {
    return impl_->sched.now();
}
void Chip::advance(uint64_t cycles) {
    impl_->advance(cycles);
}
// Takes an absolute cycle on the scale of now(), where advance() takes a distance.
void Chip::advanceTo(uint64_t cycle) {
    impl_->sched.runUntil(cycle);
}
uint64_t Chip::nextEventAt() const {
    return impl_->sched.nextAt();
}
uint32_t Chip::cpuHz() const {
    return impl_->syscon.cpuHz();
}
uint64_t Chip::nsToCycles(uint64_t ns) const {
    return impl_->nsToCycles(ns);
}

// ---- Exceptions ----------------------------------------------------------------------------
uint32_t Chip::pendingException() const {
    return impl_->core.pendingException();
}
// PRIMASK is applied here only, so an exception it holds back still shows in pendingException().
uint32_t Chip::exceptionToTake() const {
    return impl_->core.primask ? kExcNone : impl_->core.pendingException();
}
// Pair each call with completeException() for the same number: while an exception is active, only
// one of higher priority is reported as pending.
void Chip::acknowledgeException(uint32_t exc) {
    impl_->core.acknowledge(exc);
}
void Chip::completeException(uint32_t exc) {
    impl_->core.complete(exc);
}
int Chip::exceptionPriority(uint32_t exc) const {
    return impl_->core.priority(exc);
}
// Numbers from 32 up read as disabled here and as not pending below; setIrqLine() ignores them.
bool Chip::irqEnabled(unsigned irq) const {
    return irq < 32 && impl_->core.enabled(irq);
}
bool Chip::irqPending(unsigned irq) const {
    return irq < 32 && impl_->core.pending(irq);
}
uint32_t Chip::vtor() const {
    return impl_->core.vtor();
}
void Chip::setPrimask(bool masked) {
    impl_->core.primask = masked;
}
bool Chip::primask() const {
    return impl_->core.primask;
}
void Chip::setIrqLine(unsigned irq, bool level) {
    if (irq < 32)
        impl_->core.setLine(irq, level);
}

// ---- Pins ----------------------------------------------------------------------------------
void Chip::setDrive(PortPin pin, Drive d) {
    impl_->setDriveInternal(pin, d);
}
// The range test also covers kNoPin (0xFF), which would otherwise index past the drive table.
Drive Chip::drive(PortPin pin) const {
    return pin < kPinCount ? impl_->drives[pin] : Drive::None;
}
bool Chip::pinLevel(PortPin pin) const {
    return impl_->pinLevel(pin);
}
// Refers to the live record, which grows as pins change. Copy it before advancing the clock if
// iterators or element references must stay valid.
const std::vector<PinChange>& Chip::pinRecord() const {
    return impl_->pinRecord;
}
void Chip::clearPinRecord() {
    impl_->pinRecord.clear();
}
// There is one slot: a new listener replaces the previous one, and nullptr removes it. Whatever
// the function captures must outlive its registration, which is why VcdRecorder clears it in its
// destructor.
void Chip::setPinListener(std::function<void(const PinChange&)> fn) {
    impl_->pinListener = std::move(fn);
}
void Chip::setBitLevelPins(bool on) {
    impl_->bitLevelPins = on;
}

// ---- Bus masters ---------------------------------------------------------------------------
uint64_t Chip::spiMasterTransfer(const SpiWiring& w, std::vector<uint8_t> tx, uint32_t bitRateHz,
                                 SpiCompletion done, SpiTiming timing) {
    return impl_->spiMaster(w).submit(std::move(tx), bitRateHz, timing, std::move(done));
}
bool Chip::cancelSpiMasterTransfer(const SpiWiring& w, uint64_t ticket) {
    return impl_->spiMaster(w).cancel(ticket);
}
uint64_t Chip::i2cMasterTransfer(const I2cWiring& w, uint8_t addr7, std::vector<uint8_t> tx,
                                 size_t rxLen, I2cOptions opt, uint32_t bitRateHz,
                                 I2cCompletion done) {
    return impl_->i2cMaster(w).submit(addr7, std::move(tx), rxLen, opt, bitRateHz, std::move(done));
}
bool Chip::cancelI2cMasterTransfer(const I2cWiring& w, uint64_t ticket) {
    return impl_->i2cMaster(w).cancel(ticket);
}
bool Chip::spiBusy(const SpiWiring& w) const {
    return impl_->spiMaster(w).busy();
}
bool Chip::i2cBusy(const I2cWiring& w) const {
    return impl_->i2cMaster(w).busy();
}
// Devices add up on an I2C wiring, where addresses tell them apart, while attachSpiDevice()
// replaces the one device its wiring holds.
void Chip::attachI2cDevice(const I2cWiring& w, std::shared_ptr<I2cDevice> dev) {
    impl_->i2cMaster(w).devices.push_back(std::move(dev));
}
void Chip::attachSpiDevice(const SpiWiring& w, std::shared_ptr<SpiDevice> dev) {
    impl_->spiMaster(w).device = std::move(dev);
}
// Drops the devices but keeps the master engines. A device is destroyed here only if nobody else
// shares its pointer.
void Chip::detachDevices() {
    for (auto& m : impl_->i2cMasters)
        m->devices.clear();
    for (auto& m : impl_->spiMasters)
        m->device.reset();
}

// ---- Observation ---------------------------------------------------------------------------
const Counters& Chip::counters() const {
    return impl_->counters;
}
// Also zeroes what flashOpCount() returns. The guest error log is stored separately and keeps its
// entries.
void Chip::resetCounters() {
    impl_->counters = Counters{};
}
const std::vector<std::string>& Chip::guestErrorLog() const {
    return impl_->guestLog;
}
// The constructor's own power-on reset comes before a sink can be set, so a sink first sees later
// events.
void Chip::setTraceSink(TraceSink sink) {
    impl_->trace = std::move(sink);
}

}  // namespace chip
