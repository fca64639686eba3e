#include "vcpu/cpu_runner.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_cost_cache.h"
#include "idle_detector.h"

namespace vcpu {

const char* faultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::InvalidFetch:
            return "invalid fetch";
        case FaultKind::InvalidRead:
            return "invalid read";
        case FaultKind::InvalidWrite:
            return "invalid write";
        case FaultKind::UndefinedInstruction:
            return "undefined instruction";
        case FaultKind::LockUp:
            return "lock-up";
    }
    return "fault";
}

namespace {

constexpr int kHardFault = 3;
constexpr int kSvCall = 11;
constexpr int kNoActivePriority = 256;  // thread mode: every enabled exception may preempt
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9u;
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrStackAligned = 1u << 9;
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr uint32_t kEntryCycles = 16;  // M0+ exception entry/return latency
constexpr uint32_t kUnicornIntrExceptionExit = 8;
constexpr uint32_t kUnicornIntrSvc = 2;
constexpr uint64_t kNeverStop = 0xFFFFFFFFu;  // odd: a Thumb PC never equals it

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

struct ActiveException {
    int number;
    int priority;
};

struct MmioContext {
    CpuRunner::Impl* impl;
    uint32_t base;
};

}  // namespace

struct CpuRunner::Impl {
    Machine& machine;
    std::atomic<bool>& stopRequested;
    CpuOptions options;
    uc_engine* uc = nullptr;
    std::vector<MemoryRegion> memories;
    std::vector<std::unique_ptr<MmioContext>> mmio;
    BlockCostCache costs;
    IdleDetector idle;
    CpuStats stats;

    uint32_t pc = 0;  // where execution resumes
    uint64_t deadline = 0;
    bool hookStopped = false;
    bool resetPending = false;
    bool svcPending = false;
    bool sleeping = false;
    bool lockedUp = false;
    bool idleSkipping = true;
    bool idleStop = false;     // an idle core with nothing scheduled ends runUntil in place
    bool stoppedIdle = false;  // runUntil ends: the core waits for the outside
    bool idleAtDeadline = false;
    uint32_t faultAddr = 0;
    std::vector<ActiveException> active;

    // Debugger breakpoints are the engine's exits: translation ends before such an address,
    // so the run returns there with the address exact and no code hook is needed.
    std::set<uint32_t> breakpoints;
    std::optional<uint32_t> stepOverAt;  // the breakpoint the core stopped at
    bool stepping = false;               // a one-instruction run (step())
    bool counting = false;               // the engine's instruction counter is installed
    bool exitsOn = false;
    unsigned stepBlocks = 0;

    Impl(Machine& m, std::atomic<bool>& stop, const CpuOptions& opt)
        : machine(m), stopRequested(stop), options(opt) {}

    ~Impl() {
        if (uc != nullptr) {
            uc_close(uc);
        }
    }

