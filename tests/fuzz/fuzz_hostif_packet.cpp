// Fuzzer of the command processor: arbitrary request sequences through processHostIfPacket on
// the host build, with a chip model whose slot 1 holds a valid image and slot 2 an older one.
//
// Input: a sequence of packets, each a 2-byte little-endian header (bits 0-9: byte count, taken
// modulo 545; bit 15: replace the packet's last word by the CRC-32 of the bytes before it, so
// the write paths get past their request CRC) followed by the packet bytes.
//
// Checked after every packet: no access outside the buffers (AddressSanitizer), the boot loader
// region of flash unchanged, and every answered response well formed. A reset or the start of
// the application ends the input normally.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chip/chip.h"
#include "model_reset.h"
#include "packet_feed.h"
#include "qvt_hal.h"
#include "sbl_state.h"
#include "sl_crc32.h"
#include "sl_hostif.h"
#include "sl_main.h"
#include "slot_image.h"

namespace {

constexpr uint32_t kMaxPackets = 16;

std::vector<uint8_t> makeSnapshot() {
    std::vector<uint8_t> flash(SL_FLASH_END, 0xFF);
    // Some boot loader bytes, so a change below 0x2000 is visible whatever it writes.
    for (uint32_t i = 0; i < SL_BOOTAPP_ADDR1; ++i) {
        flash[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // A stamped image of 4 KB in both slots, version 2 in slot 1 and 1 in slot 2.
    for (uint32_t base : {SL_BOOTAPP_ADDR1, SL_BOOTAPP_ADDR2}) {
        uint8_t* img = flash.data() + base;
        const uint32_t len = 0x1000;
        for (uint32_t i = 0; i < len; ++i) {
            img[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ base);
        }
        const uint32_t words[] = {0x10001FF0, 0x000020C1};
        std::memcpy(img, words, sizeof words);
        qvt_test::stampImage({img, len}, len, IMG_NORMAL, base == SL_BOOTAPP_ADDR1 ? 2 : 1);
    }
    return flash;
}

chip::Chip& theChip() {
    static chip::Chip c;
    return c;
}

const std::vector<uint8_t>& snapshot() {
    static const std::vector<uint8_t> s = makeSnapshot();
    return s;
}

void startBootLoader() {
    chip::Chip& c = theChip();
    qvt_fuzz::resetModel(c, snapshot());
    hal::attach(&c);
    qvt_test::clearBootLoaderState();
    qvt_test::startHostInterface();
}

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void checkAfterPacket(uint8_t code) {
    const std::vector<uint8_t>& s = snapshot();
    check(std::memcmp(theChip().flash().data(), s.data(), SL_BOOTAPP_ADDR1) == 0);
    if (sendBuff.bytes == 0) {
        return;
    }
    const uint32_t length = sendBuff.buffer[2] | sendBuff.buffer[3] << 8;
    check(sendBuff.buffer[0] == CFG_BOOT_WHO_AM_I);
    check(sendBuff.buffer[1] == code);
    check(sendBuff.bytes == length + SH_RESP_HEADER_SIZE);
    check(sendBuff.bytes <= SL_HOSTIFBUFFSIZE);
    check(g_SubBlockWrOffset < SL_FLASH_BLOCK_SZ);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startBootLoader();
    qvt_fuzz::feedPackets(
        data, size, kMaxPackets,
        [](const hal::AppStarted& started) {
            check(qvt_fuzz::startedSlot1(started, theChip().flash().data()));
        },
        checkAfterPacket);
    hal::attach(nullptr);
    return 0;
}
