/*
 * Turns the command line into an Options value, or throws std::invalid_argument at the first thing
 * it cannot accept. parseOptions() loops over getopt_long, and each option's text goes through
 * small parsers that check its range and convert it to the unit the board configuration uses:
 * clock cycles, nanoseconds or a pin index. Rules that involve several options, such as the
 * default IRQ pin of the sensor hub or the need for an image, are applied after the loop, so the
 * order of the options does not matter to them. Files are not opened here.
 */
#include "vboard_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "vboard/wire.h"

namespace vboard {

// Nothing ties this text to the parser: a new option needs an entry here, in the enum, in longOpts
// and in the switch of parseOptions(), and a changed default has to be edited here by hand.
const char* const kUsage =
    "usage: vboard --flash FILE[@ADDR] [--flash FILE@ADDR ...] [options]\n"
    "  --flash FILE[@ADDR]    flat image placed at ADDR (default 0); the rest of flash is 0xFF\n"
    "  --persist FILE         flash contents kept across runs (loaded if present, saved on exit)\n"
    "  --socket PATH          bridge socket (default $XDG_RUNTIME_DIR/qvtboard.sock or\n"
    "                         /tmp/qvtboard.sock)\n"
    "  --i2c SCL,SDA          target pins of the bridge's I2C lines (default P0_14,P0_7)\n"
    "  --spi SCK,MOSI,MISO,SSEL  target pins of the bridge's SPI lines\n"
    "                         (default P0_24,P0_25,P0_20,P0_21)\n"
    "  --irq PIN              target pin of the host IRQ line, bridge GPIO port 1 pin 2\n"
    "                         (default P0_14; P0_15 with the I2C transport)\n"
    "  --hold-irq-low         the host holds the IRQ line low at reset\n"
    "  --i2c-rate HZ          I2C bit rate when the bridge leaves it open (default 400000)\n"
    "  --spi-rate HZ          SPI bit rate when the bridge leaves it open (default 2000000)\n"
    "  --erase-us US          duration of a sector erase (default 4000)\n"
    "  --page-erase-us US     duration of a page erase call (default 4000)\n"
    "  --program-us US        duration of a program call (default 1000)\n"
    "  --spi-lead-us US       bridge delay from SSEL low to the first clock (default 10)\n"
    "  --ram-exec             allow code to run from RAM (RAM stores are emulated slower)\n"
    "  --no-idle-skip         execute idle polling loops instead of skipping to the next event\n"
    "  --bus-errors RATE[,SEED]  flip one bit of an SPI selection or I2C transaction with\n"
    "                         probability RATE (0..1), sent or received; SEED (default 1)\n"
    "                         makes the faults repeatable\n"
    "  --bridge-latency-us US virtual time a bridge request (bus transfer, GPIO) waits before\n"
    "                         it acts (default 125, a high-speed USB microframe)\n"
    "  --lockstep             the virtual clock stands still while the firmware waits and no\n"
    "                         request is pending, instead of following the wall clock\n"
    "  --trace[=FILE]         bus traffic, GPIO changes, flash operations, faults\n"
    "                         (stderr, or FILE)\n"
    "  --vcd FILE             waveforms of the bus pins, IRQ, LED and flash busy (VCD, 1 ns)\n"
    "  --sensor-hub[=MODE]    a sensor-hub stand-in answers on the bridge's I2C (0x18) and\n"
    "                         SPI lines; no image needed; MODE normal (default), silent or\n"
    "                         badcrc; IRQ line default P0_15 (docs/sensorhub.md)\n"
    "  --sensor-hub-log FILE  the stand-in's record of every bus event and command\n"
    "  --gdb PORT|unix:PATH   debugger (GDB remote protocol) on 127.0.0.1:PORT (0: any free\n"
    "                         port) or on a Unix socket\n"
    "  --gdb-wait             the core waits at the reset vector until the debugger continues\n"
    "  -h, --help             this text\n"
    "  --version              the program's version\n";

namespace {

uint64_t parseNumber(const std::string& text, const char* what, uint64_t max) {
    if (text.empty()) {
        throw std::invalid_argument(std::string("missing number for ") + what);
    }
    // strtoull reports overflow only through errno and never clears it, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Base 0 accepts decimal, 0x for hex and a leading 0 for octal, so "0x10" is 16 and "010" is
    // 8. The end pointer catches trailing text as in "12k". A leading minus is refused separately
    // because strtoull would accept it and wrap the value around.
    if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '-' || v > max) {
        throw std::invalid_argument(std::string("bad ") + what + ": " + text);
    }
    return v;
}

// An empty string gives no parts. An empty field between two commas is kept as an empty part,
// which parsePortPin() then rejects; a comma at the very end adds no part.
std::vector<std::string> splitComma(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        parts.push_back(item);
    }
    return parts;
}

// Cycles at the 30 MHz clock the boot loader runs at.
uint64_t usToCycles(const std::string& text, const char* what) {
    // The default 4000 us of a sector erase corresponds to 120000 cycles. The limit of 10 seconds
    // gives 300 million cycles, far from overflow.
    return parseNumber(text, what, 10'000'000) * 30;
}

}  // namespace

