// The I2C transfers in a board's trace file (vboard --trace=FILE) with their start and end on the
// virtual clock, and the bus time that the I2C framing gives them. A transfer lasts longer than
// its bits only while the slave stretches the clock, so the difference is the firmware's share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace boardtest {

struct I2cTransferTime {
    uint64_t start = 0;  // the master begins the START condition
    uint64_t done = 0;   // the STOP has been sent
    size_t wrote = 0;    // data bytes written
    size_t read = 0;     // data bytes read
    size_t bytes() const { return wrote + read; }
};

// Bit times of a transfer of `bytes` data bytes without a repeated START: START, the address
// byte and every data byte with its acknowledge bit (9 each), STOP.
inline uint64_t i2cTransferBits(size_t bytes) {
    return 9 * (static_cast<uint64_t>(bytes) + 1) + 2;
}

// Cycles the slave held the bus beyond the transfer's bit times at `bitHz` and `cpuHz`.
inline uint64_t i2cStretchCycles(const I2cTransferTime& t, uint64_t bitHz, uint64_t cpuHz) {
    const uint64_t busCycles = i2cTransferBits(t.bytes()) * cpuHz / bitHz;
    const uint64_t took = t.done - t.start;
    return took > busCycles ? took - busCycles : 0;
}

// The completed transfers to 7-bit address `addr7` that began at or after `since`, oldest first.
inline std::vector<I2cTransferTime> i2cTransfersInTrace(const std::string& path, uint8_t addr7,
                                                        uint64_t since) {
    char startText[64];
    char doneText[64];
    std::snprintf(startText, sizeof startText, "I2C master: addr 0x%02X write ", addr7);
    std::snprintf(doneText, sizeof doneText, "I2C master: addr 0x%02X done:", addr7);
    std::vector<I2cTransferTime> out;
    std::ifstream in(path);
    std::string line;
    I2cTransferTime open;
    bool begun = false;
    while (std::getline(in, line)) {
        unsigned long long cycle = 0;
        int textAt = 0;
        if (std::sscanf(line.c_str(), "[%llu] %n", &cycle, &textAt) != 1 || textAt == 0) {
            continue;
        }
        const std::string text = line.substr(static_cast<size_t>(textAt));
        if (text.rfind(startText, 0) == 0) {
            size_t wrote = 0;
            size_t read = 0;
            begun = std::sscanf(text.c_str() + std::string(startText).size(), "%zu read %zu",
                                &wrote, &read) == 2 &&
                    cycle >= since;
            open = {cycle, 0, wrote, read};
        } else if (begun && text.rfind(doneText, 0) == 0) {
            open.done = cycle;
            out.push_back(open);
            begun = false;
        }
    }
    return out;
}

}  // namespace boardtest
