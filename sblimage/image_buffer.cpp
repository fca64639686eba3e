/*
 * Loads an application file into memory in two steps that share the caller's buffer and length.
 * The first measures the open file and fills a block-padded buffer with 0xFF, the second reads the
 * file over the start of it. The second step needs the buffer and dataLen that the first produced
 * for the same file, because it doesn't compare the two sizes itself.
 */
#include "image_buffer.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "img_create_opts.h"
#include "sl_protocol.h"
#include "stamp_image.h"

static_assert(IMAGE_MAX_PADDED_BYTES % SL_FLASH_BLOCK_SZ == 0);
// One more block would give 0x7FFFFE00 + 0x200 = 0x80000000, which a signed 32-bit length can't
// hold.
static_assert(IMAGE_MAX_PADDED_BYTES + uint64_t{SL_FLASH_BLOCK_SZ} > 0x7FFFFFFFu);

namespace {

constexpr const char* kNoBuffer = "Couldn't allocate file buffer, exiting...\n";

}  // namespace

int allocateImageBuffer(std::FILE* in, const char* path, std::vector<uint8_t>& buf,
                        uint32_t& dataLen) {
    // A directory opens for reading and may even report a length; it is no image.
    struct stat inStat {};
    if (::fstat(::fileno(in), &inStat) == 0 && S_ISDIR(inStat.st_mode)) {
        std::printf("%s", kNoBuffer);
        std::fprintf(stderr, "ERROR: input %s is a directory, not an image file\n", path);
        return SBLIMAGE_ERR_STAMP;
    }
    long measured = -1;
    // A pipe can't seek, so measured stays -1 and the input is refused below.
    if (std::fseek(in, 0, SEEK_END) == 0) {
        measured = std::ftell(in);
    }
    if (measured < 0) {
        std::fprintf(stderr, "ERROR: can't measure input file %s: %s\n", path,
                     std::strerror(errno));
        return SBLIMAGE_ERR_STAMP;
    }
    const uint64_t length = static_cast<uint64_t>(measured);
    const uint64_t padded = paddedLength(length);

    // imageLen is a signed 32-bit count; a larger image cannot be held.
    if (padded > IMAGE_MAX_PADDED_BYTES) {
        std::printf("%s", kNoBuffer);
        std::fprintf(stderr,
                     "ERROR: input file %s is too large: %llu bytes, an image can have at most "
                     "%u\n",
                     path, static_cast<unsigned long long>(length), IMAGE_MAX_PADDED_BYTES);
        return SBLIMAGE_ERR_STAMP;
    }
    try {
        // A 1000-byte file gets 1024 bytes here; the 24 that the later read doesn't reach stay
        // 0xFF as padding.
        buf.assign(static_cast<size_t>(padded), 0xFF);
    } catch (const std::bad_alloc&) {
        std::printf("%s", kNoBuffer);
        std::fprintf(stderr, "ERROR: no memory for an image buffer of %llu bytes\n",
                     static_cast<unsigned long long>(padded));
        return SBLIMAGE_ERR_STAMP;
    }
    // length is no larger than padded, which has passed the limit, so the cast loses nothing.
    dataLen = static_cast<uint32_t>(length);
    return SBLIMAGE_OK;
}

int readImageData(std::FILE* in, const char* path, std::vector<uint8_t>& buf, uint32_t dataLen,
                  bool reportSize) {
    // Measuring left the position at the end of the file, where fread would return 0 bytes.
    std::rewind(in);
    const size_t got = std::fread(buf.data(), 1, dataLen, in);
    if (reportSize) {
        std::printf("File size = %d\n", static_cast<int>(got));
    }
    if (got != dataLen) {
        std::fprintf(stderr, "ERROR: reading input file %s failed after %zu of %u bytes\n", path,
                     got, dataLen);
        return SBLIMAGE_ERR_STAMP;
    }
    return SBLIMAGE_OK;
}
