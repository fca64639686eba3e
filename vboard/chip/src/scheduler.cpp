/*
 * Keeps pending callbacks sorted latest first and runs them as the virtual clock moves forward;
 * the clock does not go back.
 */
#include "scheduler.h"

#include <algorithm>

namespace chip {

std::vector<Scheduler::Event>::iterator Scheduler::find(const Id& id) {
    return std::lower_bound(events_.begin(), events_.end(), id,
                            [](const Event& e, const Id& x) { return e.id > x; });
}

Scheduler::Id Scheduler::at(uint64_t at, std::function<void()> fn) {
    Id id{std::max(at, now_), seq_++};
    events_.insert(find(id), Event{id, std::move(fn)});
    return id;
}

void Scheduler::cancel(const Id& id) {
    const auto it = find(id);
    if (it != events_.end() && it->id == id)
        events_.erase(it);
}

void Scheduler::runUntil(uint64_t cycle) {
    while (!events_.empty() && events_.back().id.first <= cycle) {
        Event& e = events_.back();
        now_ = std::max(now_, e.id.first);
        // The callback is taken out and its entry removed before the call, because it may schedule
        // or cancel events and so shift the vector.
        auto fn = std::move(e.fn);
        events_.pop_back();
        fn();
    }
    now_ = std::max(now_, cycle);
}

}  // namespace chip
