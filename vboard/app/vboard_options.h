// Command line of the vboard program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace vboard {

struct FlashImage {
    std::string path;
    uint32_t offset;
};

struct Options {
    BoardConfig board;
    std::vector<FlashImage> images;
    std::string persistPath;
    std::string socketPath;
    std::string tracePath;  // "-" or empty with trace on: stderr
    bool traceOn = false;
    bool sensorHub = false;     // the sensor-hub stand-in answers in place of firmware
    std::string sensorHubMode;  // normal, silent or badcrc
    std::string sensorHubLog;   // the stand-in's record of what it was sent
    std::string vcdPath;        // waveform file; empty: none
    std::string gdbEndpoint;    // --gdb: a TCP port on 127.0.0.1 or "unix:PATH"; empty: none
    bool gdbWait = false;       // --gdb-wait: the core waits for the debugger at reset

    bool help = false;     // --help or -h: the usage text on stdout
    bool version = false;  // --version: the program's name and version on stdout
};

// Parses argv; throws std::invalid_argument with a message for the user on bad options.
Options parseOptions(int argc, char** argv);
// "P0_14" / "P1_15" -> port * 32 + pin.
uint8_t parsePortPin(const std::string& text);
extern const char* const kUsage;

}  // namespace vboard
