// Progress of the boards on stderr: a bar per board redrawn in place on a terminal, plain
// lines at every quarter otherwise, nothing when quiet. Shared by the board threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sblflash {

class ProgressView {
  public:
    ProgressView(std::vector<std::string> labels, bool quiet, bool terminal);
    // Board `index` is at `done` of `total` bytes of its current step `what`.
    void update(size_t index, const std::string& what, uint64_t done, uint64_t total);
    // One board's step has ended. With one board the bar's line is ended; with several the
    // block stays where it is, since the other boards' bars are still redrawn in it.
    void finish();
    // Every board is done: ends the redrawn block so that later output starts on a fresh line.
    void close();
    // A message line for board `index` (kept out of the way of the bars).
    void message(size_t index, const std::string& text);

  private:
    struct Row {
        std::string what;
        uint64_t done = 0;
        uint64_t total = 0;
        int lastQuarter = -1;
        std::chrono::steady_clock::time_point start{};
        bool started = false;
    };
    std::string render(size_t index) const;
    void redraw();

    std::mutex mu_;
    std::vector<std::string> labels_;
    std::vector<Row> rows_;
    bool quiet_;
    bool terminal_;
    bool drawn_ = false;
};

}  // namespace sblflash
