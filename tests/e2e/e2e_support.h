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

#include "board_files.h"
#include "fault_verdict.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace e2e {

// Paths, files, temporary directories and stamping are the board support's.
using qvt_board::firmwarePath;
using qvt_board::readFile;
using qvt_board::readText;
using qvt_board::sblimagePath;
using qvt_board::stamp;
using qvt_board::TempDir;
using qvt_board::vboardPath;
using qvt_board::writeFile;

// `--flash` with the image, short flash times; the IRQ line on P0_15 for the I2C image.
std::vector<std::string> firmwareBoardArgs(const std::string& image, bool i2c);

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

// The verdict over the board's counters at the end of a test that ran firmware on it. hostemu
// makes the bus transfers, and the board counts the underruns of its request writes and of its
// response reads together, so SPI underruns are counted apart here as write underruns; the
// other fault counters fail the test.
void expectNoFirmwareFaults(vboard::BoardProcess& board, qvt_test::FaultVerdict verdict);

}  // namespace e2e
