/*
 * Starts programs for the tests, gathers what they print, and builds the boards and flash contents
 * they work on. Both run functions follow one path: fork, exec, collect output until end of file
 * or a deadline, then reap the child and turn its wait status into a RunResult. A Board launches
 * its own process first and then opens a control client on that process's socket, which the tests
 * use beside the tool being run. The image helpers work on byte vectors, so a test can compare
 * them directly with flash read back.
 */
#include "sblflash_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace sblflash_test {

std::string programPath(const std::string& name) {
    return std::string(QVT_SBLFLASH_BIN_DIR) + "/" + name;
}

namespace {

// argv for execv: the program, then the arguments; the strings must outlive it.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Negative once the deadline has passed. The cast cuts off fractions, so less than one millisecond
// left gives 0, which the callers treat as expired.
int64_t msLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
}

}  // namespace

RunResult runSblflash(const std::vector<std::string>& args, int timeoutMs) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program. The copies dup2 makes on
    // 1 and 2 do not carry the flag, so the pipes reach end of file once those are closed.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string program = programPath("sblflash");
    std::vector<char*> argv = argvOf(program, args);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Standard input gives end of file at once, so a program that reads it cannot hang the
        // test.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const int64_t left = msLeft(deadline);
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // An interrupted poll leaves revents unusable, so the loop starts again and works out the
        // time left anew.
        if (::poll(fds, 2, static_cast<int>(left)) < 0) {
            continue;
        }
        for (auto& f : fds) {
            // After a poll that timed out every revents is 0, so both are skipped and the deadline
            // test above ends the loop.
            if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n > 0) {
                (&f == &fds[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                ::close(f.fd);
                // poll ignores negative descriptors, and the cleanup after the loop then does not
                // close this one twice.
                f.fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Death by a signal gives -1 as well as a time-out; a failed exec shows up as 127.
    r.status = !killed && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

RunResult runSblflashOnTerminal(const std::vector<std::string>& args, int timeoutMs) {
    const std::string program = programPath("sblflash");
    std::vector<char*> argv = argvOf(program, args);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    for (;;) {
        const int64_t left = msLeft(deadline);
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fd{master, POLLIN, 0};
        // A time-out and an interruption both go back to the deadline test.
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            break;  // EIO once the program has ended and the terminal is closed
        }
        r.out.append(buf, static_cast<size_t>(n));
    }
    ::close(master);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = !killed && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

Board::Board(Bus bus, const std::vector<uint8_t>& flash, std::vector<std::string> extra,
             const std::string& image) {
    // A named image takes precedence over the bus's default loader.
    const std::string fw = !image.empty() ? image : (bus == Bus::Spi ? "sbl.bin" : "sbl_i2c.bin");
    std::vector<std::string> args = {"--flash", firmwarePath(fw)};
    const auto fast = qvt_board::fastFlashArgs(bus == Bus::I2c && image.empty());
    args.insert(args.end(), fast.begin(), fast.end());
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<vboard::BoardProcess>(programPath("vboard"), args);
    // The client needs the socket path, so the process comes first; members are destroyed in
    // reverse order, so the client also goes first.
    ctl_ = std::make_unique<vboard::BoardClient>(process_->socketPath());
    if (!flash.empty()) {
        ctl_->flashWrite(0, flash);
        // The reset comes after the write so that the board starts from the new contents.
        ctl_->powerOnReset();
    }
}

std::vector<bool> Board::pinLevels(uint8_t portPin) {
    std::vector<bool> levels;
    for (const auto& e : ctl_->pinRecord(portPin)) {
        levels.push_back(e.level);
    }
    return levels;
}

size_t Board::pinChanges(uint8_t portPin) {
    return ctl_->pinRecord(portPin).size();
}

std::vector<uint8_t> flashWith(Bus bus, const std::vector<uint8_t>& slot1,
                               const std::vector<uint8_t>& slot2) {
    std::vector<uint8_t> f = readFile(firmwarePath(bus == Bus::Spi ? "sbl.bin" : "sbl_i2c.bin"));
    // Slot 1 data must fit in the 0x6000 bytes from kSlot1 and slot 2 data in the 0x3000 from
    // kSlot2, as the copies do not grow the vector.
    f.resize(0x8000, 0xFF);
    std::copy(slot1.begin(), slot1.end(), f.begin() + kSlot1);
    std::copy(slot2.begin(), slot2.end(), f.begin() + kSlot2);
    return f;
}

std::vector<uint8_t> patternedImage(const std::string& app, size_t size, uint8_t imgType,
                                    uint32_t version) {
    std::vector<uint8_t> bytes = readFile(firmwarePath(app + ".bin"));
    qvt_board::putLe32(bytes, 0x114, version);
    bytes.at(0x104) = imgType;
    uint8_t x = 0;
    // The checksum is the XOR of bytes 0x104 to 0x10A, so it has to follow the change of img_type
    // at 0x104.
    for (size_t i = 0x104; i < 0x10B; ++i) {
        x ^= bytes[i];
    }
    bytes.at(0x10B) = x;
    // A file already `size` bytes or longer gets no filling. As 7 is odd, any 256 bytes in a row
    // of the pattern all differ.
    for (size_t i = bytes.size(); i < size; ++i) {
        bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    }
    const TempDir dir;
    writeFile(dir.file("app.bin"), bytes);
    qvt_board::stamp(dir.file("app.bin"), dir.file("stamped.bin"));
    return readFile(dir.file("stamped.bin"));
}

std::vector<std::string> boardArgs(Bus bus, const std::string& socket) {
    return {"--bus", bus == Bus::Spi ? "spi" : "i2c", "--socket", socket};
}

}  // namespace sblflash_test
