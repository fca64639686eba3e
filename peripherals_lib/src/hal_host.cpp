// Host side of the hardware access layer: register accesses, memory addresses and boot-ROM
// calls of the firmware go to the attached chip model; every bus access costs a few cycles of
// virtual time so that spin loops make progress and scheduled bus traffic arrives.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "qvt_hal.h"

namespace hal {

namespace {

// Host objects outside the model's memories are given bus addresses in 64 KB alias windows,
// each mapping a stretch of host memory that starts at a page boundary.
constexpr uint32_t kWindowBytes = 0x10000;
constexpr uintptr_t kHostPage = 0x1000;

struct Window {
    uintptr_t host;
    uint32_t alias;
};

// The last register read, for leaving out the repeats of a poll loop (skipRepeatedPolls).
struct LastRead {
    bool valid = false;
    bool repeated = false;  // it read what the read straight before it read
    uint32_t addr = 0;
    unsigned size = 0;
    uint32_t value = 0;
    uint64_t at = 0;  // the clock when it was made
};

// The HAL's own state: which model the firmware talks to and the test controls.
struct State {
    chip::Chip* chip = nullptr;
    std::vector<Window> windows;
    uint64_t budget = UINT64_MAX;
    uint32_t cyclesPerAccess = 4;
    std::array<void (*)(), 32> irqHandlers{};
    bool inHandler = false;
    uint32_t activeExc = 0;          // exception of the handler that runs, 0 outside handlers
    std::vector<uint32_t> pollRegs;  // registers whose repeated reads may be left out
    LastRead last;
};
State g_hal;

chip::Chip& model() {
    if (!g_hal.chip)
        throw std::logic_error("hal: no chip model attached");
    return *g_hal.chip;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

uint8_t* resolveAlias(uint32_t addr, uint32_t bytes) {
    for (const Window& w : g_hal.windows) {
        if (addr >= w.alias && addr - w.alias < kWindowBytes &&
            bytes <= kWindowBytes - (addr - w.alias))
            return reinterpret_cast<uint8_t*>(w.host + (addr - w.alias));
    }
    return nullptr;
}

// Stops the caller where the chip would have stopped: no power, or the test's time is up.
void checkRunnable(chip::Chip& c) {
    if (c.powerLost())
        throw PowerLost{};
    if (c.now() >= g_hal.budget)
        throw BudgetExhausted{};
}

// Runs the registered handler of the interrupt the model would take now (one level deep).
void dispatchIrq(chip::Chip& c) {
    if (g_hal.inHandler)
        return;
    const uint32_t exc = c.exceptionToTake();
    if (exc < chip::kExcIrq0 || exc >= chip::kExcIrq0 + 32)
        return;
    void (*handler)() = g_hal.irqHandlers[exc - chip::kExcIrq0];
    if (!handler)
        return;
    // A handler may change what the interrupted loop looks at, even without a bus access.
    g_hal.last.valid = false;
    struct Active {
        chip::Chip& c;
        uint32_t exc;
        Active(chip::Chip& chip, uint32_t e) : c(chip), exc(e) {
            g_hal.inHandler = true;
            g_hal.activeExc = e;
            c.acknowledgeException(exc);
        }
        ~Active() {
            c.completeException(exc);
            g_hal.inHandler = false;
            g_hal.activeExc = 0;
        }
    } active(c, exc);
    handler();
}

// Cycles from now to the read about to be made: one access, or, when this read repeats a read
// of a poll register that read the same as the one before it with nothing in between, as many
// accesses as there are polls before the model's next event and within the cycle budget. None of
// those polls could read anything else (no event runs before them, and a poll register's read
// changes nothing), so the read is made where the last of them would have been: the first poll
// that can see the event comes at the cycle it would have come at.
uint64_t cyclesToRead(chip::Chip& c, uint32_t addr, unsigned size) {
    const uint64_t per = g_hal.cyclesPerAccess;
    const LastRead& l = g_hal.last;
    const uint64_t now = c.now();
    if (!l.valid || !l.repeated || l.addr != addr || l.size != size || l.at != now || per == 0)
        return per;
    const uint64_t event = c.nextEventAt();
    if (event == UINT64_MAX && g_hal.budget == UINT64_MAX)
        return per;  // an endless wait: left to the caller, as without the skip
    // Polls that read before the event: now + n * per < event. Polls that the budget lets
    // start: now + (n - 1) * per < budget.
    uint64_t n = event > now ? (event - 1 - now) / per : 0;
    if (g_hal.budget != UINT64_MAX)
        n = std::min(n, (g_hal.budget - 1 - now) / per + 1);
    return std::max<uint64_t>(n, 1) * per;
}

// Notes a read for cyclesToRead; reads of other registers only end a run of repeats.
void noteRead(uint32_t addr, unsigned size, uint32_t value, uint64_t before, uint64_t at) {
    LastRead& l = g_hal.last;
    if (std::find(g_hal.pollRegs.begin(), g_hal.pollRegs.end(), addr) == g_hal.pollRegs.end()) {
        l.valid = false;
        return;
    }
    l.repeated = l.valid && l.addr == addr && l.size == size && l.value == value && l.at == before;
    l = {true, l.repeated, addr, size, value, at};
}

}  // namespace

void attach(chip::Chip* c) {
    if (g_hal.chip)
        g_hal.chip->setAliasMemory(nullptr);
    g_hal.chip = c;
    g_hal.windows.clear();
    g_hal.irqHandlers.fill(nullptr);
    g_hal.inHandler = false;
    g_hal.activeExc = 0;
    g_hal.pollRegs.clear();
    g_hal.last = LastRead{};
    if (c)
        c->setAliasMemory(resolveAlias);
}

chip::Chip* attached() {
    return g_hal.chip;
}

uint32_t busRead(uint32_t addr, unsigned sizeBytes) {
    chip::Chip& c = model();
    checkRunnable(c);
    const uint64_t before = c.now();
    if (g_hal.pollRegs.empty()) {
        c.advance(g_hal.cyclesPerAccess);
    } else {
        c.advance(cyclesToRead(c, addr, sizeBytes));
    }
    const uint32_t v = c.read(addr, sizeBytes);
    if (!g_hal.pollRegs.empty())
        noteRead(addr, sizeBytes, v, before, c.now());
    dispatchIrq(c);
    return v;
}

void busWrite(uint32_t addr, unsigned sizeBytes, uint32_t value) {
    chip::Chip& c = model();
    checkRunnable(c);
    g_hal.last.valid = false;
    c.advance(g_hal.cyclesPerAccess);
    c.write(addr, sizeBytes, value);
    dispatchIrq(c);
}

void* memPtr(uint32_t addr) {
    chip::Chip& c = model();
    if (uint8_t* p = c.hostPtr(addr, 1))
        return p;
    if (uint8_t* p = resolveAlias(addr, 1))
        return p;
    throw std::out_of_range("hal::memPtr: " + hex(addr) + " is not flash, RAM or ROM");
}

uint32_t busAddrOf(const volatile void* p) {
    if (!p)
        return 0;
    chip::Chip& c = model();
    const uintptr_t h = reinterpret_cast<uintptr_t>(p);
    // The model's memories (those of memoryRegions(), without building that list per call).
    const struct {
        uint32_t base;
        std::span<uint8_t> bytes;
    } regions[] = {{chip::kFlashBase, c.flash()},
                   {chip::kRamBase, c.ram()},
                   {chip::kRomBase, c.rom()},
                   {chip::kRom6xBase, c.rom6x()}};
    for (const auto& r : regions) {
        const uintptr_t b = reinterpret_cast<uintptr_t>(r.bytes.data());
        if (h >= b && h - b < r.bytes.size())
            return r.base + static_cast<uint32_t>(h - b);
    }
    // An existing window serves when at least a page of it lies behind the object's start.
    for (const Window& w : g_hal.windows) {
        if (h >= w.host && h - w.host <= kWindowBytes - kHostPage)
            return w.alias + static_cast<uint32_t>(h - w.host);
    }
    const uint32_t n = static_cast<uint32_t>(g_hal.windows.size());
    if (n >= chip::kAliasSize / kWindowBytes)
        throw std::length_error("hal: alias windows exhausted");
    const Window w{h & ~(kHostPage - 1), chip::kAliasBase + n * kWindowBytes};
    g_hal.windows.push_back(w);
    return w.alias + static_cast<uint32_t>(h - w.host);
}

void callRom1(uint32_t fnAddr, uint32_t arg) {
    chip::Chip& c = model();
    checkRunnable(c);
    g_hal.last.valid = false;
    if (!c.romCall(fnAddr, arg, 0))
        throw std::logic_error("hal::callRom1: " + hex(fnAddr) + " is no ROM function");
    if (c.powerLost())
        throw PowerLost{};
}

void callRom2(uint32_t fnAddr, uint32_t* a, uint32_t* b) {
    chip::Chip& c = model();
    checkRunnable(c);
    g_hal.last.valid = false;
    if (!c.romCall(fnAddr, busAddrOf(a), busAddrOf(b)))
        throw std::logic_error("hal::callRom2: " + hex(fnAddr) + " is no ROM function");
    if (c.powerLost())
        throw PowerLost{};
}

void disableIrq() {
    model().setPrimask(true);
    g_hal.last.valid = false;
}

void enableIrq() {
    chip::Chip& c = model();
    c.setPrimask(false);
    g_hal.last.valid = false;
    dispatchIrq(c);  // an interrupt pending while masked is taken right after cpsie
}

uint32_t activeException() {
    return g_hal.activeExc;
}

void systemReset() {
    QVT_SCB->AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    throw ResetRequested{};
}

void startApplication(uint32_t sp, uint32_t pc) {
    throw AppStarted{sp, pc};
}

void setCycleBudget(uint64_t cycles) {
    g_hal.budget = cycles;
}
void clearCycleBudget() {
    g_hal.budget = UINT64_MAX;
}
void setCyclesPerAccess(uint32_t cycles) {
    g_hal.cyclesPerAccess = cycles;
}
void skipRepeatedPolls(const uint32_t* regs, size_t count) {
    g_hal.pollRegs.assign(regs, regs + count);
    g_hal.last = LastRead{};
}
void setIrqHandler(unsigned irq, void (*handler)()) {
    if (irq < g_hal.irqHandlers.size())
        g_hal.irqHandlers[irq] = handler;
}

}  // namespace hal

// Bounds of the boot loader's variables, defined by the linker for the section; weak, so that a
// program without any of them links with an empty block.
extern "C" {
extern uint8_t __start_qvt_sbl_state[] __attribute__((weak));
extern uint8_t __stop_qvt_sbl_state[] __attribute__((weak));
}

namespace hal {

namespace {

// The block as the program started with it. Taken by whichever comes first, the initialiser
// below or a call during static initialisation; either runs before any firmware code.
const std::vector<uint8_t>& initialSblState() {
    static const std::vector<uint8_t> initial = [] {
        const StateBlock b = sblState();
        return std::vector<uint8_t>(b.data, b.data + b.size);
    }();
    return initial;
}
[[maybe_unused]] const bool g_sblStateTaken = !initialSblState().empty();

}  // namespace

StateBlock sblState() {
    if (__start_qvt_sbl_state == nullptr)
        return {nullptr, 0};
    return {__start_qvt_sbl_state,
            static_cast<size_t>(__stop_qvt_sbl_state - __start_qvt_sbl_state)};
}

void resetSblState() {
    const StateBlock b = sblState();
    const std::vector<uint8_t>& initial = initialSblState();
    if (b.size != 0)
        std::memcpy(b.data, initial.data(), b.size);
}

}  // namespace hal
