// Fuzzer of the secure variant's command processor: arbitrary request sequences through the
// variant's processHostIfPacket on the host build, with a key installed in the model's flash (so
// the variant runs in secure mode), the variant serving SPI0 on the key files' pins as after a
// PROBE, and valid images for the variant's pin check in both slots.
//
// Input: as fuzz_hostif_packet, a sequence of packets, each a 2-byte little-endian header
// (bits 0-9: byte count, taken modulo 545; bit 15: replace the packet's last word by the CRC-32
// of the bytes before it) followed by the packet bytes.
//
// Checked after every packet: no access outside the buffers (AddressSanitizer), flash below
// 0x2000 (boot loader and key area) unchanged, no response carrying bytes of the installed key
// (any 8 consecutive bytes of the share block and its record), and every answered response
// well formed. A reset or the start of the application ends the input normally.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "chip/chip.h"
#include "gpio.h"
#include "model_reset.h"
#include "packet_feed.h"
#include "qvt_hal.h"
#include "sbl_state.h"
#include "sl_crc32.h"
#include "sl_hostif.h"
#include "sl_main.h"
#include "slot_image.h"
#include "vl_secure.h"
#include "vl_transport.h"

namespace {

constexpr uint32_t kMaxPackets = 16;
// The key material a response must never carry: the share block and the installed-key record.
constexpr uint32_t kSecretEnd = SL_KEY_RECORD_ADDR + SL_KEY_RECORD_BYTES;
constexpr size_t kWindow = 8;
// The key files' SPI0 setup (IRQ P0_8, MISO P0_13, MOSI P0_12, SSEL P0_14, SCK P1_3), which the
// variant's pin check allows.
constexpr uint8_t kPins[7] = {IMG_NORMAL, SL_SPI0, 0x08, 0x0D, 0x0C, 0x0E, 0x23};

void setPins(uint8_t* header, uint8_t imgType) {
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) {
        header[4 + i] = i == 0 ? imgType : kPins[i];
        x ^= header[4 + i];
    }
    header[11] = x;
}

std::vector<uint8_t> makeSnapshot() {
    std::vector<uint8_t> flash(SL_FLASH_END, 0xFF);
    // Some boot loader bytes, so a change below 0x2000 is visible whatever it writes.
    for (uint32_t i = 0; i < SL_BOOTAPP_ADDR1; ++i) {
        flash[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // The key area as a factory image leaves it: share bytes that look like no other flash
    // content, the record (magic, CRC-32 of the share bytes), the rest erased.
    std::fill(flash.begin() + SL_KEY_ADDR, flash.begin() + SL_KEY_AREA_END, 0xFF);
    uint32_t x = 0x9E3779B9u;
    for (uint32_t i = 0; i < SL_KEY_BYTES; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        flash[SL_KEY_ADDR + i] = static_cast<uint8_t>(x >> 24);
    }
    const uint32_t record[2] = {SL_KEY_RECORD_MAGIC,
                                crc32Compute(flash.data() + SL_KEY_ADDR, SL_KEY_BYTES)};
    std::memcpy(flash.data() + SL_KEY_RECORD_ADDR, record, sizeof record);
    // A stamped image of 4 KB in both slots, version 2 in slot 1 and 1 in slot 2, with a pin
    // setup the variant's check passes (so BOOT can start slot 1).
    for (uint32_t base : {SL_BOOTAPP_ADDR1, SL_BOOTAPP_ADDR2}) {
        uint8_t* img = flash.data() + base;
        const uint32_t len = 0x1000;
        for (uint32_t i = 0; i < len; ++i) {
            img[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ base);
        }
        const uint32_t words[] = {0x10001FF0, 0x000020C1};
        std::memcpy(img, words, sizeof words);
        qvt_test::writeImageHeader({img, len}, IMG_NORMAL, len, base == SL_BOOTAPP_ADDR1 ? 2 : 1);
        setPins(img + SL_BOOTAPP_IMGHDR_OFS, IMG_NORMAL);
        const uint32_t crc = qvt_test::imageCrc({img, len}, len);
        std::memcpy(img + SL_BOOTAPP_IMGHDR_OFS + 16, &crc, 4);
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

// Every 8-byte run of the key material, as a 64-bit value.
uint64_t windowAt(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const std::unordered_set<uint64_t>& secretWindows() {
    static const std::unordered_set<uint64_t> w = [] {
        std::unordered_set<uint64_t> set;
        const uint8_t* f = snapshot().data();
        for (uint32_t a = SL_KEY_ADDR; a + kWindow <= kSecretEnd; ++a) {
            set.insert(windowAt(f + a));
        }
        return set;
    }();
    return w;
}

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// What the variant's start-up does with an installed key, then the state a PROBE naming the key
// files' SPI0 setup leaves: pins taken, MISO routed, SPI re-armed after every request.
void startSecureVariant() {
    chip::Chip& c = theChip();
    qvt_fuzz::resetModel(c, snapshot());
    hal::attach(&c);
    qvt_test::clearBootLoaderState();
    GPIOInit();
    vlSecureSetup();
    check(isSecure == 1 && g_keyState == VL_KEY_INSTALLED);
    Hostif_Init();
    SL_PINSETUP_T setup;
    std::memcpy(&setup, kPins, sizeof kPins);
    setup.checksum = 0;
    vlTakePins(&setup);
    slIfConfig.ifSel = SL_SPI0;
    slIfConfig.selectedHostSpi = 1;
    Hostif_DeAssertIRQ();
    GPIOSetDir(slIfConfig.hostIrqPortPin.port, slIfConfig.hostIrqPortPin.pin, 1);
    vlStartTransport();
}

void checkAfterPacket(uint8_t code) {
    const std::vector<uint8_t>& s = snapshot();
    check(std::memcmp(theChip().flash().data(), s.data(), SL_BOOTAPP_ADDR1) == 0);
    check(isSecure == 1);
    if (sendBuff.bytes == 0) {
        return;
    }
    const uint32_t length = sendBuff.buffer[2] | sendBuff.buffer[3] << 8;
    check(sendBuff.buffer[0] == CFG_BOOT_WHO_AM_I);
    check(sendBuff.buffer[1] == code);
    check(sendBuff.bytes == length + SH_RESP_HEADER_SIZE);
    check(sendBuff.bytes <= SL_HOSTIFBUFFSIZE);
    const auto& secret = secretWindows();
    for (uint32_t i = 0; i + kWindow <= sendBuff.bytes; ++i) {
        check(secret.count(windowAt(sendBuff.buffer + i)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startSecureVariant();
    qvt_fuzz::feedPackets(
        data, size, kMaxPackets,
        [](const hal::AppStarted& started) {
            check(qvt_fuzz::startedSlot1(started, theChip().flash().data()));
        },
        checkAfterPacket);
    hal::attach(nullptr);
    return 0;
}
