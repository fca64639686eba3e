// A small machine for the CPU runner's tests: flash, RAM, a boot ROM with two functions, a
// test peripheral with a scheduled STATUS flag and IRQ sources, and a minimal interrupt
// controller. Precise and predictable, so each test can state exact expectations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "vcpu/machine.h"

namespace vcpu::test {

// Implements the Machine interface over plain byte vectors and one cycle counter, now_, so a test
// can prepare state, let the CPU run and then read the public fields. Register writes in busWrite
// turn delays into absolute cycles. advanceTo compares these with the clock and raises pending
// bits, which pendingException offers until exceptionEntered and exceptionReturned take them
// through active. romCall reads its command block from RAM, writes its result there and may itself
// move the clock. loadSymbols supplies addresses from a symbol listing.
constexpr uint32_t kFlashSize = 32 * 1024;
constexpr uint32_t kRamBase = 0x10000000;
constexpr uint32_t kRamSize = 8 * 1024;
constexpr uint32_t kRomBase = 0x0F000000;
constexpr uint32_t kRomSize = 8 * 1024;
constexpr uint32_t kRomCall = 0x0F001FF0;  // r0 command, r1 result
constexpr uint32_t kTp = 0x40000000;
// The largest value means "not scheduled", so std::min and the comparisons in advanceTo need no
// separate flag.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kProgramCycles = 1000;  // cost of the ROM's program command

struct FaultRecord {
    FaultKind kind;
    uint32_t pc;
    uint32_t addr;
};

class TestMachine : public Machine {
  public:
    TestMachine() : flash(kFlashSize, 0xFF), ram(kRamSize, 0), rom(kRomSize, 0) {
        rom[kRomCall - kRomBase] = 0x70;  // bx lr
        rom[kRomCall - kRomBase + 1] = 0x47;
    }

