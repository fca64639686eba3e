// Fuzzer of the image creator's stamping step: arbitrary bytes as an application image, padded as
// the creator pads a file, through stampHeader in memory.
//
// Input: byte 0 holds the CRC mode (bits 0-2, so unknown modes occur too), the pin-setup rule of
// encrypted images (bit 3) and a length extension (bits 4 and 5 both set: byte 1 times 4 KB more
// image bytes, the rest of the input repeated, so the CRC length limits are reached); the rest is
// the image.
//
// Checked: no crash or undefined behaviour (AddressSanitizer, UndefinedBehaviorSanitizer); a
// failed stamp leaves the buffer untouched; a successful one leaves a buffer of whole 512-byte
// blocks, 0xFF behind the image, only the header fields changed as the mode asks, and a stored
// CRC equal to the software CRC-32 over the covered bytes without the crc_value word.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "img_create_opts.h"
#include "le_bytes.h"
#include "sl_crc32.h"
#include "sl_protocol.h"
#include "stamp_image.h"

namespace {

constexpr uint32_t kNow = 0x5F5E1000u;  // time stamp for an unset version word
constexpr uint32_t kExtensionUnit = 4096;
constexpr uint32_t kOfsPins = 4, kOfsCrcLen = 12, kOfsCrcValue = 16, kOfsVersion = 20;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The system's software CRC-32 over [0, len) without the four bytes at `skip`, computed apart
// from the stamp's own split of the range.
uint32_t referenceCrc(const std::vector<uint8_t>& img, uint64_t len, uint64_t skip) {
    uint32_t crc = SL_CRC32_INIT;
    for (uint64_t i = 0; i < len; ++i) {
        if (i < skip || i >= skip + 4) {
            crc = crc32Update(crc, &img[i], 1);
        }
    }
    return ~crc;
}

uint32_t limitOf(int mode) {
    switch (mode) {
        case CRC_MODE_FIXED_LENGTH:
            return STAMP_MODE2_LIMIT;
        case CRC_MODE_DYNAMIC:
            return STAMP_MODE3_LIMIT;
        default:
            return STAMP_MODE1_LIMIT;
    }
}

void checkStamped(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                  uint32_t dataLen, int mode, bool normalise) {
    check(mode == CRC_MODE_IMAGE_LENGTH || mode == CRC_MODE_FIXED_LENGTH ||
          mode == CRC_MODE_DYNAMIC);
    const uint64_t padded = after.size();
    const uint64_t h =
        mode == CRC_MODE_DYNAMIC ? load32le(before.data() + STAMP_MODE3_OFS_WORD) : 0x100;
    // The header the stamp used lies inside the image, with the marker, up to crc_value in the
    // file's bytes and the version word inside the buffer.
    check(h + kOfsVersion <= dataLen && h + STAMP_HEADER_BYTES <= padded);
    check(load32le(before.data() + h) == IMG_HEADER_MARKER);

    // Only the header's pin setup (with the rule of encrypted images), crc_len, crc_value and
    // the version word may change; everything else, the 0xFF padding included, stays.
    for (uint64_t i = 0; i < padded; ++i) {
        const bool field = i >= h + (normalise ? kOfsPins : kOfsCrcLen) && i < h + 24;
        check(field || after[i] == before[i]);
    }
    const uint8_t* pinsBefore = before.data() + h + kOfsPins;
    const uint8_t* pins = after.data() + h + kOfsPins;
    if (normalise && pinsBefore[0] != IMG_AP_WAIT) {
        check(pins[0] == IMG_NORMAL);
        uint8_t x = 0;
        for (int i = 1; i <= 6; ++i) {
            x ^= pins[i];
        }
        check(pins[7] == x);
        check(std::memcmp(pins + 1, pinsBefore + 1, 6) == 0);
    } else {
        check(std::memcmp(pins, pinsBefore, 8) == 0);
    }

    const uint32_t versionBefore = load32le(before.data() + h + kOfsVersion);
    const uint32_t version = load32le(after.data() + h + kOfsVersion);
    const bool unset = versionBefore == 0 || versionBefore == 0xFFFFFFFFu;
    check(version == (unset ? kNow : versionBefore));

    const uint32_t crcLen = load32le(after.data() + h + kOfsCrcLen);
    check(crcLen == std::min<uint64_t>(padded, limitOf(mode)));
    check(load32le(after.data() + h + kOfsCrcValue) ==
          referenceCrc(after, crcLen, h + kOfsCrcValue));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The stamp's report lines would fill the fuzzer's log. The C library lets its standard
    // streams be re-pointed; the sanitizers and the fuzzer write to descriptor 2 directly.
    if (std::FILE* sink = std::fopen("/dev/null", "w")) {
        stdout = sink;
        stderr = sink;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t control = data[0];
    const int mode = control & 7;
    const bool normalise = (control & 8) != 0;
    size_t pos = 1;
    uint32_t extension = 0;
    if ((control & 0x30) == 0x30 && pos < size) {
        extension = uint32_t{data[pos++]} * kExtensionUnit;
    }
    const uint8_t* body = data + pos;
    const size_t bodyLen = size - pos;
    if (bodyLen == 0) {
        extension = 0;
    }
    const uint32_t dataLen = static_cast<uint32_t>(bodyLen) + extension;

    const uint64_t padded = paddedLength(dataLen);
    check(padded % SL_FLASH_BLOCK_SZ == 0 && padded >= dataLen &&
          padded - dataLen < SL_FLASH_BLOCK_SZ);
    std::vector<uint8_t> image(static_cast<size_t>(padded), 0xFF);
    for (uint32_t i = 0; i < dataLen; ++i) {
        image[i] = body[i % bodyLen];
    }
    const std::vector<uint8_t> before = image;

    const int status = stampHeader(image.data(), dataLen, static_cast<uint32_t>(padded), mode,
                                   normalise, true, kNow);
    if (status == SBLIMAGE_OK) {
        checkStamped(before, image, dataLen, mode, normalise);
    } else {
        check(status == SBLIMAGE_ERR_STAMP);
        check(image == before);
    }
    return 0;
}
