// Expected console texts of the firmware-update menu, built from the flash content the test
// knows, so that the goldens follow the board's data instead of being pasted from a run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board_files.h"

namespace e2e {

using qvt_board::crc32;
using qvt_board::le32;

template <typename... Args>
std::string fmt(const char* f, Args... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// The dump of a read response: header word (start byte 0x55, command, length), the data words
// four to a line, the CRC of header and data.
inline std::string dumpText(uint8_t cmd, const std::vector<uint8_t>& data) {
    const uint32_t len = static_cast<uint32_t>(data.size()) + 8;  // header, data, CRC
    // Sized once and filled in place: growing a four-byte vector with insert() makes GCC 12
    // see a copy past its old end (-Warray-bounds), though the insert reallocates first.
    std::vector<uint8_t> resp(4 + data.size());
    resp[0] = 0x55;
    resp[1] = cmd;
    resp[2] = static_cast<uint8_t>(len);
    resp[3] = static_cast<uint8_t>(len >> 8);
    std::copy(data.begin(), data.end(), resp.begin() + 4);
    std::string t = fmt("Resp: 0x%x \r\n", le32(resp, 0));
    for (size_t i = 0; i < data.size() / 4; ++i) {
        if (i % 4 == 0) {
            t += "\r\n";
        }
        t += fmt("0x%08x ", le32(data, 4 * i));
    }
    return t + fmt("\r\nCRC32: 0x%08x \r\n", crc32(resp.data(), resp.size()));
}

// "Resp: 0x%x 0x%08x\r\n": the header with its length field and the word behind it (a status,
// or with length 0 what the previous response left there).
inline std::string statusText(uint8_t cmd, uint32_t length, uint32_t word1) {
    return fmt("Resp: 0x%x 0x%08x\r\n", 0x55u | (cmd << 8) | (length << 16), word1);
}

inline std::string probePrompt() {
    return "Enter Board ID [0 - Orbix_LQFP, 1 - Orbix_WLCSP, 2 - Customer]: ";
}

inline std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(at),
                                v.begin() + static_cast<std::ptrdiff_t>(at + n));
}

}  // namespace e2e
