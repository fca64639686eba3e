// Value Change Dump of one-bit signals on a nanosecond time base.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vboard {

class VcdWriter {
  public:
    struct Signal {
        std::string name;
        bool level;  // at time 0
    };
    // Writes the header and the initial values. The stream is flushed at least once a second
    // from a thread of the writer's own, so a reader sees the recording while it grows.
    VcdWriter(std::ostream& out, const std::vector<Signal>& signals);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Signal `index` takes `level` at `ns` (never earlier than a change before it). Changes at
    // one time are merged: a pulse of no duration leaves no trace.
    void change(uint64_t ns, size_t index, bool level);
    // Ends the recording with a timestamp after the last change (at `ns` when that is later)
    // and flushes. Later changes are ignored.
    void finish(uint64_t ns);

  private:
    void writePending();  // mu_ held
    void flushLoop(std::stop_token stop);

    std::ostream& out_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::vector<bool> written_;  // levels as the file has them
    std::vector<bool> pending_;  // levels at time now_
    std::vector<size_t> touched_;
    uint64_t now_ = 0;        // time of the pending changes
    uint64_t lastStamp_ = 0;  // last time written to the file
    bool finished_ = false;
    std::jthread flusher_;
};

// Identifier code of signal `index`: printable characters from '!', base 94.
std::string vcdCode(size_t index);

}  // namespace vboard
