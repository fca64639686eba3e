// Bus decoding, clock gating, pin resolution and resets.
#include "impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>

namespace chip {

namespace {
constexpr size_t kGuestLogMax = 256;
constexpr size_t kPinRecordMax = 1u << 20;
}  // namespace

// Members are built in the order impl.h declares them, whatever the order written here. Each block
// receives *this while the blocks declared after it do not exist yet, so its constructor must not
// reach through the reference for them.
Chip::Impl::Impl(const Config& c)
    : cfg(c),
      mem(*this),
      syscon(*this),
      swm(*this),
      gpio(*this),
      pint(*this),
      crc(*this),
      core(*this),
      spi0(*this, 0, SYSCON_CLK_SPI0_BIT, QVT_SPI0_IRQn,
           {SWM_FUNC_SPI0_SCK, SWM_FUNC_SPI0_MOSI, SWM_FUNC_SPI0_MISO, SWM_FUNC_SPI0_SSEL0,
            SWM_FUNC_SPI0_SSEL1}),
      spi1(*this, 1, SYSCON_CLK_SPI1_BIT, QVT_SPI1_IRQn,
           {SWM_FUNC_SPI1_SCK, SWM_FUNC_SPI1_MOSI, SWM_FUNC_SPI1_MISO, SWM_FUNC_SPI1_SSEL0,
            SWM_FUNC_SPI1_SSEL1}),
      i2c0(*this, 0, SYSCON_CLK_I2C0_BIT, QVT_I2C0_IRQn, SWM_FUNC_I2C0_SDA, SWM_FUNC_I2C0_SCL),
      i2c1(*this, 1, SYSCON_CLK_I2C1_BIT, QVT_I2C1_IRQn, SWM_FUNC_I2C1_SDA, SWM_FUNC_I2C1_SCL),
      i2c2(*this, 2, SYSCON_CLK_I2C2_BIT, QVT_I2C2_IRQn, SWM_FUNC_I2C2_SDA, SWM_FUNC_I2C2_SCL) {
    drives.fill(Drive::None);
}

// Formats into a fixed buffer, so a message longer than 159 characters is cut. When the log is
// full its oldest entry goes, while the counter keeps the full total.
void Chip::Impl::guestError(const char* fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    counters.guestErrors++;
    if (guestLog.size() >= kGuestLogMax)
        guestLog.erase(guestLog.begin());
    guestLog.emplace_back(buf);
    emit(TraceKind::Guest, buf);
    // Debugging aid: QVT_GUEST_DEBUG=1 in the environment prints every guest error.
    if (std::getenv("QVT_GUEST_DEBUG"))
        std::fprintf(stderr, "guest error: %s\n", buf);
}

std::string Chip::Impl::hexBytes(const std::vector<uint8_t>& v, size_t max) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < v.size() && i < max; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", v[i]);
        out += b;
    }
    if (v.size() > max)
        out += " ...";
    return out;
}

// Rounds down, but to no less than one cycle: at 12 MHz, 1000 ns gives 12, and 50 ns (0.6 cycles)
// gives 1. The product of ns and Hz has to fit 64 bits, which at 30 MHz holds up to about 614
// seconds.
uint64_t Chip::Impl::nsToCycles(uint64_t ns) const {
    const uint64_t c = ns * syscon.cpuHz() / 1000000000ull;
    return c ? c : 1;
}

// ---- Bus -----------------------------------------------------------------------------------

namespace {
struct Block {
    uint32_t base, size;
    int clockBit;  // -1: always clocked (or gated inside the block)
    const char* name;
};
// lastBlock is an index into this table. A row added here needs a case in registerTarget() as
// well, since a base without one ends up at the core.
constexpr Block kBlocks[] = {
    {QVT_SWM_BASE, 0x4000, SYSCON_CLK_SWM_BIT, "SWM"},
    {QVT_SYSCON_BASE, 0x4000, -1, "SYSCON"},
    {QVT_I2C0_BASE, 0x4000, SYSCON_CLK_I2C0_BIT, "I2C0"},
    {QVT_I2C1_BASE, 0x4000, SYSCON_CLK_I2C1_BIT, "I2C1"},
    {QVT_SPI0_BASE, 0x4000, SYSCON_CLK_SPI0_BIT, "SPI0"},
    {QVT_SPI1_BASE, 0x4000, SYSCON_CLK_SPI1_BIT, "SPI1"},
    {QVT_I2C2_BASE, 0x4000, SYSCON_CLK_I2C2_BIT, "I2C2"},
    {QVT_CRC_BASE, 0x1000, SYSCON_CLK_CRC_BIT, "CRC"},
    {QVT_GPIO_BASE, 0x4000, -1, "GPIO"},
    {QVT_PINT_BASE, 0x1000, SYSCON_CLK_GPIO_INT_BIT, "PINT"},
    {QVT_SCS_BASE, 0x1000, -1, "SCS"},
};
}  // namespace

