/*
 * Decides which exception a Cortex-M0+ guest should take next and keeps the registers that
 * influence the choice. Interrupt lines, register writes and the SysTick event set pending bits;
 * computePending() weighs them against the active exceptions. acknowledge() then moves an
 * exception from pending to active, and complete() takes it off the active list. SysTick is not
 * stepped: its value is worked out from the scheduler's clock, and one scheduled event marks the
 * next arrival at zero.
 */
#include "core.h"

#include <algorithm>

#include "impl.h"

namespace chip {

namespace {
constexpr uint32_t kScs = QVT_SCS_BASE;
// Offsets count from the SCS base, like the `off` that read() and write() receive. The macros
// below must stay constant expressions, as they serve as case labels.
constexpr uint32_t kSysTick = QVT_SYSTICK_BASE - QVT_SCS_BASE;
constexpr uint32_t kNvic = QVT_NVIC_BASE - QVT_SCS_BASE;
constexpr uint32_t kScb = QVT_SCB_BASE - QVT_SCS_BASE;
#define ST(f) (kSysTick + QVT_OFF(QVT_SYSTICK_T, f))
#define NV(f) (kNvic + QVT_OFF(QVT_NVIC_T, f))
#define SC(f) (kScb + QVT_OFF(QVT_SCB_T, f))
}  // namespace

// Line levels belong to the peripherals, so lines_ survives and the closing repend() pends an
// interrupt again if its line is still high. The SysTick event is cancelled before its valid flag
// drops, or a stale callback would set COUNTFLAG after the reset.
void Core::reset() {
    if (stEventValid_)
        ctx_.sched.cancel(stEvent_);
    stEventValid_ = false;
    enabled_ = pending_ = activeIrqs_ = 0;
    ipr_.fill(0);
    vtor_ = scr_ = shpr2_ = shpr3_ = 0;
    pendSv_ = pendSt_ = false;
    active_.clear();
    stCtrl_ = stLoad_ = stBase_ = 0;
    stBaseAt_ = ctx_.sched.now();
    stCountFlag_ = false;
    primask = false;
    resetRequested = false;
    repend();
}

// `irq` must be below 32. Lowering a line does not withdraw an interrupt that is already pending,
// because repend() only adds bits.
void Core::setLine(unsigned irq, bool level) {
    const uint32_t bit = 1u << irq;
    lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
    repend();
}

// A level-sensitive line pends its interrupt whenever it is high and the interrupt is not active.
void Core::repend() {
    pending_ |= lines_ & ~activeIrqs_;
    changed();
}

// Lower numbers are more urgent. Configurable exceptions have two priority bits, levels 0 to 3: an
// IPR byte of 0x80 gives 0x80 >> 6 = 2.
int Core::priority(uint32_t exc) const {
    switch (exc) {
        case 2:
            return -2;  // NMI
        case 3:
            return -1;  // HardFault
        case kExcSvc:
            return static_cast<int>(shpr2_ >> 30);
        case kExcPendSv:
            return static_cast<int>((shpr3_ >> 22) & 3);
        case kExcSysTick:
            return static_cast<int>(shpr3_ >> 30);
        default:
            if (exc >= kExcIrq0 && exc < kExcIrq0 + 32)
                return ipr_[exc - kExcIrq0] >> 6;
            return kThreadPriority;
    }
}

// Takes the most urgent level among all active exceptions, which need not be the innermost one.
// primask plays no part here.
int Core::executionPriority() const {
    int p = kThreadPriority;
    for (uint32_t e : active_)
        p = std::min(p, priority(e));
    return p;
}

uint32_t Core::pendingException() const {
    if (!pendingValid_) {
        // Filled on demand, hence the mutable members. Code that alters pending, enabled, active
        // or priority state must call changed(), or a stale answer is returned.
        pendingCache_ = computePending();
        pendingValid_ = true;
    }
    return pendingCache_;
}

uint32_t Core::computePending() const {
    const uint32_t ready = pending_ & enabled_;
    if (ready == 0 && !pendSv_ && !pendSt_)
        return kExcNone;
    uint32_t best = kExcNone;
    // Starting from the current level lets one comparison do two jobs: a candidate must preempt
    // what is running and beat earlier candidates. With nothing active, IRQ 3 at level 2 and IRQ 7
    // at level 1, 2 < 4 selects IRQ 3, then 1 < 2 replaces it with IRQ 7.
    int bestPrio = executionPriority();
    auto consider = [&](uint32_t exc) {
        const int p = priority(exc);
        if (p < bestPrio) {  // equal priority never preempts; candidates come in number order
            bestPrio = p;
            best = exc;
        }
    };
    if (pendSv_)
        consider(kExcPendSv);
    if (pendSt_)
        consider(kExcSysTick);
    for (unsigned irq = 0; irq < 32; ++irq)
        if ((ready >> irq) & 1u)
            consider(kExcIrq0 + irq);
    return best;
}

void Core::acknowledge(uint32_t exc) {
    if (exc == kExcPendSv)
        pendSv_ = false;
    if (exc == kExcSysTick)
        pendSt_ = false;
    if (exc >= kExcIrq0 && exc < kExcIrq0 + 32) {
        pending_ &= ~(1u << (exc - kExcIrq0));
        // The active bit keeps repend() from pending the interrupt again while its handler runs
        // with the line still high.
        activeIrqs_ |= 1u << (exc - kExcIrq0);
    }
    active_.push_back(exc);
    changed();
}

void Core::complete(uint32_t exc) {
    auto it = std::find(active_.rbegin(), active_.rend(), exc);
    if (it == active_.rend()) {
        ctx_.guestError("SCS: return from exception %u that is not active", exc);
        return;
    }
    // The search ran from the innermost entry outwards. A reverse iterator's base() lies one
    // element past its target, so std::next(it).base() is the match itself.
    active_.erase(std::next(it).base());
    if (exc >= kExcIrq0 && exc < kExcIrq0 + 32)
        activeIrqs_ &= ~(1u << (exc - kExcIrq0));
    // With the active bit gone, a line that is still high pends its interrupt again.
    repend();
}

uint32_t Core::icsr() const {
    uint32_t v = active_.empty() ? 0 : (active_.back() & SCB_ICSR_VECTACTIVE_MASK);
    // VECTPENDING shows only an exception that could preempt now, while ISRPENDING below also
    // covers interrupts that are disabled or not urgent enough.
    const uint32_t pend = pendingException();
    v |= (pend << SCB_ICSR_VECTPENDING_SHIFT) & SCB_ICSR_VECTPENDING_MASK;
    if (pending_)
        v |= SCB_ICSR_ISRPENDING;
    if (pendSt_)
        v |= SCB_ICSR_PENDSTSET;
    if (pendSv_)
        v |= SCB_ICSR_PENDSVSET;
    return v;
}

// ---- SysTick -------------------------------------------------------------------------------

uint32_t Core::systickVal() const {
    if (!(stCtrl_ & SYSTICK_CTRL_ENABLE))
        return stBase_;
    const uint64_t elapsed = ctx_.sched.now() - stBaseAt_;
    if (elapsed <= stBase_)
        return static_cast<uint32_t>(stBase_ - elapsed);
    if (stLoad_ == 0)
        return 0;
    // With stBase_ 5 and stLoad_ 9, the value is 0 after 5 cycles, 9 after 6 (e = 0) and 0 again
    // after 15 (e = 9). The period is stLoad_ + 1 because the reload takes a cycle too.
    const uint64_t e = elapsed - stBase_ - 1;  // cycles after the first reload
    return static_cast<uint32_t>(stLoad_ - e % (uint64_t(stLoad_) + 1));
}

void Core::systickRestart(uint32_t fromVal) {
    stBase_ = fromVal;
    stBaseAt_ = ctx_.sched.now();
    systickSchedule();
}

// Schedules the next 1 -> 0 transition of the counter.
void Core::systickSchedule() {
    if (stEventValid_)
        ctx_.sched.cancel(stEvent_);
    stEventValid_ = false;
    if (!(stCtrl_ & SYSTICK_CTRL_ENABLE))
        return;
    const uint32_t v = systickVal();
    uint64_t delta;
    if (v > 0) {
        delta = v;
    } else if (stLoad_ == 0) {
        return;  // a zero reload value stops the counter
    } else {
        delta = uint64_t(stLoad_) + 1;
    }
    stEvent_ = ctx_.sched.after(delta, [this] { systickZero(); });
    stEventValid_ = true;
}

// Runs as the scheduler callback, so the event is already spent. Each pass moves the base to the
// current cycle and books the next zero; with a reload value of 0 nothing is booked and the
// counter rests at 0.
void Core::systickZero() {
    stEventValid_ = false;
    stCountFlag_ = true;
    if (stCtrl_ & SYSTICK_CTRL_TICKINT) {
        pendSt_ = true;
        changed();
    }
    // The counter is at 0 now; it reloads on the next cycle.
    stBase_ = 0;
    stBaseAt_ = ctx_.sched.now();
    if (stLoad_ != 0) {
        stEvent_ = ctx_.sched.after(uint64_t(stLoad_) + 1, [this] { systickZero(); });
        stEventValid_ = true;
    }
}

// ---- Registers -----------------------------------------------------------------------------

uint32_t Core::read(uint32_t off, unsigned size) {
    if (size != 4) {
        ctx_.guestError("SCS: %u-byte read at 0x%08X", size, kScs + off);
        return 0;
    }
    if (off >= NV(IPR) && off < NV(IPR) + 32) {
        const unsigned n = (off - NV(IPR));
        // The bytes promote to int, where a top byte such as 0xC0 shifted by 24 would not fit, so
        // that one is shifted unsigned.
        return ipr_[n] | ipr_[n + 1] << 8 | ipr_[n + 2] << 16 | uint32_t(ipr_[n + 3]) << 24;
    }
    switch (off) {
        case ST(CTRL): {
            uint32_t v = stCtrl_ | (stCountFlag_ ? SYSTICK_CTRL_COUNTFLAG : 0);
            stCountFlag_ = false;  // reading CTRL clears COUNTFLAG
            return v;
        }
        case ST(LOAD):
            return stLoad_;
        case ST(VAL):
            return systickVal();
        case ST(CALIB):
            return 0x80000000u;  // no reference clock, no calibration value
        case NV(ISER):
        case NV(ICER):
            return enabled_;
        case NV(ISPR):
        case NV(ICPR):
            return pending_;
        case SC(CPUID):
            return kCpuId;
        case SC(ICSR):
            return icsr();
        case SC(VTOR):
            return vtor_;
        case SC(AIRCR):
            return 0xFA050000u;
        case SC(SCR):
            return scr_;
        case SC(CCR):
            return 0x00000208u;  // STKALIGN, UNALIGN_TRP
        case SC(SHPR2):
            return shpr2_;
        case SC(SHPR3):
            return shpr3_;
        case SC(SHCSR):
            return 0;
        default:
            ctx_.guestError("SCS: read of unmodelled address 0x%08X", kScs + off);
            return 0;
    }
}

void Core::write(uint32_t off, unsigned size, uint32_t v) {
    if (size != 4) {
        ctx_.guestError("SCS: %u-byte write at 0x%08X", size, kScs + off);
        return;
    }
    if (off >= NV(IPR) && off < NV(IPR) + 32) {
        const unsigned n = (off - NV(IPR));
        for (unsigned i = 0; i < 4; ++i)
            ipr_[n + i] = static_cast<uint8_t>(v >> (8 * i)) & 0xC0;
        changed();
        return;
    }
    switch (off) {
        case ST(CTRL): {
            const uint32_t was = stCtrl_;
            // Must be taken before stCtrl_ changes, since systickVal() looks at ENABLE. Stopping a
            // counter that held 100 thirty cycles ago stores 70, and a later start resumes there.
            // If ENABLE does not flip, count and event stay as they are.
            const uint32_t cur = systickVal();
            stCtrl_ = v & (SYSTICK_CTRL_ENABLE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_CLKSOURCE);
            if ((was ^ stCtrl_) & SYSTICK_CTRL_ENABLE)
                systickRestart(cur);
            return;
        }
        case ST(LOAD):
            stLoad_ = v & SYSTICK_LOAD_MASK;
            systickSchedule();
            return;
        case ST(VAL):
            // Any write clears the counter and COUNTFLAG; it reloads on the next cycle.
            stCountFlag_ = false;
            systickRestart(0);
            return;
        case ST(CALIB):
            ctx_.guestError("SCS: write of read-only SYST_CALIB");
            return;
        case NV(ISER):
            enabled_ |= v;
            changed();
            return;
        case NV(ICER):
            enabled_ &= ~v;
            changed();
            return;
        case NV(ISPR):
            pending_ |= v;
            changed();
            return;
        case NV(ICPR):
            pending_ &= ~v;
            // A line that is still high sets its bit straight back, unless the interrupt is
            // active.
            repend();
            return;
        case SC(ICSR):
            // Set bits are handled before clear bits, so a write with both leaves the exception
            // not pending.
            if (v & SCB_ICSR_PENDSVSET)
                pendSv_ = true;
            if (v & SCB_ICSR_PENDSVCLR)
                pendSv_ = false;
            if (v & SCB_ICSR_PENDSTSET)
                pendSt_ = true;
            if (v & SCB_ICSR_PENDSTCLR)
                pendSt_ = false;
            if (v & SCB_ICSR_NMIPENDSET)
                ctx_.guestError("SCS: NMI is not modelled");
            changed();
            return;
        case SC(VTOR):
            vtor_ = v & SCB_VTOR_MASK;
            return;
        case SC(AIRCR):
            if ((v >> 16) != 0x05FA) {
                ctx_.guestError("SCS: AIRCR write 0x%08X without the key ignored", v);
                return;
            }
            if (v & SCB_AIRCR_SYSRESETREQ) {
                // Only the request is recorded; the registers keep their values until reset()
                // runs, which also clears this flag.
                resetRequested = true;
                ctx_.emit(TraceKind::Reset, "system reset requested through AIRCR");
            }
            return;
        case SC(SCR):
            scr_ = v & 0x16;
            return;
        case SC(SHPR2):
            // Only bits that priority() reads are kept, here and in SHPR3.
            shpr2_ = v & 0xC0000000u;
            changed();
            return;
        case SC(SHPR3):
            shpr3_ = v & 0xC0C00000u;
            changed();
            return;
        case SC(CPUID):
        case SC(CCR):
            ctx_.guestError("SCS: write of read-only register 0x%08X", off);
            return;
        default:
            ctx_.guestError("SCS: write of unmodelled address 0x%08X", kScs + off);
            return;
    }
}

}  // namespace chip
