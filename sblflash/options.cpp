/*
 * Turns argv into a checked Options value and supplies the help texts. parseOptions first walks
 * the arguments, storing options as they come and gathering the bare words. It then takes the
 * first bare word as the command, and only after that checks what the command needs and which
 * options clash. kCommands ties names to Command values for both parseOptions and commandName.
 * Failures travel as nullopt plus a text in `error`, and nothing is printed here.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sblflash {
namespace {

struct CommandName {
    const char* name;
    Command cmd;
};
// One table serves both directions: parseOptions looks up a name, commandName looks up a value.
// Command::None has no row, so no word on the command line can select it. A new command needs a
// row here and a case in helpText.
constexpr CommandName kCommands[] = {
    {"info", Command::Info},   {"write", Command::Write}, {"verify", Command::Verify},
    {"read", Command::Read},   {"erase", Command::Erase}, {"boot", Command::Boot},
    {"reset", Command::Reset}, {"enter", Command::Enter},
};

// Accepts a number only if the whole string is one and it lies in lo..hi, both ends included. Base
// 0 lets the prefix choose the notation: "16", "0x10" and "020" all give 16. "12k" is refused
// because parsing stops at the k. `out` is written on success only, so a caller's value survives a
// refusal.
bool parseLong(const std::string& s, long lo, long hi, long& out) {
    if (s.empty()) {
        return false;
    }
    // strtol sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// "A:B" with A < B, both within the flash's 64 blocks.
bool parseBlocks(const std::string& s, std::pair<uint16_t, uint16_t>& out) {
    // Splits at the first colon. A second one stays in the right-hand part and fails there:
    // "1:2:3" leaves "2:3", which is not a whole number. The right-hand limit is one higher
    // because B is exclusive: "0:64" covers all blocks, "63:64" just the last one. "5:5" would be
    // an empty range and is refused.
    const auto colon = s.find(':');
    long a = 0;
    long b = 0;
    if (colon == std::string::npos || !parseLong(s.substr(0, colon), 0, 63, a) ||
        !parseLong(s.substr(colon + 1), 1, 64, b) || a >= b) {
        return false;
    }
    out = {static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
    return true;
}

// The defaults quoted here (spi, 2000, 3) are plain text, while the values in force are the member
// initialisers of Options. Change both together.
const char* const kCommonHelp =
    "Common options (before or after the subcommand):\n"
    "  --bus spi|i2c     bus of the bridge (default spi)\n"
    "  --socket PATH     board socket (default $QVTBRIDGE_SOCKET, else the board's default);\n"
    "                    given several times, the boards are programmed in parallel\n"
    "  --timeout MS      time-out per request in milliseconds (default 2000)\n"
    "  --retries N       further attempts after a time-out or a corrupted answer (default 3)\n"
    "  --quiet           no progress and no messages but errors\n"
    "  --json            one JSON object with every figure and the outcome on stdout\n"
    "  -v                trace of the requests on stderr\n"
    "  -h, --help        this text\n";

// The numbers repeat the kExit constants of options.h in words, so the two have to stay in step.
const char* const kExitHelp =
    "Exit status: 0 done, 1 usage, 2 no device (nothing at the socket or no answer to the\n"
    "first request), 3 transfer failed after the retries (or the device went away), 4 verify\n"
    "or image check failed, 5 image file or slot refused. With several boards: the highest.\n";

}  // namespace

// Returns a pointer to a string literal, valid for the whole run. A value without a row in the
// table, such as None, gives an empty string rather than null, so the result can be put into a
// std::string.
const char* commandName(Command c) {
    for (const auto& k : kCommands) {
        if (k.cmd == c) {
            return k.name;
        }
    }
    return "";
}

// The first variable that is set and not empty wins; an empty one counts as unset.
// QVTBRIDGE_SOCKET is taken whole as the path, while XDG_RUNTIME_DIR is only a directory:
// "/run/user/1000" yields "/run/user/1000/qvtboard.sock".
std::string defaultSocket() {
    if (const char* env = std::getenv("QVTBRIDGE_SOCKET"); env != nullptr && *env != '\0') {
        return env;
    }
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/qvtboard.sock";
    }
    return "/tmp/qvtboard.sock";
}

std::string helpText(Command c) {
    std::string t;
    // Each case fills in just the part of its own command, ending in a blank line; the common
    // options and the exit statuses are appended after the switch. There is no default case, so a
    // Command without one here would get only those shared parts.
    switch (c) {
        case Command::None:
            t = "usage: sblflash COMMAND [ARGS] [OPTIONS]\n"
                "Programs application images into boards through the boot loader.\n\n"
                "Commands:\n"
                "  info              identity, version and slot 1's image header\n"
                "  write FILE        write an image (.bin, Intel HEX or ELF) into slot 1\n"
                "  verify FILE       compare flash with an image\n"
                "  read -o OUT       read flash back into a file\n"
                "  erase             erase slot 1 (--all: the whole application area)\n"
                "  boot              start slot 1 if its image check passes\n"
                "  reset             reset the microcontroller\n"
                "  enter             ask a running application for the boot loader\n"
                "'sblflash COMMAND --help' describes a command.\n\n";
            break;
        case Command::Info:
            t = "usage: sblflash info [OPTIONS]\n"
                "Shows WHO_AM_I, the boot loader version, the bus and slot 1's image header\n"
                "(marker, pin setup, version, CRC length) with the image check's verdict.\n"
                "Exits 0 whenever the device answered.\n\n";
            break;
        case Command::Write:
            t = "usage: sblflash write FILE [OPTIONS]\n"
                "Writes the image into slot 1, sector by sector; sectors already holding the\n"
                "image are skipped, so running the same command again finishes an interrupted\n"
                "update. Then the image check (CHECK_IMAGE).\n"
                "  --force           write a file whose header is missing or whose CRC fails\n"
                "  --encrypted       a file from 'sblimage -e': no local check and no resume\n"
                "                    by comparison; the device's image check decides\n"
                "  --sub-block N     write by sub-blocks of N bytes (a multiple of 4 dividing "
                "512)\n"
                "  --pages           write by 64-byte pages (each sector erased first)\n"
                "  --boot            start the image when its check passes\n"
                "  --erase-slot2     erase slot 2 first where the device would otherwise put the\n"
                "                    image there (or the image reaches into slot 2)\n"
                "  --slot 2          write where the device puts it (slot 2); not startable\n\n";
            break;
        case Command::Verify:
            t = "usage: sblflash verify FILE [--slot 2] [OPTIONS]\n"
                "Reads flash back and compares it with the image; then the image check.\n\n";
            break;
        case Command::Read:
            t = "usage: sblflash read -o OUT [--blocks A:B] [OPTIONS]\n"
                "Reads blocks A (inclusive) to B (exclusive) into OUT; by default slot 1's image\n"
                "by its header's CRC length, or blocks 16-63 without a header.\n\n";
            break;
        case Command::Erase:
            t = "usage: sblflash erase [--all] [OPTIONS]\n"
                "Erases slot 1 (sectors 8-19); with --all the application area to the end of\n"
                "flash (sectors 8-31).\n\n";
            break;
        case Command::Boot:
            t = "usage: sblflash boot [OPTIONS]\n"
                "Starts slot 1 when CHECK_IMAGE passes; refuses otherwise (status 4).\n\n";
            break;
        case Command::Reset:
            t = "usage: sblflash reset [OPTIONS]\nResets the microcontroller.\n\n";
            break;
        case Command::Enter:
            t = "usage: sblflash enter [OPTIONS]\n"
                "Sends the entry request (the single byte 0x30) that asks a running application\n"
                "to hand over to the boot loader, then PROBE until the boot loader answers.\n"
                "Status 0 when it answers (also when it was running already), 2 when none\n"
                "answers within --timeout x (--retries + 1): the application ignored it.\n\n";
            break;
    }
    return t + kCommonHelp + "\n" + kExitHelp;
}

// Options may stand before or after the command, because nothing that depends on the command is
// judged until the loop is over. `error` must be empty on entry: the branches below test it to see
// whether a message has been set already. When a single-valued option is repeated, the last one
// counts.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options o;
    std::vector<std::string> positional;
    // Fetches the argument after the option and advances the loop's own `i` through the reference,
    // so the loop does not meet the value again as an option or bare word. The value is taken
    // whatever it looks like: in "--socket --json" the path is "--json".
    auto value = [&](int& i, const std::string& name) -> std::optional<std::string> {
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return std::nullopt;
        }
        return std::string(argv[++i]);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long n = 0;
        if (a == "-h" || a == "--help") {
            // Only noted here, not acted on, so that a command named later is still found: "--help
            // write" and "write --help" both end with the help of write.
            o.help = true;
        } else if (a == "--bus") {
            const auto v = value(i, a);
            if (!v) {
                return std::nullopt;
            }
            if (*v == "spi") {
                o.bus = sblhost::Bus::Spi;
            } else if (*v == "i2c") {
                o.bus = sblhost::Bus::I2c;
            } else {
                error = "--bus takes spi or i2c, not '" + *v + "'";
                return std::nullopt;
            }
        } else if (a == "--socket") {
            const auto v = value(i, a);
            if (!v) {
                return std::nullopt;
            }
            if (v->empty()) {
                error = "--socket needs a path";
                return std::nullopt;
            }
            // Unlike the other options with a value, this one collects: each use adds a further
            // board, in command-line order.
            o.sockets.push_back(*v);
        } else if (a == "--timeout") {
            const auto v = value(i, a);
            if (!v || !parseLong(*v, 1, 600000, n)) {
                // Two failures meet here. If the value was missing, `value` has already set the
                // message and it is kept; if the value was out of range, `error` is still empty
                // and gets the range text. The other numeric options work the same way.
                error = error.empty() ? "--timeout takes milliseconds from 1 to 600000" : error;
                return std::nullopt;
            }
            o.timeoutMs = static_cast<int>(n);
        } else if (a == "--retries") {
            const auto v = value(i, a);
            if (!v || !parseLong(*v, 0, 1000, n)) {
                error = error.empty() ? "--retries takes a number from 0 to 1000" : error;
                return std::nullopt;
            }
            o.retries = static_cast<int>(n);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-v") {
            o.verbose = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--encrypted") {
            o.encrypted = true;
        } else if (a == "--boot") {
            o.boot = true;
        } else if (a == "--erase-slot2") {
            o.eraseSlot2 = true;
        } else if (a == "--pages") {
            // --pages and --sub-block both set `mode`, so the later of the two on the command line
            // decides it.
            o.mode = sblhost::WriteMode::Pages;
        } else if (a == "--all") {
            o.all = true;
        } else if (a == "--slot") {
            const auto v = value(i, a);
            if (!v || !parseLong(*v, 1, 2, n)) {
                error = error.empty() ? "--slot takes 1 or 2" : error;
                return std::nullopt;
            }
            o.slot = static_cast<int>(n);
        } else if (a == "--sub-block") {
            const auto v = value(i, a);
            // The two remainders leave the powers of two from 4 to 512. For example, 12 is a
            // multiple of 4, but 512 % 12 is 8, so it is refused. The range check has to come
            // first: it keeps n from being zero in 512 % n.
            if (!v || !parseLong(*v, 4, 512, n) || n % 4 != 0 || 512 % n != 0) {
                error =
                    error.empty() ? "--sub-block takes a multiple of 4 that divides 512" : error;
                return std::nullopt;
            }
            o.mode = sblhost::WriteMode::SubBlocks;
            o.subBlockBytes = static_cast<size_t>(n);
        } else if (a == "--blocks") {
            const auto v = value(i, a);
            std::pair<uint16_t, uint16_t> b;
            if (!v || !parseBlocks(*v, b)) {
                error = error.empty() ? "--blocks takes A:B with 0 <= A < B <= 64" : error;
                return std::nullopt;
            }
            o.blocks = b;
        } else if (a == "-o") {
            const auto v = value(i, a);
            if (!v) {
                return std::nullopt;
            }
            o.file = *v;
        } else if (!a.empty() && a[0] == '-') {
            // This must follow all the known options, since it catches whatever else starts with a
            // dash, a lone "-" included. A file whose name starts with a dash therefore has to be
            // given as "./-name". An empty argument passes on to the bare words.
            error = "unknown option '" + a + "'";
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    // The first bare word is the command wherever it stands, as in "--json write a.bin". If no row
    // matches, o.command is still None, which is how an unknown name is noticed. The word is then
    // removed, so that what remains are the command's own arguments.
    if (!positional.empty()) {
        for (const auto& k : kCommands) {
            if (positional[0] == k.name) {
                o.command = k.cmd;
            }
        }
        if (o.command == Command::None) {
            error = "unknown command '" + positional[0] + "'";
            return std::nullopt;
        }
        positional.erase(positional.begin());
    }
    // Help is returned before the checks below, so "write --help" works without a file. `sockets`
    // may still be empty in this result.
    if (o.help) {
        return o;
    }
    if (o.command == Command::None) {
        error = "no command given";
        return std::nullopt;
    }
    const bool takesFile = o.command == Command::Write || o.command == Command::Verify;
    if (takesFile) {
        if (positional.size() != 1) {
            error = std::string(commandName(o.command)) + " takes one image file";
            return std::nullopt;
        }
        // For write and verify the bare word replaces anything that -o stored in the same field.
        o.file = positional[0];
    } else if (!positional.empty()) {
        error = "unexpected argument '" + positional[0] + "'";
        return std::nullopt;
    }
    if (o.command == Command::Read && o.file.empty()) {
        error = "read needs -o OUT";
        return std::nullopt;
    }
    // Conflicts are tested after the loop so that the order of the options makes no difference:
    // "--boot --slot 2" and "--slot 2 --boot" are both refused.
    if (o.boot && o.slot == 2) {
        error = "--boot cannot start an image written to slot 2";
        return std::nullopt;
    }
    if (o.eraseSlot2 && o.slot == 2) {
        error = "--erase-slot2 and --slot 2 exclude each other";
        return std::nullopt;
    }
    // Filled in last, so a result without `help` has at least one socket, and the environment is
    // consulted only when none was given.
    if (o.sockets.empty()) {
        o.sockets.push_back(defaultSocket());
    }
    return o;
}

}  // namespace sblflash