Peripheral* Chip::Impl::registerTarget(uint32_t addr, unsigned size, bool write, uint32_t& off) {
    const char* const op = write ? "write" : "read";
    // A poll loop hits the same block over and over: the block of the last access is looked at
    // first (the blocks do not overlap, so the order of the look does not matter).
    size_t i = lastBlock;
    // The unsigned subtraction tests both ends at once, as an address below the base wraps to a
    // huge number. With base 0x1000 and size 0x4000, 0x4FFF gives 0x3FFF and matches, while 0x0FFF
    // gives 0xFFFFFFFF and does not.
    if (addr - kBlocks[i].base >= kBlocks[i].size) {
        i = 0;
        while (i < std::size(kBlocks) && addr - kBlocks[i].base >= kBlocks[i].size)
            ++i;
    }
    if (i < std::size(kBlocks)) {
        const Block& b = kBlocks[i];
        // Stored on a hit only, so it stays a valid index after an access to an unmapped address.
        lastBlock = i;
        counters.registerAccesses++;
        off = addr - b.base;
        if (b.clockBit >= 0 && !syscon.clockOn(b.clockBit)) {
            guestError("%s: %s at offset 0x%03X while its clock is off", b.name, op, off);
            return nullptr;
        }
        if (b.clockBit >= 0 && syscon.inReset(b.clockBit)) {
            guestError("%s: %s at offset 0x%03X while held in reset", b.name, op, off);
            return nullptr;
        }
        // GPIO and the core's registers take every width, the CRC data register takes 8-, 16-
        // and 32-bit writes; every other register is a word.
        const bool crcData = write && b.base == QVT_CRC_BASE && off == QVT_OFF(QVT_CRC_T, WRDATA32);
        if (size != 4 && !crcData && b.base != QVT_GPIO_BASE && b.base != QVT_SCS_BASE) {
            guestError("%s: %u-byte %s at offset 0x%03X", b.name, size, op, off);
            return nullptr;
        }
        switch (b.base) {
            case QVT_SWM_BASE:
                return &swm;
            case QVT_SYSCON_BASE:
                return &syscon;
            case QVT_I2C0_BASE:
                return &i2c0;
            case QVT_I2C1_BASE:
                return &i2c1;
            case QVT_I2C2_BASE:
                return &i2c2;
            case QVT_SPI0_BASE:
                return &spi0;
            case QVT_SPI1_BASE:
                return &spi1;
            case QVT_CRC_BASE:
                return &crc;
            case QVT_GPIO_BASE:
                return &gpio;
            case QVT_PINT_BASE:
                return &pint;
            // Only the SCS row is left here: every other base in the table has its own case.
            default:
                return &core;
        }
    }
    guestError("bus: %s of unmapped address 0x%08X", op, addr);
    return nullptr;
}

uint32_t Chip::Impl::busRead(uint32_t addr, unsigned size) {
    if (mem.powerLost)
        return 0;
    // For these sizes, size - 1 masks the low address bits: a 4-byte read at 0x1002 leaves 2 and
    // is refused. Alignment also keeps an access from running past a region whose bounds are
    // multiples of 4.
    if ((size != 1 && size != 2 && size != 4) || (addr & (size - 1))) {
        guestError("bus: unaligned %u-byte read at 0x%08X", size, addr);
        return 0;
    }
    auto fromMem = [&](const uint8_t* p) {
        // Starts at zero because only `size` bytes are copied into it. On a little-endian host the
        // bytes 34 12, read as a halfword, give 0x00001234.
        uint32_t v = 0;
        std::memcpy(&v, p, size);
        return v;
    };
    if (addr < kFlashSize)
        return fromMem(&mem.flash[addr]);
    if (addr - kRamBase < kRamSize)
        return fromMem(&mem.ram[addr - kRamBase]);
    if (addr - kRomBase < kRomSize)
        return fromMem(&mem.rom[addr - kRomBase]);
    if (addr - kRom6xBase < kRom6xSize)
        return fromMem(&mem.rom6x[addr - kRom6xBase]);
    if (addr - kAliasBase < kAliasSize) {
        if (const uint8_t* p = alias ? alias(addr, size) : nullptr)
            return fromMem(p);
        guestError("bus: read of unresolved host alias 0x%08X", addr);
        return 0;
    }
    uint32_t off = 0;
    Peripheral* block = registerTarget(addr, size, false, off);
    return block ? block->read(off, size) : 0;
}

