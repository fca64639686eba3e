/*
 * Turns a raw application image into one whose header carries a CRC length, a version word and a
 * CRC32. stampImageFile loads the padded image into opts.imageData, has stampHeader patch it in
 * place, then writes it out or hands opts to encryptImage. stampHeader stores every other field
 * before it computes the CRC, which skips only its own four bytes. Its rejections all come before
 * the first store, so a refused buffer stays unchanged.
 */
#include "stamp_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "image_buffer.h"
#include "key_files.h"
#include "le_bytes.h"
#include "sl_crc32.h"
#include "sl_pin_checksum.h"
#include "sl_protocol.h"

namespace {

// Offsets from the start of the header, applied to byte pointers because in mode 3 the image
// itself names the header position, aligned or not.
constexpr uint32_t kOfsPinCfg = offsetof(IMG_HEADER_T, hostifPinCfg);
constexpr uint32_t kOfsCrcLen = offsetof(IMG_HEADER_T, crc_len);
constexpr uint32_t kOfsCrcValue = offsetof(IMG_HEADER_T, crc_value);
constexpr uint32_t kOfsVersion = sizeof(IMG_HEADER_T);

// The null result doubles as the test for an unknown mode: stampHeader accepts a new mode only
// once it has a case here.
const char* announcement(int crcMode) {
    switch (crcMode) {
        case CRC_MODE_IMAGE_LENGTH:
            return "Generating CRC32 for the entire file!";
        case CRC_MODE_FIXED_LENGTH:
            return "Generating CRC32 for the startup code and header only!";
        case CRC_MODE_DYNAMIC:
            return "Generating CRC32 for the entire file based on file provided offsets!";
        default:
            return nullptr;
    }
}

// Unknown modes are rejected before this is called, so the default serves CRC_MODE_IMAGE_LENGTH
// alone.
uint32_t lengthLimit(int crcMode) {
    switch (crcMode) {
        case CRC_MODE_FIXED_LENGTH:
            return STAMP_MODE2_LIMIT;
        case CRC_MODE_DYNAMIC:
            return STAMP_MODE3_LIMIT;
        default:
            return STAMP_MODE1_LIMIT;
    }
}

// Locates the header; prints and returns false when the image names no usable place for it.
bool findHeader(const uint8_t* image, uint32_t paddedLen, int crcMode, uint32_t& ofs) {
    if (crcMode != CRC_MODE_DYNAMIC) {
        ofs = SL_BOOTAPP_IMGHDR_OFS;
        return true;
    }
    // Reading this word needs 0x2C bytes of image; stampHeader refuses empty input first, so at
    // least one 512-byte block is there.
    const uint32_t word = load32le(image + STAMP_MODE3_OFS_WORD);
    std::printf("Image header offset at %p\n", reinterpret_cast<void*>(uintptr_t{word}));
    // Subtraction form: word + 24 could wrap for offsets near 4 GiB.
    if (word == 0 || word > STAMP_MODE3_MAX_OFS || paddedLen < STAMP_HEADER_BYTES ||
        word > paddedLen - STAMP_HEADER_BYTES) {
        std::fprintf(stderr, "ERROR: determining CRC locations...\n");
        return false;
    }
    ofs = word;
    return true;
}

// An IMG_AP_WAIT image keeps its type and checksum; any other type becomes IMG_NORMAL. The copy is
// taken after that change, so the checksum is computed from the new type.
void normalisePinSetup(uint8_t* pins) {
    if (pins[0] == IMG_AP_WAIT) {
        return;
    }
    pins[0] = IMG_NORMAL;
    SL_PINSETUP_T setup;
    std::memcpy(&setup, pins, sizeof setup);
    pins[offsetof(SL_PINSETUP_T, checksum)] = pinSetupChecksum(setup);
}

void printPinSetup(const uint8_t* pins, uint32_t version) {
    std::printf("img_type    = 0x%x\n", pins[0]);
    std::printf("ifSel       = 0x%x\n", pins[1]);
    std::printf("IrqPortPin  = 0x%x\n", pins[2]);
    std::printf("MisoPortPin = 0x%x\n", pins[3]);
    std::printf("MosiPortPin = 0x%x\n", pins[4]);
    std::printf("SselPortPin = 0x%x\n", pins[5]);
    std::printf("SckPortPin  = 0x%x\n", pins[6]);
    std::printf("checksum    = 0x%x\n", pins[7]);
    std::printf("version    = 0x%x\n", version);
}

}  // namespace

// 1000 bytes give 1511 / 512 = 2 blocks, so 1024; 512 stays 512 and 0 stays 0. The 64-bit type
// keeps the added 511 from wrapping for lengths near 4 GiB.
uint64_t paddedLength(uint64_t dataLen) {
    return (dataLen + SL_FLASH_BLOCK_SZ - 1) / SL_FLASH_BLOCK_SZ * SL_FLASH_BLOCK_SZ;
}