uint8_t parsePortPin(const std::string& text) {
    unsigned port = 0;
    unsigned pin = 0;
    char tail = 0;
    // The extra %c detects trailing text: "P0_14" converts two fields and passes, "P0_14x"
    // converts three and is refused.
    if (std::sscanf(text.c_str(), "P%u_%u%c", &port, &pin, &tail) != 2 || port > 1 || pin > 31) {
        throw std::invalid_argument("bad pin (expected P0_0..P1_31): " + text);
    }
    // Pins are numbered through both ports, 32 to a port: P0_14 is 14, P1_3 is 35, and the
    // highest, P1_31, is 63.
    return static_cast<uint8_t>(port * 32 + pin);
}

Options parseOptions(int argc, char** argv) {
    enum {
        // The codes start above the range of a character so that none can equal 'h' or the '?'
        // that getopt_long returns for an error.
        kFlash = 1000,
        kPersist,
        kSocket,
        kI2c,
        kSpi,
        kIrq,
        kHold,
        kI2cRate,
        kSpiRate,
        kErase,
        kPageErase,
        kProgram,
        kTrace,
        kHelp,
        kHub,
        kHubLog,
        kVcd,
        kSpiLead,
        kNoIdleSkip,
        kRamExec,
        kBusErrors,
        kLatency,
        kLockstep,
        kVersion,
        kGdb,
        kGdbWait
    };
    // An option with optional_argument takes its value only after '=': "--trace=out.txt" names a
    // file, whereas in "--trace out.txt" the second word is left over and refused after the loop.
    static const option longOpts[] = {
        {"flash", required_argument, nullptr, kFlash},
        {"persist", required_argument, nullptr, kPersist},
        {"socket", required_argument, nullptr, kSocket},
        {"i2c", required_argument, nullptr, kI2c},
        {"spi", required_argument, nullptr, kSpi},
        {"irq", required_argument, nullptr, kIrq},
        {"hold-irq-low", no_argument, nullptr, kHold},
        {"i2c-rate", required_argument, nullptr, kI2cRate},
        {"spi-rate", required_argument, nullptr, kSpiRate},
        {"erase-us", required_argument, nullptr, kErase},
        {"page-erase-us", required_argument, nullptr, kPageErase},
        {"program-us", required_argument, nullptr, kProgram},
        {"spi-lead-us", required_argument, nullptr, kSpiLead},
        {"no-idle-skip", no_argument, nullptr, kNoIdleSkip},
        {"ram-exec", no_argument, nullptr, kRamExec},
        {"bus-errors", required_argument, nullptr, kBusErrors},
        {"bridge-latency-us", required_argument, nullptr, kLatency},
        {"lockstep", no_argument, nullptr, kLockstep},
        {"trace", optional_argument, nullptr, kTrace},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"sensor-hub", optional_argument, nullptr, kHub},
        {"sensor-hub-log", required_argument, nullptr, kHubLog},
        {"vcd", required_argument, nullptr, kVcd},
        {"gdb", required_argument, nullptr, kGdb},
        {"gdb-wait", no_argument, nullptr, kGdbWait},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // Set before the loop so that --socket can replace it.
    o.socketPath = wire::defaultSocketPath();
    bool irqGiven = false;
    // getopt keeps its position in globals; resetting it lets parseOptions() start from the first
    // argument. With opterr at 0 getopt prints nothing itself, and errors are reported only
    // through the exceptions.
    optind = 1;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "h", longOpts, nullptr);
        if (c == -1) {
            break;
        }
        // optarg is null for an option without a value, and a std::string must not be built from a
        // null pointer.
        const std::string arg = optarg != nullptr ? optarg : "";
        switch (c) {
            case kFlash: {
                const auto at = arg.rfind('@');
                FlashImage img{arg, 0};
                if (at != std::string::npos) {
                    img.path = arg.substr(0, at);
                    // The upper limit is what keeps the room calculation in run() from wrapping
                    // below zero.
                    img.offset = static_cast<uint32_t>(
                        parseNumber(arg.substr(at + 1), "flash address", chip::kFlashSize - 1));
                }
                if (img.path.empty()) {
                    throw std::invalid_argument("--flash needs a file name");
                }
                o.images.push_back(img);
                break;
            }
            case kPersist:
                o.persistPath = arg;
                break;
            case kSocket:
                o.socketPath = arg;
                break;
            case kI2c: {
                const auto p = splitComma(arg);
                if (p.size() != 2) {
                    throw std::invalid_argument("--i2c needs SCL,SDA: " + arg);
                }
                o.board.i2c = {parsePortPin(p[0]), parsePortPin(p[1])};
                break;
            }
            case kSpi: {
                const auto p = splitComma(arg);
                if (p.size() != 4) {
                    throw std::invalid_argument("--spi needs SCK,MOSI,MISO,SSEL: " + arg);
                }
                o.board.spi = {parsePortPin(p[0]), parsePortPin(p[1]), parsePortPin(p[2]),
                               parsePortPin(p[3])};
                break;
            }
            case kIrq:
                // Remembered because the sensor hub changes the default pin, and a pin given by
                // the user must win even if it equals the default.
                irqGiven = true;
                o.board.irqPin = parsePortPin(arg);
                break;
            case kHold:
                o.board.holdIrqLow = true;
                break;
            case kI2cRate:
                o.board.i2cRateHz = static_cast<uint32_t>(parseNumber(arg, "I2C rate", 5'000'000));
                // parseNumber() checks only the upper limit, so zero is refused here.
                if (o.board.i2cRateHz == 0) {
                    throw std::invalid_argument("bad I2C rate: 0");
                }
                break;
            case kSpiRate:
                o.board.spiRateHz = static_cast<uint32_t>(parseNumber(arg, "SPI rate", 30'000'000));
                if (o.board.spiRateHz == 0) {
                    throw std::invalid_argument("bad SPI rate: 0");
                }
                break;
            case kErase:
                o.board.chip.sectorEraseCycles = usToCycles(arg, "erase time");
                break;
            case kPageErase:
                o.board.chip.pageEraseCycles = usToCycles(arg, "page erase time");
                break;
            case kProgram:
                o.board.chip.programCycles = usToCycles(arg, "program time");
                break;
            case kSpiLead:
                // Microseconds become nanoseconds: 10 is stored as 10000. The limit of one second
                // gives 1,000,000,000, which still fits in 32 bits.
                o.board.spiTiming.leadNs =
                    static_cast<uint32_t>(parseNumber(arg, "SPI lead time", 1'000'000) * 1000);
                break;
            case kNoIdleSkip:
                o.board.idleSkip = false;
                break;
            case kRamExec:
                o.board.ramExec = true;
                break;
            case kBusErrors:
                o.board.busErrors = parseBusErrors(arg);
                break;
            case kLatency:
                o.board.bridgeLatencyNs =
                    parseNumber(arg, "bridge latency", 1'000'000) * 1000;  // at most 1 s
                break;
            case kLockstep:
                o.board.lockstep = true;
                break;
            case kTrace:
                o.traceOn = true;
                // Left empty by a plain --trace; run() then traces to stderr, as it does for "-".
                o.tracePath = arg;
                break;
            case kHelp:
            case 'h':
                o.help = true;
                break;
            case kVersion:
                o.version = true;
                break;
            case kHub:
                o.sensorHub = true;
                // A plain --sensor-hub means normal. The names are checked here so that a misspelt
                // mode fails with the other command-line errors, before run() is entered.
                o.sensorHubMode = arg.empty() ? "normal" : arg;
                if (o.sensorHubMode != "normal" && o.sensorHubMode != "silent" &&
                    o.sensorHubMode != "badcrc") {
                    throw std::invalid_argument("bad sensor-hub mode: " + arg);
                }
                break;
            case kVcd:
                o.vcdPath = arg;
                break;
            case kHubLog:
                o.sensorHubLog = arg;
                break;
            case kGdb:
                // rfind with position 0 matches only at the start, so this is a prefix test; five
                // is the length of "unix:".
                if (arg.rfind("unix:", 0) == 0) {
                    if (arg.size() == 5) {
                        throw std::invalid_argument("--gdb unix: needs a path");
                    }
                } else {
                    // Called only for its check, which throws for a value that is no port number;
                    // the endpoint itself is kept as text.
                    parseNumber(arg, "gdb port", 65535);
                }
                o.gdbEndpoint = arg;
                break;
            case kGdbWait:
                o.gdbWait = true;
                break;
            default:
                // getopt_long returns '?' both for an unknown option and for a missing value. By
                // then optind has moved past the option, so the message names the argument before
                // it; the range test guards the index.
                throw std::invalid_argument(
                    std::string("unknown or incomplete option: ") +
                    (optind > 0 && optind <= argc ? argv[optind - 1] : "?"));
        }
    }
    // GNU getopt_long moves words that are not options to the end, so whatever remains from optind
    // on belongs to no option.
    if (optind < argc) {
        throw std::invalid_argument(std::string("unexpected argument: ") + argv[optind]);
    }
    if (o.gdbWait && o.gdbEndpoint.empty()) {
        throw std::invalid_argument("--gdb-wait needs --gdb");
    }
    // P0_14 is the I2C clock line; the stand-in's IRQ line keeps clear of both buses.
    if (o.sensorHub && !irqGiven) {
        // This is P0_15 in the numbering of parsePortPin().
        o.board.irqPin = 15;
    }
    // Help and version need no image. A --persist path is enough even when its file does not exist
    // yet: run() then starts without loading an image and writes the file at exit.
    if (!o.help && !o.version && o.images.empty() && o.persistPath.empty() && !o.sensorHub) {
        throw std::invalid_argument("no flash image (--flash FILE or --persist FILE)");
    }
    return o;
}

}  // namespace vboard
