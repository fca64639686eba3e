/*
 * Buffers level changes for one point in time and writes them to the stream when time moves on,
 * when the flush thread wakes, or at the end. The simulation's calls and the flush thread share
 * the stream and the level vectors, so after construction both work under the mutex. Comparing
 * pending levels with written ones keeps redundant changes out of the file.
 */
#include "vcd_writer.h"

#include <algorithm>
#include <chrono>

namespace vboard {

namespace {
constexpr auto kFlushInterval = std::chrono::milliseconds(500);
}  // namespace

// Least significant digit first: index 0 gives "!", 93 gives "~", and 94 gives two characters, '!'
// followed by '"'. The do loop ensures that index 0 still gets a character.
std::string vcdCode(size_t index) {
    std::string code;
    do {
        code.push_back(static_cast<char>('!' + index % 94));
        index /= 94;
    } while (index != 0);
    return code;
}

VcdWriter::VcdWriter(std::ostream& out, const std::vector<Signal>& signals)
    : out_(out), written_(signals.size()), pending_(signals.size()) {
    out_ << "$version vboard $end\n$timescale 1 ns $end\n$scope module board $end\n";
    for (size_t i = 0; i < signals.size(); ++i) {
        out_ << "$var wire 1 " << vcdCode(i) << ' ' << signals[i].name << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (size_t i = 0; i < signals.size(); ++i) {
        written_[i] = pending_[i] = signals[i].level;
        out_ << (signals[i].level ? '1' : '0') << vcdCode(i) << '\n';
    }
    out_ << "$end\n";
    out_.flush();
    // Started last, since the header above is written without the lock.
    flusher_ = std::jthread([this](std::stop_token stop) { flushLoop(stop); });
}

// The thread is joined when flusher_ is destroyed. As the last member declared it goes first,
// while the mutex and vectors it uses are still alive.
VcdWriter::~VcdWriter() {
    flusher_.request_stop();
    wake_.notify_all();
}

void VcdWriter::change(uint64_t ns, size_t index, bool level) {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || index >= pending_.size()) {
        return;
    }
    // Levels gathered for now_ must go out before the time moves. An ns not above now_ simply
    // joins the pending set.
    if (ns > now_) {
        writePending();
        now_ = ns;
    }
    if (std::find(touched_.begin(), touched_.end(), index) == touched_.end()) {
        touched_.push_back(index);
    }
    pending_[index] = level;
}

void VcdWriter::writePending() {
    // True at time 0 as well, because the constructor already wrote "#0".
    bool stamped = lastStamp_ == now_;
    for (size_t i : touched_) {
        // With 0 in the file, a rise and fall both at 500 ns end here, without even a timestamp.
        if (pending_[i] == written_[i]) {
            continue;
        }
        if (!stamped) {
            out_ << '#' << now_ << '\n';
            lastStamp_ = now_;
            stamped = true;
        }
        out_ << (pending_[i] ? '1' : '0') << vcdCode(i) << '\n';
        written_[i] = pending_[i];
    }
    touched_.clear();
}

void VcdWriter::finish(uint64_t ns) {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) {
        return;
    }
    writePending();
    // If the last stamp is 500 and ns is 500 too, this writes #501, so the final level has a
    // visible width.
    out_ << '#' << std::max(ns, lastStamp_ + 1) << '\n';
    out_.flush();
    finished_ = true;
}

void VcdWriter::flushLoop(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop.stop_requested()) {
        // The predicate is never true, so only the timeout or a stop request ends the wait. The
        // mutex is released meanwhile, which lets change() run.
        wake_.wait_for(lock, stop, kFlushInterval, [] { return false; });
        if (finished_) {
            return;
        }
        // Changes at the current time go out too: a later change at the same time then follows
        // them under the same timestamp, which readers take as the final level.
        writePending();
        out_.flush();
    }
}

}  // namespace vboard