    void load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read " + path);
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        // An image longer than flash is cut off; a shorter one leaves the bytes behind it as they
        // were, 0xFF on a new machine.
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), flash.size()), flash.begin());
    }

    // Takes a bus address, not an offset, and needs four bytes before the end of RAM: 0x10001FFC
    // is the last that fits. memcpy also allows unaligned addresses.
    uint32_t ramWord(uint32_t addr) const {
        uint32_t v;
        std::memcpy(&v, &ram[addr - kRamBase], 4);
        return v;
    }
    void setRamWord(uint32_t addr, uint32_t v) { std::memcpy(&ram[addr - kRamBase], &v, 4); }

    // The regions point into the vectors' own storage, so the vectors must keep their size while
    // the CPU uses these pointers.
    std::vector<MemoryRegion> memories() override {
        return {{0, kFlashSize, flash.data(), false, false},
                {kRamBase, kRamSize, ram.data(), true, false},
                {kRomBase, kRomSize, rom.data(), false, true}};
    }
    std::vector<MmioRange> mmioRanges() override { return {{kTp, 0x1000}, {0xE000E000, 0x1000}}; }

    uint32_t busRead(uint32_t addr, unsigned) override {
        ++busReads;
        switch (addr) {
            case kTp + 0x00:
                // Writing 50 at cycle 100 sets readyAt to 150: a read at 149 gives 0, and from 150
                // on it gives 1 until the delay is written again or the peripherals are reset.
                return readyAt != kNever && now_ >= readyAt ? 1 : 0;
            case kTp + 0x0C:
                return static_cast<uint32_t>(now_);
            case 0xE000ED08:
                return vtor;
            default:
                return 0;
        }
    }

    void busWrite(uint32_t addr, unsigned, uint32_t v) override {
        switch (addr) {
            case kTp + 0x04:
                readyAt = now_ + v;
                break;
            case kTp + 0x08:
                irqAt = now_ + v;
                break;
            case kTp + 0x10:
                period = v;
                // A period of 0 has to become kNever, because the catch-up loop in advanceTo would
                // otherwise add 0 without end.
                nextPeriodic = v != 0 ? now_ + v : kNever;
                break;
            case kTp + 0x18:
                // Raising ORs into the bits already pending, while the enable register below is
                // replaced whole. A source raised while disabled stays pending until it is
                // enabled.
                pending |= v;
                break;
            case kTp + 0x1C:
                enabled = v;
                break;
            case 0xE000ED08:
                vtor = v;
                break;
            case 0xE000ED0C:
                if (v == 0x05FA0004) {
                    resetRequest = true;
                }
                break;
            default:
                break;
        }
    }

    uint64_t now() const override { return now_; }

    void advanceTo(uint64_t cycle) override {
        // The clock never runs backwards. The current cycle is still accepted, so an interrupt
        // scheduled with delay 0 is raised even when time does not move.
        if (cycle < now_) {
            return;
        }
        now_ = cycle;
        if (irqAt <= now_) {
            pending |= 1;
            irqAt = kNever;
        }
        // Catches up on every period passed: with period 10 and the next tick at 10, advancing to
        // 35 leaves the next at 40. The three ticks merge into one pending bit.
        while (nextPeriodic <= now_) {
            pending |= 1;
            nextPeriodic += period;
        }
    }

    uint64_t nextEventAt() const override {
        uint64_t t = std::min(irqAt, nextPeriodic);
        // readyAt keeps its value after it has passed, unlike irqAt, so it counts only while it
        // lies ahead; otherwise a past cycle would be reported as the next event.
        if (readyAt != kNever && readyAt > now_) {
            t = std::min(t, readyAt);
        }
        return t;
    }

    std::optional<PendingException> pendingException() override {
        // Masking with active keeps a source from interrupting its own handler.
        const uint32_t ready = pending & enabled & ~active;
        if (ready == 0) {
            return std::nullopt;
        }
        int best = -1;
        for (int i = 0; i < 32; ++i) {
            // The lower number is the more urgent, and the strict comparison lets the lowest
            // source win a tie. With sources 3 and 5 ready at priorities 64 and 0, source 5 wins
            // and is returned as exception 21.
            if ((ready >> i) & 1u && (best < 0 || priority[i] < priority[best])) {
                best = i;
            }
        }
        return PendingException{16 + best, priority[best]};
    }
    void exceptionEntered(int n) override {
        entered.push_back(n);
        if (n >= 16) {
            // Pending is cleared on entry, not on return, so a source raised again during its
            // handler is kept and offered once the handler has returned.
            pending &= ~(1u << (n - 16));
            active |= 1u << (n - 16);
        }
    }
    void exceptionReturned(int n) override {
        returned.push_back(n);
        if (n >= 16) {
            active &= ~(1u << (n - 16));
        }
    }
    int exceptionPriority(int) override { return 0; }
    uint32_t vectorTableAddress() override { return vtor; }

    // Reading the request also clears it, so one write leads to one reset.
    bool takeResetRequest() override { return std::exchange(resetRequest, false); }
    // Clock, memories, priorities and the recorded logs survive, so a test can still compare them
    // across a reset.
    void resetPeripherals() override {
        ++peripheralResets;
        pending = enabled = active = 0;
        readyAt = irqAt = nextPeriodic = kNever;
        period = 0;
        vtor = 0;
    }

    // Compares the plain address: 0x0F001FF1, with the Thumb bit set, would not match.
    bool isRomEntry(uint32_t addr) override { return addr == kRomCall; }
    std::optional<uint32_t> romCall(uint32_t addr, uint32_t r0, uint32_t r1) override {
        romCalls.push_back(addr);
        const uint32_t cmd = ramWord(r0);
        // An unknown command changes nothing but the result block, where it leaves status 1.
        uint32_t status = 1;
        if (cmd == 7) {
            setRamWord(r1 + 4, ramWord(r0 + 4) + ramWord(r0 + 8));
            status = 0;
        } else if (cmd == 99) {  // the power fails during the call
            held = true;
            status = 0;
        } else if (cmd == 51) {
            const uint32_t dst = ramWord(r0 + 4);
            const uint32_t src = ramWord(r0 + 8);
            const uint32_t n = ramWord(r0 + 12);
            std::memcpy(&flash[dst], &ram[src - kRamBase], n);
            changeBegin = dst;
            // The range is half-open: 64 bytes copied to 0x400 give 0x400 to 0x440. takeCodeChange
            // hands it out once and then clears it.
            changeEnd = dst + n;
            // Going through advanceTo raises the interrupts that fall due during programming,
            // which adding to now_ directly would miss.
            advanceTo(now_ + kProgramCycles);
            status = 0;
        }
        setRamWord(r1, status);
        return std::nullopt;
    }
    bool takeCodeChange(uint32_t& begin, uint32_t& end) override {
        if (changeEnd == 0) {
            return false;
        }
        begin = changeBegin;
        end = changeEnd;
        changeBegin = changeEnd = 0;
        return true;
    }

    bool cpuHeld() override { return held; }
    void cpuFault(FaultKind kind, uint32_t pc, uint32_t addr) override {
        faults.push_back({kind, pc, addr});
    }

    std::vector<uint8_t> flash, ram, rom;
    uint64_t now_ = 0;
    uint64_t readyAt = kNever, irqAt = kNever, nextPeriodic = kNever;
    uint32_t period = 0;
    uint32_t pending = 0, enabled = 0, active = 0;
    int priority[32] = {};
    uint32_t vtor = 0;
    bool resetRequest = false;
    bool held = false;
    int peripheralResets = 0;
    uint64_t busReads = 0;
    uint32_t changeBegin = 0, changeEnd = 0;
    std::vector<int> entered, returned;
    std::vector<uint32_t> romCalls;
    std::vector<FaultRecord> faults;
};

// Symbol addresses of a test program (nm output next to its image).
inline std::map<std::string, uint32_t> loadSymbols(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, uint32_t> syms;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string addr, type, name;
        // A line needs three fields: "00000100 T main" maps main to 0x100, while an undefined
        // symbol, which has no address, yields two and is skipped. A repeated name keeps its last
        // address.
        if (ls >> addr >> type >> name) {
            syms[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
        }
    }
    return syms;
}

}  // namespace vcpu::test
