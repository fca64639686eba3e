// The updater on a noisy bus: the board flips one bit in about one transfer of twenty
// (--bus-errors 0.05), and `sblflash write` of a stamped application still succeeds, leaves the
// image in slot 1 and reports in its --json output that it had to send requests again.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board_files.h"
#include "json_value.h"
#include "sl_protocol.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessRun {
    int status = -1;  // exit status; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs the updater with no standard input; killed (this child only) after `timeoutMs`.
ProcessRun runSblflash(const std::vector<std::string>& args, const qvt_board::TempDir& dir,
                       int timeoutMs) {
    const std::string outPath = dir.file("sblflash.out");
    const std::string errPath = dir.file("sblflash.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv = {QVT_TEST_SBLFLASH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    ProcessRun r;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        r.err = "cannot start " + argv[0];
        return r;
    }
    const auto t0 = Clock::now();
    int ws = 0;
    bool killed = false;
    while (waitpid(pid, &ws, WNOHANG) != pid) {
        if (Clock::now() - t0 > std::chrono::milliseconds(timeoutMs)) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = !killed && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.out = qvt_board::readText(outPath);
    r.err = qvt_board::readText(errPath) + (killed ? "\n(killed at the time-out)" : "");
    return r;
}

struct BusCase {
    const char* bus;
    const char* loader;
    const char* app;
    bool irqOnP0_15;
};

constexpr size_t kImageBytes = 24 * 512;

TEST(SblflashRecovery, UpdateThroughBusErrorsSucceedsAndReportsItsRetries) {
    ASSERT_EQ(access(QVT_TEST_SBLFLASH, X_OK), 0) << QVT_TEST_SBLFLASH << " is not built";
    const BusCase cases[] = {
        {"spi", "sbl.bin", "sblapp_spi.bin", false},
        {"i2c", "sbl_i2c.bin", "sblapp_i2c.bin", true},
    };
    // Seed 42 flips a CHECK_IMAGE into an unknown code; the boot loader then used to take every
    // later request behind the passed-over bytes and never answer again.
    for (const char* faults : {"0.05,7", "0.05,42"})
        for (const BusCase& c : cases) {
            SCOPED_TRACE(std::string(c.bus) + " --bus-errors " + faults);
            qvt_board::TempDir dir;
            // The application followed by a pattern up to 24 blocks, so the update makes enough
            // transfers (about a hundred) for a 5 % fault rate to hit several of them; erased
            // padding would already be in place on a blank part and not be sent.
            std::vector<uint8_t> app = qvt_board::readFile(qvt_board::firmwarePath(c.app));
            for (size_t i = app.size(); i < kImageBytes; ++i) {
                app.push_back(static_cast<uint8_t>(i * 7 + 3));
            }
            qvt_board::writeFile(dir.file("app_padded.bin"), app);
            const std::string image = dir.file("app.bin");
            qvt_board::stamp(dir.file("app_padded.bin"), image);
            const std::vector<uint8_t> bytes = qvt_board::readFile(image);

            std::vector<std::string> boardArgs = {"--flash", qvt_board::firmwarePath(c.loader),
                                                  "--bus-errors", faults};
            const auto fast = qvt_board::fastFlashArgs(c.irqOnP0_15);
            boardArgs.insert(boardArgs.end(), fast.begin(), fast.end());
            vboard::BoardProcess board(qvt_board::vboardPath(), boardArgs);
            vboard::BoardClient client(board.socketPath());

            // A few retries more than the default: the faults are random, the recovery is the
            // point.
            const ProcessRun r = runSblflash({"write", image, "--bus", c.bus, "--socket",
                                              board.socketPath(), "--retries", "8", "--json"},
                                             dir, 120'000);
            ASSERT_EQ(r.status, 0) << r.err << "\n" << r.out;

            EXPECT_GT(client.counters()["busErrorsInjected"], 0u) << "the bus was not noisy";
            EXPECT_EQ(client.flashRead(SL_BOOTAPP_ADDR1, static_cast<uint32_t>(bytes.size())),
                      bytes);

            sblflash_test::JsonValue json;
            ASSERT_NO_THROW(json = sblflash_test::parseJson(r.out))
                << "--json output is not one JSON value:\n"
                << r.out;
            const auto retries = sblflash_test::findAll(json, "retries");
            ASSERT_FALSE(retries.empty()) << "no \"retries\" in\n" << r.out;
            double total = 0;
            for (const auto* v : retries) {
                ASSERT_EQ(v->kind, sblflash_test::JsonValue::Kind::Number) << r.out;
                total += v->num;
            }
            EXPECT_GT(total, 0) << r.out;
        }
}

}  // namespace
