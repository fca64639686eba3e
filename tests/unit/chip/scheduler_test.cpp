// The model's event queue: time order, scheduling order at the same cycle, cancels, and events
// scheduled from inside an event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler.h"

namespace {

TEST(Scheduler, RunsInTimeOrderAndSameCyclesInSchedulingOrder) {
    chip::Scheduler s;
    std::string order;
    const struct {
        uint64_t at;
        char name;
    } events[] = {{30, 'a'}, {10, 'b'}, {20, 'c'}, {10, 'd'}, {10, 'e'}, {20, 'f'}, {5, 'g'}};
    for (const auto& e : events) {
        s.at(e.at, [&order, &s, e] {
            EXPECT_EQ(s.now(), e.at) << e.name;
            order += e.name;
        });
    }
    EXPECT_EQ(s.nextAt(), 5u);
    s.runUntil(19);
    EXPECT_EQ(order, "gbde");
    EXPECT_EQ(s.now(), 19u);
    EXPECT_EQ(s.nextAt(), 20u);
    s.runUntil(100);
    EXPECT_EQ(order, "gbdecfa");
    EXPECT_EQ(s.nextAt(), UINT64_MAX);
}

TEST(Scheduler, CancelDropsOnlyThatEvent) {
    chip::Scheduler s;
    std::string order;
    const auto x = s.at(10, [&] { order += 'x'; });
    const auto y = s.at(10, [&] { order += 'y'; });
    s.at(10, [&] { order += 'z'; });
    const auto w = s.at(40, [&] { order += 'w'; });
    s.cancel(y);
    s.cancel(y);  // a second time: nothing else goes
    s.runUntil(10);
    EXPECT_EQ(order, "xz");
    s.cancel(x);  // has run: nothing happens
    EXPECT_EQ(s.nextAt(), 40u);
    s.cancel(w);
    EXPECT_EQ(s.nextAt(), UINT64_MAX);
    s.runUntil(50);
    EXPECT_EQ(order, "xz");
}

TEST(Scheduler, EventsScheduledFromAnEventRunInTheSameAdvance) {
    chip::Scheduler s;
    std::vector<uint64_t> ran;
    s.at(10, [&] {
        ran.push_back(s.now());
        s.after(0, [&] { ran.push_back(s.now()); });      // same cycle, after those already queued
        s.at(3, [&] { ran.push_back(s.now() + 1000); });  // in the past: runs now
        s.after(5, [&] { ran.push_back(s.now()); });
    });
    s.at(10, [&] { ran.push_back(s.now() + 2000); });
    s.runUntil(14);
    EXPECT_EQ(ran, (std::vector<uint64_t>{10, 2010, 10, 1010}));
    s.runUntil(15);
    EXPECT_EQ(ran.back(), 15u);
    EXPECT_EQ(s.now(), 15u);
}

}  // namespace