void Chip::Impl::busWrite(uint32_t addr, unsigned size, uint32_t value) {
    if (mem.powerLost)
        return;
    if ((size != 1 && size != 2 && size != 4) || (addr & (size - 1))) {
        guestError("bus: unaligned %u-byte write at 0x%08X", size, addr);
        return;
    }
    // Drops bits above the access width before a block sees the value; size 1 keeps 0xFF. Words
    // are left out because shifting a 32-bit value by 32 is undefined.
    if (size < 4)
        value &= (1u << (8 * size)) - 1;
    if (addr - kRamBase < kRamSize) {
        std::memcpy(&mem.ram[addr - kRamBase], &value, size);
        return;
    }
    if (addr < kFlashSize || addr - kRomBase < kRomSize || addr - kRom6xBase < kRom6xSize) {
        guestError("bus: store to read-only memory at 0x%08X", addr);
        return;
    }
    if (addr - kAliasBase < kAliasSize) {
        if (uint8_t* p = alias ? alias(addr, size) : nullptr) {
            std::memcpy(p, &value, size);
            return;
        }
        guestError("bus: write of unresolved host alias 0x%08X", addr);
        return;
    }
    uint32_t off = 0;
    if (Peripheral* block = registerTarget(addr, size, true, off))
        block->write(off, size, value);
}

// ---- Pins ----------------------------------------------------------------------------------

// GPIO output (unless a movable function owns the pin), else the outside driver, else the
// pull-up every pin has after reset. All pins at once, a bit per pin; an output that starts to
// fight the outside driver is counted and traced, in pin order.
uint64_t Chip::Impl::resolveAll() {
    // Port 1 takes the upper half, so P1_3 is bit 35. The widening to 64 bits has to come before
    // the shift.
    const uint64_t dir = gpio.dir(0) | uint64_t{gpio.dir(1)} << 32;
    const uint64_t latch = gpio.latch(0) | uint64_t{gpio.latch(1)} << 32;
    const uint64_t out = dir & ~swm.functionPins();  // pins the GPIO output drives
    const uint64_t fight = out & ((drivenLow & latch) | (drivenHigh & ~latch));
    // Only pins that were not fighting in the previous pass are counted, so a lasting conflict
    // counts once. Each step clears the lowest set bit: 0b0110 handles pin 1, becomes 0b0100, then
    // handles pin 2.
    for (uint64_t started = fight & ~contention; started; started &= started - 1) {
        const unsigned pin = static_cast<unsigned>(__builtin_ctzll(started));
        counters.pinContentions++;
        if (tracing()) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "P%u_%u: output fights the outside driver", pin / 32,
                          pin % 32);
            emit(TraceKind::Gpio, msg);
        }
    }
    contention = fight;
    // An output pin reads its own latch even in a fight. Any other pin is high unless the outside
    // holds it low, so an outside High and no driver at all look the same.
    return (latch & out) | (~out & ~drivenLow);
}

// A callback that changes a pin calls back into here. The inner call only leaves a mark and the
// outer one repeats, so edges are reported pass by pass without deep recursion. The loop ends
// after a pass in which nobody asked for another, so listeners have to settle.
void Chip::Impl::pinsChanged() {
    if (inPinsChanged) {
        pinsDirty = true;  // a listener changed something: resolve again after this pass
        return;
    }
    inPinsChanged = true;
    do {
        // Cleared before resolving, so that a change made during this pass is not lost.
        pinsDirty = false;
        const uint64_t now = resolveAll();
        const uint64_t changed = now ^ levels;
        // Stored before anyone is told, so a callback that asks pinLevel() sees the new state of
        // all pins, including those whose change is reported after its own.
        levels = now;
        for (uint64_t left = changed; left; left &= left - 1) {
            const PortPin p = static_cast<PortPin>(__builtin_ctzll(left));
            const PinChange c{sched.now(), p, static_cast<bool>((now >> p) & 1u)};
            // Bounded so an endless blinking run cannot eat the memory: the older half goes.
            if (pinRecord.size() >= kPinRecordMax)
                pinRecord.erase(pinRecord.begin(), pinRecord.begin() + kPinRecordMax / 2);
            pinRecord.push_back(c);
            if (tracing()) {
                char msg[48];
                std::snprintf(msg, sizeof msg, "P%u_%u -> %d", p / 32, p % 32, c.level ? 1 : 0);
                emit(TraceKind::Gpio, msg);
            }
            pint.pinEdge(p, c.level);
            if (pinListener)
                pinListener(c);
        }
        // Select lines may have moved (pin level or routing).
        spi0.pinsChanged();
        spi1.pinsChanged();
    } while (pinsDirty);
    inPinsChanged = false;
}