    // --- registers --------------------------------------------------------------------
    uint32_t readReg(int id) const {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void writeReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

    bool readWord(uint32_t addr, uint32_t& out) {
        uint8_t b[4];
        if (uc_mem_read(uc, addr, b, 4) != UC_ERR_OK) {
            return false;
        }
        out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    bool writeWord(uint32_t addr, uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        // Frames go to RAM only: a stack pointer into flash or a peripheral is a stacking fault.
        for (const auto& m : memories) {
            if (m.writable && addr >= m.base && addr - m.base + 4 <= m.size) {
                return uc_mem_write(uc, addr, b, 4) == UC_ERR_OK;
            }
        }
        return false;
    }

    // Sets IPSR and refreshes Unicorn's handler-mode state with an APSR write.
    void setIpsr(uint32_t ipsr, uint32_t nzcv) {
        writeReg(UC_ARM_REG_IPSR, ipsr);
        writeReg(UC_ARM_REG_APSR_NZCV, nzcv);
    }

    // --- setup ------------------------------------------------------------------------
    void open() {
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "cpu model");
        memories = machine.memories();
        for (const auto& m : memories) {
            uint32_t perms = UC_PROT_READ | (m.writable ? UC_PROT_WRITE : UC_PROT_EXEC);
            if (m.writable && options.ramExecutable) {
                perms |= UC_PROT_EXEC;
            }
            check(uc_mem_map_ptr(uc, m.base, m.size, perms, m.host), "map memory");
            costs.addRegion(m.base, m.size, m.rom);
        }
        for (const auto& r : machine.mmioRanges()) {
            auto ctx = std::make_unique<MmioContext>(MmioContext{this, r.base});
            check(uc_mmio_map(uc, r.base, r.size, &Impl::onMmioRead, ctx.get(), &Impl::onMmioWrite,
                              ctx.get()),
                  "map peripherals");
            mmio.push_back(std::move(ctx));
        }
        for (const auto& m : memories) {
            if (m.writable) {
                idle.watchMemory(m.host, m.size);
            }
        }
        uc_hook h;
        check(
            uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::onBlock), this, 1, 0),
            "block hook");
        check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::onInterrupt), this,
                          1, 0),
              "interrupt hook");
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::onInvalidMem),
                          this, 1, 0),
              "memory hook");
    }

    // The engine's exits are switched on with the first breakpoint (they slow the emulation
    // down measurably) and off again when the last one goes.
    void setExits() {
        if (breakpoints.empty()) {
            if (exitsOn) {
                check(uc_ctl_exits_disable(uc), "exits");
                exitsOn = false;
            }
            return;
        }
        if (!exitsOn) {
            check(uc_ctl_exits_enable(uc), "exits");
            exitsOn = true;
        }
        std::vector<uint64_t> exits(breakpoints.begin(), breakpoints.end());
        check(uc_ctl_set_exits(uc, exits.data(), exits.size()), "set exits");
    }

    // Translated code holding the address was made with the old exits. (Setting the exits
    // appears to drop translated code on this engine already; this does not rely on it.)
    void dropCode(uint32_t addr) { uc_ctl_remove_cache(uc, addr, addr + 2); }

    // --- callbacks --------------------------------------------------------------------
    static uint64_t onMmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* ctx = static_cast<MmioContext*>(user);
        const uint32_t addr = ctx->base + static_cast<uint32_t>(offset);
        const uint32_t v = ctx->impl->machine.busRead(addr, size);
        ctx->impl->idle.noteRead(addr, v);
        return v;
    }

    static void onMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                            void* user) {
        auto* ctx = static_cast<MmioContext*>(user);
        ctx->impl->idle.noteWrite();
        ctx->impl->machine.busWrite(ctx->base + static_cast<uint32_t>(offset), size,
                                    static_cast<uint32_t>(value));
    }

    static bool onInvalidMem(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
        static_cast<Impl*>(user)->faultAddr = static_cast<uint32_t>(address);
        return false;
    }

    static void onBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
        static_cast<Impl*>(user)->block(static_cast<uint32_t>(address), size);
    }

    static void onInterrupt(uc_engine*, uint32_t intno, void* user) {
        static_cast<Impl*>(user)->interrupt(intno);
    }

    void stopAt(uint32_t address) {
        pc = address;
        hookStopped = true;
        uc_emu_stop(uc);
    }

    // Start of every translated block, before it runs: the one place where the engine can be
    // stopped with an exact resume address, so every decision of the board is taken here.
    void block(uint32_t address, uint32_t size) {
        if (stepping) {
            stepBlock(address, size);
            return;
        }
        if (stopRequested.load(std::memory_order_relaxed) || machine.now() >= deadline) {
            stopAt(address);
            return;
        }
        if (machine.takeResetRequest()) {
            resetPending = true;
        }
        // A power cut (during a ROM flash operation, say) stops the core at once.
        if (resetPending || machine.cpuHeld() || exceptionTakeable()) {
            stopAt(address);
            return;
        }
        if (costs.inRom(address) && machine.isRomEntry(address)) {
            romCall(address);
        }
        const BlockCost cost = costs.lookup(address, size, [&](uint8_t* buf) {
            return uc_mem_read(uc, address, buf, size) == UC_ERR_OK;
        });
        stats.instructions += cost.instructions;
        ++stats.blocks;
        machine.advanceTo(machine.now() + cost.cycles);
        if (idleSkipping && idle.atBlock(address, machine.nextEventAt(),
                                         [&](uint32_t* regs) { readLoopRegs(regs); })) {
            if (idleStop && machine.nextEventAt() == UINT64_MAX) {
                stoppedIdle = true;
                stopAt(address);
                return;
            }
            skipIdle();
        }
    }

    // A step runs one instruction: only the block it starts in counts, and only that
    // instruction's cost.
    void stepBlock(uint32_t address, uint32_t size) {
        if (++stepBlocks > 1) {
            return;
        }
        if (machine.takeResetRequest()) {
            resetPending = true;
            stopAt(address);
            return;
        }
        if (costs.inRom(address) && machine.isRomEntry(address)) {
            romCall(address);
        }
        uint8_t b[2] = {0, 0};
        uc_mem_read(uc, address, b, 2);
        const uint32_t len = (b[1] >> 3) >= 0x1D ? 4 : 2;  // 32-bit Thumb encodings
        const uint32_t n = std::min(size, len);
        const BlockCost cost = costs.lookup(address, n, [&](uint8_t* buf) {
            return uc_mem_read(uc, address, buf, n) == UC_ERR_OK;
        });
        stats.instructions += cost.instructions;
        machine.advanceTo(machine.now() + cost.cycles);
    }

    void step() {
        if (lockedUp || machine.cpuHeld()) {
            return;
        }
        if (resetPending || machine.takeResetRequest()) {
            ++stats.resets;
            machine.resetPeripherals();
            coreReset();
            return;
        }
        // As on the chip, a pending interrupt that may preempt is taken first: the step ends
        // at its handler's first instruction.
        if (exceptionTakeable()) {
            sleeping = false;
            stepOverAt.reset();
            takePendingException();
            return;
        }
        uint8_t b[2] = {0, 0};
        uc_mem_read(uc, pc, b, 2);
        const bool wfi = b[0] == 0x30 && b[1] == 0xBF;
        // The breakpoint under the core would end the run before its instruction.
        const bool onBreakpoint = breakpoints.erase(pc) > 0;
        const uint32_t from = pc;
        if (onBreakpoint) {
            setExits();
            dropCode(from);
        }
        stepOverAt.reset();
        if (!counting) {
            // The engine counts instructions with a code hook that only newly translated code
            // carries: drop the code translated without it. (Its next uncounted run drops
            // all translated code by itself.)
            for (const auto& m : memories) {
                if (!m.writable || options.ramExecutable) {
                    uc_ctl_remove_cache(uc, m.base, static_cast<uint64_t>(m.base) + m.size);
                }
            }
            counting = true;
        }
        sleeping = false;
        stepping = true;
        stepBlocks = 0;
        hookStopped = false;
        pendingFault.reset();
        faultAddr = 0;
        const uc_err err = uc_emu_start(uc, pc | 1u, kNeverStop, 0, 1);
        stepping = false;
        if (onBreakpoint) {
            breakpoints.insert(from);
            setExits();
            dropCode(from);
        }
        if (pendingFault) {
            fault(*pendingFault, faultPc, faultPc);
        } else if (err != UC_ERR_OK) {
            const uint32_t at = readReg(UC_ARM_REG_PC);
            fault(kindOf(err), at, faultAddr != 0 ? faultAddr : at);
        } else if (!hookStopped) {
            pc = readReg(UC_ARM_REG_PC);
            sleeping = wfi;
        }
    }

    void readLoopRegs(uint32_t* regs) {
        static int ids[IdleDetector::kRegs] = {
            UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
            UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
            UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
            UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
        void* ptrs[IdleDetector::kRegs];
        for (int i = 0; i < IdleDetector::kRegs; ++i) {
            ptrs[i] = &regs[i];
        }
        uc_reg_read_batch(uc, ids, ptrs, IdleDetector::kRegs);
    }

    // The loop repeats identically until an event changes what it reads: move the clock to
    // that event (or to the deadline when none is due before it).
    void skipIdle() {
        const uint64_t now = machine.now();
        const uint64_t next = machine.nextEventAt();
        const uint64_t target = std::min(next, deadline);
        if (target <= now) {
            return;
        }
        ++stats.idleSkips;
        stats.fastForwardCycles += target - now;
        machine.advanceTo(target);
        // An event due at the deadline itself has fired: the loop has it to see, so the run
        // ends at the deadline with the core busy, not waiting.
        if (next > deadline) {
            idleAtDeadline = true;
        }
    }

    void romCall(uint32_t address) {
        ++stats.romCalls;
        const auto r0 = machine.romCall(address, readReg(UC_ARM_REG_R0), readReg(UC_ARM_REG_R1));
        if (r0) {
            writeReg(UC_ARM_REG_R0, *r0);
        }
        uint32_t begin = 0;
        uint32_t end = 0;
        if (machine.takeCodeChange(begin, end) && end > begin) {
            // Translated code of the changed bytes is stale: drop it so the new bytes run.
            uc_ctl_remove_cache(uc, begin, end);
            costs.invalidate(begin, end);
        }
        idle.reset();
    }

    void interrupt(uint32_t intno) {
        if (intno == kUnicornIntrExceptionExit) {
            exceptionReturn(readReg(UC_ARM_REG_PC));
            return;
        }
        if (intno == kUnicornIntrSvc) {
            svcPending = true;
            stopAt(readReg(UC_ARM_REG_PC));
            return;
        }
        // Anything else is a fault of the instruction (undefined, breakpoint, abort).
        faultAddr = readReg(UC_ARM_REG_PC);
        hookStopped = false;
        pendingFault = FaultKind::UndefinedInstruction;
        faultPc = faultAddr;
        uc_emu_stop(uc);
    }

    std::optional<FaultKind> pendingFault;
    uint32_t faultPc = 0;

    // --- exceptions -------------------------------------------------------------------
    int executionPriority() const {
        int p = kNoActivePriority;
        for (const auto& a : active) {
            p = std::min(p, a.priority);
        }
        return p;
    }

    bool exceptionTakeable() {
        if (svcPending) {
            return true;
        }
        const auto p = machine.pendingException();
        if (!p || p->priority >= executionPriority()) {
            return false;
        }
        return readReg(UC_ARM_REG_PRIMASK) == 0;
    }

    // Exception entry: stack frame, EXC_RETURN in LR, IPSR, vector. False when the core
    // cannot do it (stack outside RAM, vector unreadable): a lock-up.
    bool enterException(int number, int priority, uint32_t returnPc) {
        const uint32_t ipsr = readReg(UC_ARM_REG_IPSR) & 0x3F;
        uint32_t control = readReg(UC_ARM_REG_CONTROL);
        const bool onPsp = ipsr == 0 && (control & kControlSpsel) != 0;
        uint32_t sp = readReg(UC_ARM_REG_SP);
        uint32_t xpsr = (readReg(UC_ARM_REG_XPSR) & ~kXpsrStackAligned) | kXpsrThumb;
        uint32_t frame = sp - 32;
        if ((frame & 4) != 0) {
            frame -= 4;
            xpsr |= kXpsrStackAligned;
        }
        const uint32_t words[8] = {readReg(UC_ARM_REG_R0),  readReg(UC_ARM_REG_R1),
                                   readReg(UC_ARM_REG_R2),  readReg(UC_ARM_REG_R3),
                                   readReg(UC_ARM_REG_R12), readReg(UC_ARM_REG_LR),
                                   returnPc & ~1u,          xpsr};
        for (int i = 0; i < 8; ++i) {
            if (!writeWord(frame + 4 * i, words[i])) {
                return false;
            }
        }
        uint32_t vector = 0;
        if (!readWord(machine.vectorTableAddress() + 4 * number, vector) || (vector & 1) == 0) {
            return false;
        }
        if (onPsp) {
            // The handler runs on MSP: leave PSP at the frame and switch the stack selection.
            writeReg(UC_ARM_REG_SP, frame);
            control &= ~kControlSpsel;
            writeReg(UC_ARM_REG_CONTROL, control);
        } else {
            writeReg(UC_ARM_REG_SP, frame);
        }
        writeReg(UC_ARM_REG_LR, ipsr != 0 ? kExcReturnHandler
                                          : (onPsp ? kExcReturnThreadPsp : kExcReturnThreadMsp));
        setIpsr(static_cast<uint32_t>(number), readReg(UC_ARM_REG_APSR_NZCV));
        pc = vector & ~1u;
        active.push_back({number, priority});
        ++stats.exceptionsTaken;
        machine.advanceTo(machine.now() + kEntryCycles);
        if (number != kHardFault) {
            machine.exceptionEntered(number);
        }
        idle.reset();
        sleeping = false;
        return true;
    }

    void exceptionReturn(uint32_t excReturn) {
        // The PC reads as EXC_RETURN with bit 0 cleared: bit 2 selects the process stack.
        const bool toPsp = (excReturn & 0x4) != 0;
        const bool toThread = (excReturn & 0x8) != 0;
        uint32_t sp = toPsp ? readReg(UC_ARM_REG_PSP) : readReg(UC_ARM_REG_SP);
        uint32_t w[8] = {};
        for (int i = 0; i < 8; ++i) {
            readWord(sp + 4 * i, w[i]);
        }
        const int number = static_cast<int>(readReg(UC_ARM_REG_IPSR) & 0x3F);
        sp += 32 + ((w[7] & kXpsrStackAligned) != 0 ? 4 : 0);
        writeReg(UC_ARM_REG_R0, w[0]);
        writeReg(UC_ARM_REG_R1, w[1]);
        writeReg(UC_ARM_REG_R2, w[2]);
        writeReg(UC_ARM_REG_R3, w[3]);
        writeReg(UC_ARM_REG_R12, w[4]);
        writeReg(UC_ARM_REG_LR, w[5]);
        const uint32_t restoredIpsr = toThread ? 0 : (w[7] & 0x3F);
        if (toPsp) {
            writeReg(UC_ARM_REG_PSP, sp);
            setIpsr(restoredIpsr, w[7] & 0xF0000000u);
            writeReg(UC_ARM_REG_CONTROL, readReg(UC_ARM_REG_CONTROL) | kControlSpsel);
        } else {
            writeReg(UC_ARM_REG_SP, sp);
            setIpsr(restoredIpsr, w[7] & 0xF0000000u);
        }
        // Bit 0 keeps the core in Thumb state (Unicorn takes the state from the written PC).
        writeReg(UC_ARM_REG_PC, w[6] | 1u);
        if (!active.empty()) {
            active.pop_back();
        }
        if (number != kHardFault && number != 0) {
            machine.exceptionReturned(number);
        }
        machine.advanceTo(machine.now() + kEntryCycles);
        idle.reset();
    }

    // Takes the exception the block hook saw (or an SVC), at the resume address.
    void takePendingException() {
        if (svcPending) {
            svcPending = false;
            if (!enterException(kSvCall, machine.exceptionPriority(kSvCall), pc)) {
                lockUp(pc);
            }
            return;
        }
        const auto p = machine.pendingException();
        if (!p || p->priority >= executionPriority() || readReg(UC_ARM_REG_PRIMASK) != 0) {
            return;
        }
        if (!enterException(p->number, p->priority, pc)) {
            lockUp(pc);
        }
    }

    // wfe, sev and yield are hints on this core; Unicorn refuses them as undefined.
    bool isHint(uint32_t at) {
        uint8_t b[2];
        if (uc_mem_read(uc, at, b, 2) != UC_ERR_OK) {
            return false;
        }
        const uint16_t hw = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return hw == 0xBF10 || hw == 0xBF20 || hw == 0xBF40;
    }

    void fault(FaultKind kind, uint32_t atPc, uint32_t addr) {
        if (kind == FaultKind::UndefinedInstruction && isHint(atPc)) {
            pc = atPc + 2;
            return;
        }
        ++stats.faults;
        machine.cpuFault(kind, atPc, addr);
        const int prio = executionPriority();
        if (prio <= -1 || !enterException(kHardFault, -1, atPc)) {
            lockUp(atPc);
        }
    }

    void lockUp(uint32_t atPc) {
        lockedUp = true;
        machine.cpuFault(FaultKind::LockUp, atPc, 0);
    }

    void coreReset() {
        machine.advanceTo(machine.now());
        uint32_t sp = 0;
        uint32_t entry = 0;
        const uint32_t vtor = machine.vectorTableAddress();
        readWord(vtor, sp);
        readWord(vtor + 4, entry);
        // Leave handler mode first so that the stack selection and SP writes apply to thread mode.
        setIpsr(0, 0);
        writeReg(UC_ARM_REG_CONTROL, 0);
        writeReg(UC_ARM_REG_PRIMASK, 0);
        static const int gp[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                 UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                 UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                 UC_ARM_REG_R12};
        for (int id : gp) {
            writeReg(id, 0);
        }
        writeReg(UC_ARM_REG_LR, 0xFFFFFFFFu);
        writeReg(UC_ARM_REG_SP, sp & ~3u);
        writeReg(UC_ARM_REG_PSP, 0);
        pc = entry & ~1u;
        active.clear();
        sleeping = false;
        lockedUp = (entry & 1) == 0;
        svcPending = false;
        resetPending = false;
        pendingFault.reset();
        stepOverAt.reset();
        idle.reset();
        if (lockedUp) {
            machine.cpuFault(FaultKind::LockUp, entry, vtor + 4);
        }
    }

    // --- main loop --------------------------------------------------------------------
    static FaultKind kindOf(uc_err err) {
        switch (err) {
            case UC_ERR_FETCH_UNMAPPED:
            case UC_ERR_FETCH_PROT:
            case UC_ERR_FETCH_UNALIGNED:
                return FaultKind::InvalidFetch;
            case UC_ERR_READ_UNMAPPED:
            case UC_ERR_READ_PROT:
            case UC_ERR_READ_UNALIGNED:
                return FaultKind::InvalidRead;
            case UC_ERR_WRITE_UNMAPPED:
            case UC_ERR_WRITE_PROT:
            case UC_ERR_WRITE_UNALIGNED:
                return FaultKind::InvalidWrite;
            default:
                return FaultKind::UndefinedInstruction;
        }
    }

    bool wakeFromSleep() {
        // WFI wakes on any pending exception that would preempt, PRIMASK or not.
        const auto p = machine.pendingException();
        return p && p->priority < executionPriority();
    }

    // A run that ends with the core in wfi: an interrupt made pending by an event at the
    // deadline wakes it, so the core is not waiting for the outside.
    RunResult sleepEnd() { return wakeFromSleep() ? RunResult::Deadline : RunResult::Sleeping; }

    RunResult runUntil(uint64_t until) {
        deadline = until;
        idleAtDeadline = false;
        stoppedIdle = false;
        // Between two runs the outside world may have acted (bus transfers, pin drives): a loop
        // iteration begun before must not count towards an idle verdict.
        idle.reset();
        if (stepOverAt && *stepOverAt == pc && breakpoints.count(pc) != 0) {
            step();
        }
        stepOverAt.reset();
        while (machine.now() < deadline) {
            if (stopRequested.exchange(false, std::memory_order_relaxed)) {
                return RunResult::Stopped;
            }
            if (resetPending || machine.takeResetRequest()) {
                ++stats.resets;
                machine.resetPeripherals();
                coreReset();
                continue;
            }
            if (machine.cpuHeld()) {
                machine.advanceTo(deadline);
                return RunResult::Held;
            }
            if (lockedUp) {
                machine.advanceTo(deadline);
                return RunResult::LockedUp;
            }
            if (sleeping) {
                if (!wakeFromSleep()) {
                    if (idleStop && machine.nextEventAt() == UINT64_MAX) {
                        return RunResult::Sleeping;
                    }
                    const uint64_t t = std::min(machine.nextEventAt(), deadline);
                    machine.advanceTo(std::max(t, machine.now() + 1));
                    if (t >= deadline) {
                        return sleepEnd();
                    }
                    continue;
                }
                sleeping = false;
            }
            takePendingException();
            if (lockedUp) {
                continue;
            }
            hookStopped = false;
            pendingFault.reset();
            faultAddr = 0;
            counting = false;
            const uc_err err = uc_emu_start(uc, pc | 1u, kNeverStop, 0, 0);
            if (pendingFault) {
                fault(*pendingFault, faultPc, faultPc);
                continue;
            }
            if (err != UC_ERR_OK) {
                const uint32_t at = readReg(UC_ARM_REG_PC);
                fault(kindOf(err), at, faultAddr != 0 ? faultAddr : at);
                continue;
            }
            if (!hookStopped) {
                pc = readReg(UC_ARM_REG_PC);
                if (breakpoints.count(pc) != 0) {
                    stepOverAt = pc;
                    return RunResult::Breakpoint;
                }
                // Otherwise the engine only returns by itself on wfi: the core sleeps after it.
                sleeping = true;
            }
            if (stoppedIdle || (idleAtDeadline && machine.now() >= deadline)) {
                return RunResult::Idle;
            }
        }
        if (sleeping) {
            return sleepEnd();
        }
        if (idleAtDeadline) {
            return RunResult::Idle;
        }
        return lockedUp ? RunResult::LockedUp : RunResult::Deadline;
    }
};

