/*
 * Shows how far each board has got, on stderr. Board threads call update, which changes one row
 * under mu_ and then either redraws the whole block of bars or prints a line when a new quarter is
 * reached. drawn_ records that the cursor stands at the end of such a block; message and close end
 * the block and clear it.
 */
#include "progress.h"

#include <cstdio>

namespace sblflash {

// rows_ is sized from the member labels_, which is declared before it and so already holds the
// moved strings.
ProgressView::ProgressView(std::vector<std::string> labels, bool quiet, bool terminal)
    : labels_(std::move(labels)), rows_(labels_.size()), quiet_(quiet), terminal_(terminal) {}

// Reads the row without locking, so the caller must hold mu_.
std::string ProgressView::render(size_t i) const {
    const Row& r = rows_[i];
    const char* label = labels_.size() > 1 ? labels_[i].c_str() : "";
    if (!r.started) {
        // A board still opening or probing: no bar yet (an empty one would read as complete).
        return std::string(label) + " waiting";
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
    const double rate = secs > 0 ? static_cast<double>(r.done) / secs : 0;
    constexpr int kWidth = 24;
    // 6000 of 12000 bytes fill 24 * 6000 / 12000 = 12 cells. A total of zero shows a full bar.
    const int filled = r.total > 0 ? static_cast<int>(kWidth * r.done / r.total) : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    char left[32] = "--:--";
    if (rate > 0 && r.total >= r.done) {
        const auto s = static_cast<long>(static_cast<double>(r.total - r.done) / rate);
        std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s %-7s [%s] %llu/%llu B %7.1f kB/s %s left", label,
                  r.what.c_str(), bar.c_str(), static_cast<unsigned long long>(r.done),
                  static_cast<unsigned long long>(r.total), rate / 1000.0, left);
    return line;
}

void ProgressView::redraw() {
    // The cursor rests on the last row, so going up size - 1 lines reaches the first.
    if (drawn_ && rows_.size() > 1) {
        std::fprintf(stderr, "\x1b[%zuA", rows_.size() - 1);
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        std::fprintf(stderr, "\r\x1b[2K%s%s", render(i).c_str(), i + 1 < rows_.size() ? "\n" : "");
    }
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressView::update(size_t index, const std::string& what, uint64_t done, uint64_t total) {
    if (quiet_ || index >= rows_.size()) {
        return;
    }
    std::lock_guard lock(mu_);
    Row& r = rows_[index];
    // A new step name starts the row afresh, so rate and time left refer to the current step only.
    if (!r.started || r.what != what) {
        r = Row{};
        r.what = what;
        r.start = std::chrono::steady_clock::now();
        r.started = true;
    }
    r.done = done;
    r.total = total;
    if (terminal_) {
        redraw();
        return;
    }
    // 3000 of 8000 bytes give 12000 / 8000 = 1. lastQuarter starts at -1, so a step's first call
    // prints a line.
    const int quarter = total > 0 ? static_cast<int>(4 * done / total) : 4;
    if (quarter != r.lastQuarter) {
        r.lastQuarter = quarter;
        std::fprintf(stderr, "%s: %s %llu/%llu bytes\n", labels_[index].c_str(), what.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    }
}

void ProgressView::message(size_t index, const std::string& text) {
    std::lock_guard lock(mu_);
    if (terminal_ && drawn_) {
        std::fprintf(stderr, "\n");
        // The next redraw must not move up over the message; it starts a new block below.
        drawn_ = false;
    }
    if (labels_.size() > 1) {
        std::fprintf(stderr, "%s: %s\n", labels_[index].c_str(), text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void ProgressView::finish() {
    if (rows_.size() == 1) {
        close();
    }
}

void ProgressView::close() {
    std::lock_guard lock(mu_);
    if (terminal_ && drawn_) {
        std::fprintf(stderr, "\n");
        drawn_ = false;
    }
}

}  // namespace sblflash
