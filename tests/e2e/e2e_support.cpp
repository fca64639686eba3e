/*
 * Runs hostemu as a child process on three pipes and plays a scripted console session against it,
 * then offers the fixed texts and board checks that the tests compare with. runSession drives the
 * flow: the constructor starts the child, send and waitFor alternate for each step, and finish
 * closes the input and collects what is left. Both waitFor and finish read through pump, which
 * alone fills the collected output and error text. The value -1 in a descriptor or in the process
 * id means it is already released, and every later use checks for it.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace e2e {

// The image and `i2c` are not compared with each other, so the caller has to pass the flag that
// fits the image.
std::vector<std::string> firmwareBoardArgs(const std::string& image, bool i2c) {
    std::vector<std::string> a = {"--flash", firmwarePath(image)};
    const std::vector<std::string> fast = qvt_board::fastFlashArgs(i2c);
    a.insert(a.end(), fast.begin(), fast.end());
    return a;
}

// ---- hostemu process -----------------------------------------------------------------------

Hostemu::Hostemu(const std::string& socket, const std::string& cwd) {
    int inPipe[2];
    int outPipe[2];
    int errPipe[2];
    // With close-on-exec the child keeps only the copies dup2 makes on 0, 1 and 2. Otherwise it
    // would hold the write end of its own input, and closing `in_` in finish would never give it
    // end of file.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string program = QVT_E2E_HOSTEMU;
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // File names typed in the steps resolve against `cwd`. A failure here or in execl shows up
        // as exit status 126 or 127, and _exit leaves the buffers and exit handlers inherited from
        // the test process alone.
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::setenv("QVTBRIDGE_SOCKET", socket.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    in_ = inPipe[1];
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    ::signal(SIGPIPE, SIG_IGN);
}

Hostemu::~Hostemu() {
    // True only when finish has not run, for example after an exception. The kill comes first so
    // that waitpid cannot block on a program still waiting for input.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {in_, outFd_, errFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// A pipe may take only part of the text, hence the loop. Since the constructor ignores SIGPIPE,
// writing to an ended program returns an error here instead of killing the test process.
void Hostemu::send(const std::string& text) {
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the program has gone; its output tells the rest
        }
        done += static_cast<size_t>(n);
    }
}

// Reads what is available on stdout and stderr, waiting up to waitMs; false once both ended.
bool Hostemu::pump(int waitMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) {
        return false;
    }
    // A time-out or an interrupted poll also counts as "still running", so callers must keep their
    // own deadline. poll skips a descriptor of -1, which lets one stream end before the other.
    if (::poll(fds, 2, waitMs) <= 0) {
        return true;
    }
    char buf[4096];
    int* fdRefs[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // A hang-up can arrive with data still in the pipe, so the stream is closed only when read
        // returns 0 or fails. Output beyond 4096 bytes stays in the pipe for the next call.
        if (*fdRefs[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(*fdRefs[i], buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(*fdRefs[i]);
                *fdRefs[i] = -1;
            }
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool Hostemu::waitFor(const std::string& expected, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The output so far must be a prefix of `expected`: with "abcd" expected, "ab" keeps
        // waiting, while "ax" returns at once. True therefore doesn't mean a match, and the caller
        // compares again.
        if (out_.size() >= expected.size() || expected.compare(0, out_.size(), out_) != 0) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        // Waits in slices of at most 50 ms, or less near the deadline: with 30 ms left it polls
        // for 30.
        if (!pump(static_cast<int>(std::min<long long>(left, 50))) && outFd_ < 0) {
            return true;
        }
    }
}

int Hostemu::finish(int timeoutMs) {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reading until both streams end keeps the program from blocking on a full pipe before it can
    // exit.
    while (pump(50)) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            break;
        }
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    // The process id is free for reuse once reaped, so the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

SessionResult runSession(const std::string& socket, const std::string& cwd,
                         const std::vector<Step>& steps, int stepTimeoutMs) {
    SessionResult r;
    Hostemu h(socket, cwd);
    for (const Step& s : steps) {
        h.send(s.input);
        // The expectation is cumulative. A step with empty output adds nothing, so waitFor returns
        // immediately and the next input follows without a pause.
        r.expected += s.output;
        if (!h.waitFor(r.expected, stepTimeoutMs) ||
            r.expected.compare(0, h.output().size(), h.output()) != 0) {
            break;  // stuck or departed: the comparison in the test shows where
        }
    }
    // Runs after an early break too, so output printed after the last step still reaches the
    // comparison.
    r.exitStatus = h.finish(stepTimeoutMs);
    r.output = h.output();
    r.errors = h.errors();
    return r;
}

// ---- Texts of the console ------------------------------------------------------------------

std::string startupText() {
    // The space ending each of the first two pieces is really the start of the following console
    // line.
    return "Total QVTBRIDGE devices: 1 \r\n "
           "Device version: qvt virtual board 1.0 \r\n "
           "What is the port used for bridging? Press 0 - I2C, 1 - SPI\r\n";
}

std::string fwMenuText() {
    // Compared byte for byte in every session that opens the menu, so spacing and order matter.
    static const char* const entries[] = {
        "0  - Send PROBE command (0xA5)\r\n",
        "1  - Update Firmware using firmware.bin file\r\n",
        "2  - Read firmware image to readfw.bin file\r\n",
        "3  - Erase a page\r\n",
        "4  - Read a page of flash\r\n",
        "5  - Write a page\r\n",
        "6  - Erase sector provide sector_number\r\n",
        "7  - Send WHOAMI command\r\n",
        "8  - Send GetVersion command\r\n",
        "9  - Send RESET command\r\n",
        "a  - Send check image command\r\n",
        "b  - Send BOOT command\r\n",
        "c  - Send random command\r\n",
        "d  - Read a block of flash\r\n",
        "e  - Write a block of flash\r\n",
        "f  - Sets the sensor hub IRQ line low\r\n",
        "g  - Sets the sensor hub IRQ line as input\r\n",
        "h  - Requests the user app to start the secondary loader\r\n",
        "i  - Update Firmware using SH_CMD_WRITE_SUBBLOCK command\r\n",
        "j  - Read firmware image using SH_CMD_READ_SUBBLOCK command\r\n",
        "k  - Bulk Erase from start sector to end sector\r\n",
        "l  - Send BOOT from specified address\r\n",
        "m  - Send check image command from specified address\r\n",
        "n  - Read a sub block of flash\r\n",
        "o  - Write a sub block of flash\r\n",
        "p  - Enable secure SBL using ENABLE_SECURE command\r\n",
        "q  - Disable secure SBL using DISABLE_SECURE command\r\n",
        "x  - exit Firmware mode\r\n",
        "?  - Show help menu\r\n",
    };
    std::string text = "Firmware Update menu:\r\n";
    for (const char* e : entries) {
        text += e;
    }
    return text;
}

Step enterFwMenu(int32_t appStartAddress) {
    // Both lines go out together: 8192 gives "u\n8192\n", and the prompt and menu are expected as
    // one output.
    return {"u\n" + std::to_string(appStartAddress) + "\n",
            "Enter the start address of the application < 524288\r\n" + fwMenuText()};
}

std::vector<bool> pinLevels(vboard::BoardClient& board, uint8_t portPin) {
    std::vector<bool> levels;
    for (const auto& e : board.pinRecord(portPin)) {
        levels.push_back(e.level);
    }
    return levels;
}

void expectNoFirmwareFaults(vboard::BoardProcess& board, qvt_test::FaultVerdict verdict) {
    try {
        vboard::BoardClient client(board.socketPath());
        const auto c = client.counters();
        // `at` throws on a missing counter, which the handler below turns into a test failure. The
        // two controllers are added up, so 0 and 3 underruns are judged as 3.
        verdict.expectUnderruns(c.at("spi0Underruns") + c.at("spi1Underruns"));
        verdict.check(qvt_test::CounterMap(c.begin(), c.end()), "board process");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "board process: counters unreadable at the end of the test: " << e.what();
    }
}

}  // namespace e2e
