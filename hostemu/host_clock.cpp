/*
 * Serves wall-clock seconds, which jump if the system time changes, and blocks the calling thread
 * to sleep.
 */
#include "host_clock.h"

#include <chrono>
#include <ctime>
#include <thread>

int64_t SystemClock::nowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

void SystemClock::sleepMs(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