CpuRunner::CpuRunner(Machine& machine, const CpuOptions& options)
    : impl_(std::make_unique<Impl>(machine, stopRequested_, options)) {
    impl_->open();
    impl_->coreReset();
}

CpuRunner::~CpuRunner() = default;

void CpuRunner::reset() {
    impl_->coreReset();
}

RunResult CpuRunner::runUntil(uint64_t cycle) {
    return impl_->runUntil(cycle);
}

const CpuStats& CpuRunner::stats() const {
    return impl_->stats;
}
bool CpuRunner::lockedUp() const {
    return impl_->lockedUp;
}
bool CpuRunner::sleeping() const {
    return impl_->sleeping;
}
void CpuRunner::setIdleSkipping(bool on) {
    impl_->idleSkipping = on;
}

void CpuRunner::setIdleStop(bool on) {
    impl_->idleStop = on;
}

void CpuRunner::codeChanged(uint32_t begin, uint32_t end) {
    if (end > begin) {
        uc_ctl_remove_cache(impl_->uc, begin, end);
        impl_->costs.invalidate(begin, end);
    }
}

uint32_t CpuRunner::reg(unsigned n) const {
    if (n == 15) {
        return impl_->pc;
    }
    static const int ids[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    return n < 15 ? impl_->readReg(ids[n]) : 0;
}

void CpuRunner::setBreakpoint(uint32_t addr, bool on) {
    addr &= ~1u;
    const bool changed =
        on ? impl_->breakpoints.insert(addr).second : impl_->breakpoints.erase(addr) > 0;
    if (changed) {
        impl_->setExits();
        impl_->dropCode(addr);
    }
}

void CpuRunner::clearBreakpoints() {
    const auto old = impl_->breakpoints;
    impl_->breakpoints.clear();
    impl_->setExits();
    for (uint32_t a : old) {
        impl_->dropCode(a);
    }
}

void CpuRunner::step() {
    impl_->step();
}

namespace {
const int kDebugIds[kDebugRegisterCount] = {
    UC_ARM_REG_R0,     UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,     UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,    UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,     UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_CONTROL};
}  // namespace

uint32_t CpuRunner::debugRegister(unsigned n) const {
    if (n >= kDebugRegisterCount) {
        return 0;
    }
    if (n == 15) {
        return impl_->pc;
    }
    const uint32_t v = impl_->readReg(kDebugIds[n]);
    return n == kDebugXpsr ? (v | kXpsrThumb) : v;
}

void CpuRunner::setDebugRegister(unsigned n, uint32_t value) {
    if (n >= kDebugRegisterCount) {
        return;
    }
    if (n == 15) {
        impl_->pc = value & ~1u;
        impl_->stepOverAt.reset();
        return;
    }
    if (n == kDebugXpsr) {
        impl_->setIpsr(value & 0x3F, value & 0xF0000000u);
        return;
    }
    impl_->writeReg(kDebugIds[n], value);
}

bool CpuRunner::readMemory(uint32_t addr, uint8_t* out, uint32_t len) {
    return uc_mem_read(impl_->uc, addr, out, len) == UC_ERR_OK;
}

bool CpuRunner::writeRam(uint32_t addr, const uint8_t* data, uint32_t len) {
    for (const auto& m : impl_->memories) {
        if (m.writable && addr >= m.base && addr - m.base <= m.size &&
            len <= m.size - (addr - m.base)) {
            return uc_mem_write(impl_->uc, addr, data, len) == UC_ERR_OK;
        }
    }
    return false;
}

uint32_t CpuRunner::primask() const {
    return impl_->readReg(UC_ARM_REG_PRIMASK);
}
uint32_t CpuRunner::ipsr() const {
    return impl_->readReg(UC_ARM_REG_IPSR) & 0x3F;
}

}  // namespace vcpu