void Chip::Impl::setDriveInternal(PortPin pin, Drive d) {
    if (pin >= kPinCount || drives[pin] == d)
        return;
    drives[pin] = d;
    const uint64_t bit = 1ull << pin;
    // A pin's bit is set in at most one of the two masks: Low clears it in drivenHigh, High clears
    // it in drivenLow, and None clears it in both.
    drivenLow = d == Drive::Low ? (drivenLow | bit) : (drivenLow & ~bit);
    drivenHigh = d == Drive::High ? (drivenHigh | bit) : (drivenHigh & ~bit);
    pinsChanged();
}

// ---- Blocks --------------------------------------------------------------------------------

void Chip::Impl::resetBlocks(uint32_t m) {
    auto bit = [&](unsigned b) { return (m >> b) & 1u; };
    if (bit(SYSCON_CLK_I2C0_BIT))
        i2c0.reset();
    if (bit(SYSCON_CLK_I2C1_BIT))
        i2c1.reset();
    if (bit(SYSCON_CLK_I2C2_BIT))
        i2c2.reset();
    if (bit(SYSCON_CLK_SPI0_BIT))
        spi0.reset();
    if (bit(SYSCON_CLK_SPI1_BIT))
        spi1.reset();
    if (bit(SYSCON_CLK_GPIO0_BIT))
        gpio.resetPort(0);
    if (bit(SYSCON_CLK_GPIO1_BIT))
        gpio.resetPort(1);
    if (bit(SYSCON_CLK_SWM_BIT))
        swm.reset();
    if (bit(SYSCON_CLK_CRC_BIT))
        crc.reset();
    if (bit(SYSCON_CLK_GPIO_INT_BIT))
        pint.reset();
}

// Spi and Pint pull their interrupt lines low while unclocked but keep their flags, so update()
// has to run on each clock change to drop the lines or bring them back.
void Chip::Impl::clocksChanged() {
    for (Spi* s : spis())
        s->update();
    for (I2c* i : i2cs())
        i->update();
    pint.update();
}

// The order matters: Spi::reset() and Pint::reset() end in update(), which reads the clock state
// from syscon and sets lines in core, so those two are reset first. The closing pass resolves the
// pins from the reset GPIO and routing. The outside drives are not cleared here, as they belong to
// the world around the chip.
void Chip::Impl::resetAll() {
    syscon.reset();
    mem.reset();
    core.reset();
    gpio.reset();
    swm.reset();
    crc.reset();
    for (Spi* s : spis())
        s->reset();
    for (I2c* i : i2cs())
        i->reset();
    pint.reset();
    pinsChanged();
}

// Returns the existing master when all four pins match, so devices that share a wiring share one
// master; otherwise it creates one. Holding them by unique_ptr keeps references handed out earlier
// valid when the vector grows.
SpiMaster& Chip::Impl::spiMaster(const SpiWiring& w) {
    for (auto& m : spiMasters) {
        const SpiWiring& x = m->wiring();
        if (x.sck == w.sck && x.mosi == w.mosi && x.miso == w.miso && x.ssel == w.ssel)
            return *m;
    }
    spiMasters.push_back(std::make_unique<SpiMaster>(*this, w));
    return *spiMasters.back();
}

I2cMaster& Chip::Impl::i2cMaster(const I2cWiring& w) {
    for (auto& m : i2cMasters)
        if (m->wiring().scl == w.scl && m->wiring().sda == w.sda)
            return *m;
    i2cMasters.push_back(std::make_unique<I2cMaster>(*this, w));
    return *i2cMasters.back();
}

}  // namespace chip
