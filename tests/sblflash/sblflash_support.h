// Support for the sblflash tests: the program run to completion with its output captured, and
// a virtual board with one of the real boot loader images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_files.h"
#include "json_value.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace sblflash_test {

using qvt_board::firmwarePath;
using qvt_board::readFile;
using qvt_board::TempDir;
using qvt_board::writeFile;

struct RunResult {
    int status = -1;  // exit status; -1 when it had to be killed
    std::string out;
    std::string err;
    JsonValue json() const { return parseJson(out); }
};

// Runs build/bin/sblflash with `args`, standard input closed, killed after `timeoutMs`.
RunResult runSblflash(const std::vector<std::string>& args, int timeoutMs = 120000);
// Runs build/bin/sblflash with its standard streams on a new pseudo-terminal, as from a
// user's shell; `out` gets everything the terminal received (both streams), killed after
// `timeoutMs`.
RunResult runSblflashOnTerminal(const std::vector<std::string>& args, int timeoutMs = 120000);
// The path of a program in build/bin.
std::string programPath(const std::string& name);

enum class Bus { Spi, I2c };

// A virtual board running the boot loader of the bus (sbl.bin, or sbl_i2c.bin with the IRQ
// line on P0_15), short flash times; `flash` (a 32 KB image or less) written over it when given.
class Board {
  public:
    explicit Board(Bus bus, const std::vector<uint8_t>& flash = {},
                   std::vector<std::string> extraArgs = {}, const std::string& image = "");
    const std::string& socket() const { return process_->socketPath(); }
    vboard::BoardClient& ctl() { return *ctl_; }
    std::vector<uint8_t> flash(uint32_t offset, uint32_t length) {
        return ctl_->flashRead(offset, length);
    }
    // Number of changes of a target pin so far.
    size_t pinChanges(uint8_t portPin);
    std::vector<bool> pinLevels(uint8_t portPin);

  private:
    std::unique_ptr<vboard::BoardProcess> process_;
    std::unique_ptr<vboard::BoardClient> ctl_;
};

// 32 KB of flash: the bus's boot loader, `slot1` at 0x2000 and `slot2` at 0x5000 when given,
// the rest erased.
std::vector<uint8_t> flashWith(Bus bus, const std::vector<uint8_t>& slot1 = {},
                               const std::vector<uint8_t>& slot2 = {});

// build/firmware/<app>.bin with img_type (and its checksum) and the version word set, filled
// up to `size` bytes with a pattern (no erased-looking sectors), stamped by sblimage.
std::vector<uint8_t> patternedImage(const std::string& app, size_t size, uint8_t imgType = 0,
                                    uint32_t version = 2);

// Options every test passes: the bus and the board's socket.
std::vector<std::string> boardArgs(Bus bus, const std::string& socket);

inline constexpr uint8_t kLedBlue = 47;  // P1_15: the SPI application blinks it
inline constexpr uint8_t kLedRed = 12;   // P0_12: the I2C application switches it on (low)
inline constexpr uint32_t kSlot1 = 0x2000;
inline constexpr uint32_t kSlot2 = 0x5000;

}  // namespace sblflash_test
