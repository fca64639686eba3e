// Recognises a polling loop that waits for a peripheral: a short loop that reads peripheral
// registers, writes none, and comes back to its head twice with the same registers, the same
// RAM and the same values read. Such a loop repeats unchanged until an event of the virtual
// clock changes what it reads, so the runner may move the clock to that event.
//
// A loop that reads a time-dependent register, counts in a register or in RAM, or writes a
// peripheral does not qualify.
//
// The loop's head is a guess: the first block after a read. In a poll step that serves events
// that block often lies on the event path, which runs once per event, while only the pass
// without an event repeats. So while the guessed head stays away, a block after a read that
// comes back first becomes the head instead.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vcpu {

class IdleDetector {
  public:
    static constexpr int kRegs = 16;             // r0..r12, sp, lr, xpsr
    static constexpr uint64_t kMaxPeriod = 256;  // blocks per loop iteration
    static constexpr int kCandidates = 8;        // other heads looked for per iteration

    void watchMemory(const uint8_t* host, uint32_t size) {
        memories_.push_back({host, size, std::vector<uint8_t>(size)});
    }

    void noteRead(uint32_t addr, uint32_t value) {
        ++reads_;
        hash_ = (hash_ ^ (addr * 0x9E3779B1u + value)) * 0x100000001B3ull;
    }
    void noteWrite() { ++writes_; }
    void reset() { state_ = State::Off; }

    // Called at the start of every block; true when the loop at `address` was found idle.
    // `readRegs(uint32_t[kRegs])` reads the core registers. `epoch` identifies the state of the
    // virtual clock's event queue (the time of its next event): an iteration during which an
    // event fired, or new ones were scheduled, may have read values from before that change
    // and proves nothing, so it never gives the idle verdict.
    template <typename RegReader>
    bool atBlock(uint32_t address, uint64_t epoch, RegReader&& readRegs) {
        epoch_ = epoch;
        ++blocks_;
        const bool readBefore = reads_ != readsAtLastBlock_;
        readsAtLastBlock_ = reads_;
        switch (state_) {
            case State::Off:
                if (readBefore) {
                    start(address);
                }
                return false;
            case State::Armed:
            case State::Probing:
                if (blocks_ - lastVisit_ > kMaxPeriod) {
                    state_ = State::Off;
                    return false;
                }
                if (address != head_) {
                    if (readBefore && cameBack(address)) {
                        start(address);
                    }
                    return false;
                }
                return visit(readRegs);
        }
        return false;
    }

  private:
    enum class State { Off, Armed, Probing };
    struct Watched {
        const uint8_t* host;
        uint32_t size;
        std::vector<uint8_t> snapshot;
    };

    void start(uint32_t address) {
        head_ = address;
        state_ = State::Armed;
        beginIteration();
    }

    // True when `address` was already seen after a read since the head's last visit; else it
    // is noted (while there is room).
    bool cameBack(uint32_t address) {
        for (int i = 0; i < candidateCount_; ++i) {
            if (candidates_[i] == address) {
                return true;
            }
        }
        if (candidateCount_ < kCandidates) {
            candidates_[candidateCount_++] = address;
        }
        return false;
    }

    void beginIteration() {
        candidateCount_ = 0;
        lastVisit_ = blocks_;
        hash_ = 0;
        readsAtVisit_ = reads_;
        writesAtVisit_ = writes_;
    }

    template <typename RegReader>
    bool visit(RegReader&& readRegs) {
        const bool quiet = writes_ == writesAtVisit_ && reads_ != readsAtVisit_;
        if (!quiet) {
            state_ = State::Off;
            return false;
        }
        if (state_ == State::Armed) {
            firstHash_ = hash_;
            readRegs(regs_);
            for (auto& m : memories_) {
                std::memcpy(m.snapshot.data(), m.host, m.size);
            }
            state_ = State::Probing;
            probeEpoch_ = epoch_;
            beginIteration();
            return false;
        }
        bool same = hash_ == firstHash_ && epoch_ == probeEpoch_;
        if (same) {
            uint32_t now[kRegs];
            readRegs(now);
            same = std::memcmp(now, regs_, sizeof now) == 0;
        }
        for (size_t i = 0; same && i < memories_.size(); ++i) {
            same = std::memcmp(memories_[i].snapshot.data(), memories_[i].host,
                               memories_[i].size) == 0;
        }
        state_ = State::Off;
        return same;
    }

    State state_ = State::Off;
    uint32_t head_ = 0;
    uint64_t blocks_ = 0;
    uint64_t lastVisit_ = 0;
    uint64_t reads_ = 0;
    uint64_t writes_ = 0;
    uint64_t readsAtLastBlock_ = 0;
    uint64_t readsAtVisit_ = 0;
    uint64_t writesAtVisit_ = 0;
    uint64_t hash_ = 0;
    uint64_t firstHash_ = 0;
    uint64_t epoch_ = 0;
    uint64_t probeEpoch_ = 0;
    uint32_t regs_[kRegs] = {};
    uint32_t candidates_[kCandidates] = {};
    int candidateCount_ = 0;
    std::vector<Watched> memories_;
};

}  // namespace vcpu
