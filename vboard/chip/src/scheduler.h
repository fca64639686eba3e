// Events on the virtual clock, run in time order (same time: in scheduling order).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace chip {

class Scheduler {
  public:
    using Id = std::pair<uint64_t, uint64_t>;  // (cycle, sequence)

    uint64_t now() const { return now_; }
    // Runs `fn` at cycle `at` (not before now()).
    Id at(uint64_t at, std::function<void()> fn);
    Id after(uint64_t cycles, std::function<void()> fn) { return at(now_ + cycles, std::move(fn)); }
    // Drops the event `id`; one that has run or was cancelled already is no error.
    void cancel(const Id& id);
    // Advances to `cycle`, running every event due on the way.
    void runUntil(uint64_t cycle);
    uint64_t nextAt() const { return events_.empty() ? UINT64_MAX : events_.back().id.first; }
    void clear() { events_.clear(); }

  private:
    struct Event {
        Id id;
        std::function<void()> fn;
    };
    // Position of `id` in events_, or where it would go.
    std::vector<Event>::iterator find(const Id& id);

    uint64_t now_ = 0;
    uint64_t seq_ = 0;
    // Latest first, so the next event is taken from the back. Only a handful are ever queued
    // (one per bus master and the SysTick), and a vector that keeps its storage costs no
    // allocation per event, where a tree would allocate a node for every bus frame.
    std::vector<Event> events_;
};

}  // namespace chip
