// The progress view on a terminal, driven the way the board threads drive it: each board's bar
// keeps one line of the block, also after another board's step has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "progress.h"
#include "terminal_screen.h"

namespace sblflash_test {
namespace {

// Everything written to the standard error stream while `body` runs.
template <typename F>
std::string stderrOf(F body) {
    std::fflush(stderr);
    char path[] = "/tmp/sblflash_progress_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    ::unlink(path);
    return s.str();
}

TEST(ProgressView, EachBoardKeepsItsLineWhenAnotherFinishesFirst) {
    const std::string text = stderrOf([] {
        sblflash::ProgressView v({"a.sock", "b.sock", "c.sock"}, false, true);
        v.update(0, "write", 0, 2048);
        v.update(1, "write", 0, 2048);
        v.update(0, "write", 2048, 2048);
        v.finish();  // a's write has ended, as its board thread reports
        v.update(1, "write", 1024, 2048);
        v.update(1, "write", 2048, 2048);
        v.finish();
        v.close();  // c never started (say, no board answered there)
    });
    const std::vector<std::string> screen = terminalScreen(text);
    std::string shown;
    for (const auto& l : screen) {
        shown += l + "\n";
    }
    EXPECT_EQ(linesWith(screen, "a.sock"), 1u) << shown;
    EXPECT_EQ(linesWith(screen, "b.sock"), 1u) << shown;
    EXPECT_EQ(linesWith(screen, "c.sock"), 1u) << shown;
    EXPECT_EQ(linesWith(screen, "2048/2048 B"), 2u) << shown;
    EXPECT_EQ(linesWith(screen, "1024/2048 B"), 0u) << "no stale bar left behind\n" << shown;
    EXPECT_EQ(linesWith(screen, "c.sock waiting"), 1u) << "no bar for a board not started\n"
                                                       << shown;
    EXPECT_EQ(text.back(), '\n') << "later output starts on a fresh line";
}

TEST(ProgressView, OneBoardsBarIsRedrawnInPlaceAndEnded) {
    const std::string text = stderrOf([] {
        sblflash::ProgressView v({"a.sock"}, false, true);
        for (uint64_t done = 0; done <= 4096; done += 1024) {
            v.update(0, "write", done, 4096);
        }
        v.finish();
    });
    const std::vector<std::string> screen = terminalScreen(text);
    ASSERT_EQ(screen.size(), 2u) << text;  // the bar's line, then the fresh line after it
    EXPECT_NE(screen[0].find("write"), std::string::npos) << screen[0];
    EXPECT_NE(screen[0].find("[########################] 4096/4096 B"), std::string::npos)
        << screen[0];
    EXPECT_NE(screen[0].find("kB/s"), std::string::npos) << screen[0];
    EXPECT_NE(screen[0].find("left"), std::string::npos) << screen[0];
    EXPECT_EQ(screen[1], "");
}

}  // namespace
}  // namespace sblflash_test
