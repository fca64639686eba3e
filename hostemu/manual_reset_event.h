// A manual-reset event: once set it stays set, releasing every waiter, until it is reset.
// The capture thread waits on it; the console sets and resets it with the 't' key.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

class ManualResetEvent {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }

    void reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }

    bool isSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }

    // Blocks until the event is set or a stop is requested; true when the event is set.
    bool wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        return cv_.wait(lock, stop, [this] { return set_; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any cv_;
    bool set_ = false;
};
