// sblflash's command line: the subcommand, its argument and every option, parsed strictly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sblhost/link.h"
#include "sblhost/operations.h"

namespace sblflash {

enum class Command { None, Info, Write, Verify, Read, Erase, Boot, Reset, Enter };

struct Options {
    Command command = Command::None;
    std::string file;  // write, verify: the image; read: -o OUT
    std::vector<std::string> sockets;
    sblhost::Bus bus = sblhost::Bus::Spi;
    int timeoutMs = 2000;
    int retries = 3;
    bool quiet = false;
    bool json = false;
    bool verbose = false;
    bool help = false;
    // write
    bool force = false;
    bool encrypted = false;
    bool boot = false;
    bool eraseSlot2 = false;
    int slot = 1;
    sblhost::WriteMode mode = sblhost::WriteMode::Blocks;
    size_t subBlockBytes = 0;
    // read
    std::optional<std::pair<uint16_t, uint16_t>> blocks;
    // erase
    bool all = false;
};

// Exit statuses, decided in main.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitNoDevice = 2;
inline constexpr int kExitTransfer = 3;
inline constexpr int kExitCheck = 4;
inline constexpr int kExitRefused = 5;

// Parses argv; on a usage error returns nullopt and sets `error`.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

const char* commandName(Command c);
// The help text: the program's, or the subcommand's when one is named.
std::string helpText(Command c);

// The socket hostemu uses when none is given: $QVTBRIDGE_SOCKET, else the board's default.
std::string defaultSocket();

}  // namespace sblflash
