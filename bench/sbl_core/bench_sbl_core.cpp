// Cost of each boot loader command on the host build, counted in the chip model: register
// accesses (peripheral and core registers), flash operations (erase or program calls into the
// boot ROM, each preceded by a prepare) and the virtual CPU cycles the model charged.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "qvt_hal.h"
#include "sbl_state.h"
#include "sl_crc32.h"
#include "sl_hostif.h"
#include "sl_main.h"
#include "slot_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putLe32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Slot 1 holding a stamped image of the largest CRC length, 24 KB (it runs on over slot 2).
void loadImage(chip::Chip& c) {
    Bytes flash(SL_FLASH_END, 0xFF);
    uint8_t* img = flash.data() + SL_BOOTAPP_ADDR1;
    const uint32_t len = SL_FLASH_END - SL_BOOTAPP_ADDR1;
    for (uint32_t i = 0; i < len; ++i) {
        img[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    }
    qvt_test::stampImage({img, len}, len, IMG_NORMAL, 3);
    c.loadFlash(flash);
}

void startBootLoader(chip::Chip& c) {
    c.powerOnReset(chip::RamInit::Zero);
    loadImage(c);
    hal::attach(&c);
    qvt_test::clearBootLoaderState();
    qvt_test::startHostInterface();
}

Bytes request(uint8_t cmd, uint8_t b1, uint16_t nr, size_t dataBytes) {
    Bytes b{cmd, b1, static_cast<uint8_t>(nr), static_cast<uint8_t>(nr >> 8)};
    if (dataBytes != 0) {
        for (size_t i = 0; i < dataBytes; ++i) {
            b.push_back(static_cast<uint8_t>(i));
        }
        b.resize(b.size() + 4);
        putLe32(b.data() + b.size() - 4, crc32Compute(b.data(), b.size() - 4));
    }
    return b;
}

struct Row {
    std::string what;
    Bytes req;
    bool choiceMade = false;  // the slot choice already ran since the start
};

}  // namespace

int main() {
    chip::Chip c;
    startBootLoader(c);
    const Row rows[] = {
        {"WHO_AM_I", {SH_CMD_WHO_AM_I}},
        {"GET_VERSION", {SH_CMD_GET_VERSION}},
        {"CHECK_IMAGE (24 KB slot)", {SH_CMD_CHECK_IMAGE}},
        {"READ_BLOCK", request(SH_CMD_READ_BLOCK, 0, 20, 0)},
        {"PAGE_READ", request(SH_CMD_PAGE_READ, 0, 200, 0)},
        {"READ_SUBBLOCK 256 B", request(SH_CMD_READ_SUBBLOCK, 0xC2, 20, 0)},
        {"WRITE_BLOCK 17 (first after start)", request(SH_CMD_WRITE_BLOCK, 0, 17, 512)},
        {"WRITE_BLOCK 17 (odd, slot chosen)", request(SH_CMD_WRITE_BLOCK, 0, 17, 512), true},
        {"WRITE_BLOCK 18 (even, slot chosen)", request(SH_CMD_WRITE_BLOCK, 0, 18, 512), true},
        {"WRITE_BLOCK 16 (slot choice)", request(SH_CMD_WRITE_BLOCK, 0, 16, 512)},
        {"WRITE_SUBBLOCK 64 B", request(SH_CMD_WRITE_SUBBLOCK, 0, 30, 64)},
        {"PAGE_ERASE", request(SH_CMD_PAGE_ERASE, 0, 400, 0)},
        {"PAGE_WRITE", request(SH_CMD_PAGE_WRITE, 0, 400, 64)},
        {"SECTOR_ERASE", request(SH_CMD_SECTOR_ERASE, 0, 25, 0)},
        {"unknown code 0xAE", {0xAE}},
    };
    std::printf("%-38s %10s %10s %12s\n", "command", "reg.acc.", "flash ops", "cycles");
    for (const Row& r : rows) {
        // Each command on a fresh boot loader with the same flash, so rows do not interact.
        startBootLoader(c);
        g_slotChoiceMade = r.choiceMade ? 1 : 0;
        std::memcpy(recvBuff.buffer, r.req.data(), r.req.size());
        recvBuff.bytes = static_cast<uint32_t>(r.req.size());
        c.resetCounters();
        const uint64_t ops0 = c.flashOpCount();
        const uint64_t t0 = c.now();
        processHostIfPacket(&recvBuff, &sendBuff);
        const uint64_t cycles = c.now() - t0;
        std::printf("%-38s %10llu %10llu %12llu\n", r.what.c_str(),
                    static_cast<unsigned long long>(c.counters().registerAccesses),
                    static_cast<unsigned long long>(c.flashOpCount() - ops0),
                    static_cast<unsigned long long>(cycles));
        if (sendBuff.bytes == 0 && r.req[0] != 0xAE) {
            std::fprintf(stderr, "%s: no response\n", r.what.c_str());
            return 1;
        }
    }
    hal::attach(nullptr);
    return 0;
}
