// Events on the virtual clock, run in time order (same time: in scheduling order).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace chip {

class Scheduler {
  public:
    using Id = std::pair<uint64_t, uint64_t>;  // (cycle, sequence)

    uint64_t now() const { return now_; }
    // Runs `fn` at cycle `at` (not before now()).
    Id at(uint64_t at, std::function<void()> fn);
    Id after(uint64_t cycles, std::function<void()> fn) { return at(now_ + cycles, std::move(fn)); }
    void cancel(const Id& id) { events_.erase(id); }
    // Advances to `cycle`, running every event due on the way.
    void runUntil(uint64_t cycle);
    uint64_t nextAt() const { return events_.empty() ? UINT64_MAX : events_.begin()->first.first; }
    void clear() { events_.clear(); }

  private:
    uint64_t now_ = 0;
    uint64_t seq_ = 0;
    std::map<Id, std::function<void()>> events_;
};

}  // namespace chip
