#include "scheduler.h"

#include <algorithm>

namespace chip {

Scheduler::Id Scheduler::at(uint64_t at, std::function<void()> fn) {
    Id id{std::max(at, now_), seq_++};
    events_.emplace(id, std::move(fn));
    return id;
}

void Scheduler::runUntil(uint64_t cycle) {
    while (!events_.empty() && events_.begin()->first.first <= cycle) {
        auto it = events_.begin();
        now_ = std::max(now_, it->first.first);
        auto fn = std::move(it->second);
        events_.erase(it);
        fn();
    }
    now_ = std::max(now_, cycle);
}

}  // namespace chip
