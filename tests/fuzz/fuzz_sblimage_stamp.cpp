// Fuzzer of the image creator's steps, chosen by bits 6-7 of byte 0:
//
// 0: stamping. Arbitrary bytes as an application image, padded as the creator pads a file,
//    through stampHeader in memory. Byte 0 holds the CRC mode (bits 0-2, so unknown modes occur
//    too), the pin-setup rule of encrypted images (bit 3) and a length extension (bits 4 and 5
//    both set: byte 1 times 4 KB more image bytes, the rest of the input repeated, so the CRC
//    length limits are reached); the rest is the image. Checked: a failed stamp leaves the
//    buffer untouched; a successful one leaves a buffer of whole 512-byte blocks, 0xFF behind
//    the image, only the header fields changed as the mode asks, and a stored CRC equal to the
//    software CRC-32 over the covered bytes without the crc_value word.
// 1: the key-file reader, on the rest of the input as the file. Checked: the count of whole
//    words read, and the key set from a full share block only.
// 2, 3: the option parser. The rest of the input is a key file's content up to the first NUL,
//    then the arguments, separated by NULs. The argument "@k" names that key file (written to a
//    private folder), "@m" a file that does not exist. Arguments that could write files (an
//    option with a 'g', which key generation is, however abbreviated) or name paths of their
//    own (a '/') end the input unrun. Checked: a run that may go on has both file names, a CRC
//    mode of 1 to 3, and with encryption mode 1 and a key file of a full share block.
//
// Everywhere: no crash or undefined behaviour (AddressSanitizer, UndefinedBehaviorSanitizer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "img_create_opts.h"
#include "key_files.h"
#include "le_bytes.h"
#include "sblimage_options.h"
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

// The private folder of the option runs, with the key file that "@k" names.
struct Workspace {
    std::string dir;
    std::string keyPath;
    std::string missingPath;
    ~Workspace() {
        if (!dir.empty()) {
            unlink(keyPath.c_str());
            rmdir(dir.c_str());
        }
    }
};
Workspace g_work;

void makeWorkspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvt-fuzz-sblimage.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::abort();
    }
    g_work.dir = templ;
    g_work.keyPath = templ + "/key.bin";
    g_work.missingPath = templ + "/missing.bin";
}

void fuzzKeyFile(const uint8_t* data, size_t size) {
    std::vector<uint8_t> content(data, data + size);
    std::FILE* file = fmemopen(content.empty() ? nullptr : content.data(), content.size(), "rb");
    if (file == nullptr) {
        return;
    }
    IMG_CREATE_OPTS_T opts;
    const int words = readKeyFile(file, opts);
    std::fclose(file);
    check(words == static_cast<int>(std::min<size_t>(size / 4, KEY_FILE_OK)));
    if (words != KEY_FILE_OK) {
        for (uint32_t w : opts.keyWords) {
            check(w == 0);
        }
    }
}

void fuzzOptions(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* keyEnd = std::find(data, end, 0);
    const size_t keyBytes = static_cast<size_t>(keyEnd - data);
    std::vector<std::string> args{"sblimage"};
    for (const uint8_t* p = keyEnd == end ? end : keyEnd + 1; p < end;) {
        const uint8_t* q = std::find(p, end, 0);
        std::string arg(p, q);
        if (arg == "@k") {
            arg = g_work.keyPath;
        } else if (arg == "@m") {
            arg = g_work.missingPath;
        } else if (arg.find('/') != std::string::npos ||
                   (arg.starts_with('-') && arg.find('g') != std::string::npos)) {
            return;
        }
        args.push_back(std::move(arg));
        p = q == end ? end : q + 1;
    }
    if (args.size() > 16) {
        return;
    }
    if (std::FILE* key = std::fopen(g_work.keyPath.c_str(), "wb")) {
        std::fwrite(data, 1, keyBytes, key);
        std::fclose(key);
    } else {
        std::abort();
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    IMG_CREATE_OPTS_T opts;
    const int status = parseOptions(static_cast<int>(args.size()), argv.data(), opts);
    check(status == 0 || status == -1);
    if (status != 0) {
        return;
    }
    check(opts.inPath != nullptr && opts.outPath != nullptr);
    check(opts.crcMode >= CRC_MODE_IMAGE_LENGTH && opts.crcMode <= CRC_MODE_DYNAMIC);
    if (opts.doEncrypt != 0) {
        check(opts.crcMode == CRC_MODE_IMAGE_LENGTH);
        check(opts.keyPath != nullptr);
        // A name without a folder may also find a file in the current one.
        if (g_work.keyPath == opts.keyPath) {
            check(keyBytes >= 4 * KEY_FILE_OK);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeWorkspace();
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
    if ((control >> 6) == 1) {
        fuzzKeyFile(data + 1, size - 1);
        return 0;
    }
    if ((control >> 6) >= 2) {
        fuzzOptions(data + 1, size - 1);
        return 0;
    }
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