int stampHeader(uint8_t* image, uint32_t dataLen, uint32_t paddedLen, int crcMode,
                bool normalisePins, bool announce, uint32_t nowSeconds) {
    const char* line = announcement(crcMode);
    if (line == nullptr) {
        std::fprintf(stderr, "ERROR: unknown CRC mode %d\n", crcMode);
        return SBLIMAGE_ERR_STAMP;
    }
    if (announce) {
        std::printf("%s\n", line);
    }
    // Must precede findHeader: an empty input pads to zero bytes, leaving no offset word to read.
    if (dataLen == 0) {
        std::fprintf(stderr, "ERROR: input file is empty, it holds no image header\n");
        return SBLIMAGE_ERR_STAMP;
    }

    uint32_t h = 0;
    if (!findHeader(image, paddedLen, crcMode, h)) {
        return SBLIMAGE_ERR_STAMP;
    }
    std::printf("Image header offset = 0x%x\n", h);

    uint8_t* hdr = image + h;
    const uint32_t marker = load32le(hdr);
    if (marker != IMG_HEADER_MARKER) {
        std::fprintf(stderr, "ERROR: Image header missing in original file %x\r\n", marker);
        return SBLIMAGE_ERR_STAMP;
    }
    // The file must hold the header up to its crc_value field: otherwise the stamped CRC would
    // land in the covered range and no boot loader could ever accept the image.
    if (dataLen < h + kOfsVersion) {
        std::fprintf(stderr,
                     "ERROR: input file too short: %u bytes, the image header at 0x%x needs "
                     "%u\n",
                     dataLen, h, h + kOfsVersion);
        return SBLIMAGE_ERR_STAMP;
    }

    store32le(hdr + kOfsCrcValue, 0xFFFFFFFFu);
    uint32_t version = load32le(hdr + kOfsVersion);
    // All zeros or all ones count as unset. A file ending right after crc_value also lands here,
    // since its version word is 0xFF padding.
    if (version == 0 || version == 0xFFFFFFFFu) {
        version = nowSeconds;
        store32le(hdr + kOfsVersion, version);
    }

    std::printf("Aligning image to a 32-bit alignment, adding %d bytes\n",
                static_cast<int>(paddedLen - dataLen));
    // Bytes past the mode's limit stay in the image but outside the CRC: in mode 1, 0x78200 padded
    // bytes give a length of 0x78000.
    const uint32_t n = paddedLen < lengthLimit(crcMode) ? paddedLen : lengthLimit(crcMode);
    store32le(hdr + kOfsCrcLen, n);
    std::printf("CRC length (bytes) = 0x%x\n", n);

    const uint32_t offsetCrc = dataLen < h + kOfsCrcValue ? dataLen : h + kOfsCrcValue;
    std::printf("offsetCrc = %d\n", static_cast<int>(offsetCrc));

    uint8_t* pins = hdr + kOfsPinCfg;
    // The pin setup lies before crc_value and so inside the CRC; changing it any later would
    // invalidate the stamped value.
    if (normalisePins) {
        normalisePinSetup(pins);
    }
    printPinSetup(pins, version);

    std::printf("Generating CRC on bytes 0 - 0x%x\n", offsetCrc);
    uint32_t crc = crc32Update(SL_CRC32_INIT, image, offsetCrc);
    // A mode 3 header at 0x7FFF0 puts crc_value at 0x80000, the limit itself, so nothing remains
    // to skip or cover.
    if (n > offsetCrc) {
        std::printf("Skipping CRC at bytes 0x%x - 0x%x\n", offsetCrc, offsetCrc + 3);
        // Keeps the unsigned subtraction from wrapping and drops an empty tail: with offsetCrc
        // 0x110 and n 0x114, coverage ends with the skipped field.
        if (n > offsetCrc + 4) {
            crc = crc32Update(crc, image + offsetCrc + 4, n - (offsetCrc + 4));
        }
        std::printf("Generating CRC on bytes 0x%x - 0x%x\n", offsetCrc + 4, n);
    }
    crc = ~crc;

    store32le(hdr + kOfsCrcValue, crc);
    std::printf("CRC length:\t0x%08x\n", n);
    std::printf("CRC value :\t0x%08x\n", crc);
    return SBLIMAGE_OK;
}

int stampHeader(uint8_t* image, uint32_t dataLen, uint32_t paddedLen, int crcMode,
                bool normalisePins) {
    return stampHeader(image, dataLen, paddedLen, crcMode, normalisePins, true,
                       static_cast<uint32_t>(std::time(nullptr)));
}

int stampImageFile(IMG_CREATE_OPTS_T& opts) {
    std::FILE* in = opts.inFile.get();
    std::vector<uint8_t>& buf = opts.imageData;
    uint32_t dataLen = 0;
    if (allocateImageBuffer(in, opts.inPath, buf, dataLen) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_STAMP;
    }
    // Printed here, ahead of the read, which is why stampHeader is called with announce false. An
    // unknown mode prints nothing and is rejected there.
    if (const char* line = announcement(opts.crcMode)) {
        std::printf("%s\n", line);
    }
    if (readImageData(in, opts.inPath, buf, dataLen, true) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_STAMP;
    }

    // Inputs above 0x7FFFFE00 bytes are refused, and that bound is a whole number of blocks, so
    // the padded size also fits the signed imageLen.
    const uint32_t padded32 = static_cast<uint32_t>(buf.size());
    if (stampHeader(buf.data(), dataLen, padded32, opts.crcMode, opts.doEncrypt != 0, false,
                    static_cast<uint32_t>(std::time(nullptr))) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_STAMP;
    }

    if (opts.doEncrypt) {
        opts.imageLen = static_cast<int32_t>(padded32);
        return encryptImage(opts);
    }
    if (std::fwrite(buf.data(), 1, padded32, opts.outFile.get()) != padded32) {
        std::fprintf(stderr, "ERROR: writing output file %s failed: %s\n", opts.outPath,
                     std::strerror(errno));
        return SBLIMAGE_ERR_STAMP;
    }
    return SBLIMAGE_OK;
}
