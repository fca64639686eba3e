// Support for the end-to-end tests: hostemu as a child process with a scripted console, the
// virtual board it talks to, and the files around them.
//
// A session is a table of steps: the console input of the step and the exact output hostemu
// prints for it. Each input goes out once the output so far equals what the earlier steps
// expect, so output of the capture thread cannot race the next key; the whole output is then
// compared in full.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace e2e {

std::string firmwarePath(const std::string& name);
std::string vboardPath();
std::string sblimagePath();

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string readText(const std::string& path);

// A fresh directory, removed with everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Short flash times (the behaviour does not depend on them); the IRQ line on P0_15 for the I2C
// image.
std::vector<std::string> firmwareBoardArgs(const std::string& image, bool i2c);

// Stamps `input` with sblimage into `output`; throws when sblimage fails.
void stamp(const std::string& input, const std::string& output);

struct Step {
    std::string input;   // written to hostemu's standard input
    std::string output;  // what hostemu prints for it, byte for byte
};

class Hostemu {
  public:
    // Starts hostemu with QVTBRIDGE_SOCKET=socket in the working directory `cwd`.
    Hostemu(const std::string& socket, const std::string& cwd);
    ~Hostemu();
    Hostemu(const Hostemu&) = delete;
    Hostemu& operator=(const Hostemu&) = delete;

    void send(const std::string& text);
    // Reads output until it is at least as long as `expected`, departs from it, or the
    // program ends; false when `timeoutMs` of wall time passed first.
    bool waitFor(const std::string& expected, int timeoutMs);
    // Closes the input, reads the rest of the output and waits for the exit (killing the
    // program after `timeoutMs`). The exit status, -1 when it had to be killed.
    int finish(int timeoutMs);
    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

  private:
    bool pump(int waitMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

struct SessionResult {
    std::string expected;  // every step's output, joined
    std::string output;    // what hostemu printed
    std::string errors;    // its standard error
    int exitStatus = -1;
};

// Runs the steps against the board on `socket`, then closes the input.
SessionResult runSession(const std::string& socket, const std::string& cwd,
                         const std::vector<Step>& steps, int stepTimeoutMs = 20000);

// Start-up of a session: the bridge found, the bus chosen ("0" I2C, "1" SPI).
std::string startupText();
// The firmware-update menu's help text.
std::string fwMenuText();
// Entering the firmware-update menu with the given start address.
Step enterFwMenu(int32_t appStartAddress);

// Changes of one target pin in the board's record: levels in order.
std::vector<bool> pinLevels(vboard::BoardClient& board, uint8_t portPin);

}  // namespace e2e
