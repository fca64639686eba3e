/*
 * Joins the boot loader image, an optional key share and the stamped application into one flash
 * image and writes it out. createFactoryImageFrom does the file work: it opens the files, reads
 * share and application, has buildFactoryImage assemble everything in memory and hands the result
 * to writeImage. The output receives its first image bytes only after every earlier step has
 * succeeded.
 */
#include "factory_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "image_buffer.h"
#include "le_bytes.h"
#include "sblimage_files.h"
#include "sl_crc32.h"
#include "stamp_image.h"

// The record has to follow the share bytes directly and end inside the key area; otherwise writing
// it would overwrite other bytes of the boot loader image.
static_assert(SL_KEY_RECORD_ADDR == SL_KEY_ADDR + SL_KEY_BYTES);
static_assert(SL_KEY_RECORD_ADDR + SL_KEY_RECORD_BYTES <= SL_KEY_AREA_END);

namespace {

// The two file handles belong to this run only: they are closed however it ends.
struct FactoryFiles {
    explicit FactoryFiles(IMG_CREATE_OPTS_T& o) : opts(o) {}
    ~FactoryFiles() {
        opts.inFile.reset();
        opts.outFile.reset();
    }
    FactoryFiles(const FactoryFiles&) = delete;
    FactoryFiles& operator=(const FactoryFiles&) = delete;
    IMG_CREATE_OPTS_T& opts;
};

// Reads the share block of the key file again; -1 after printing why it cannot be had.
int readKeyShare(const char* path, uint8_t* share) {
    FilePtr file(std::fopen(path, "rb"));
    if (!file) {
        std::fprintf(stderr, "ERROR OPEN [%s]: %s\r\n", path, std::strerror(errno));
        return SBLIMAGE_ERR_OPTIONS;
    }
    // Only the first SL_KEY_BYTES bytes are read; anything after them in the file is ignored.
    const size_t got = std::fread(share, 1, SL_KEY_BYTES, file.get());
    if (got != SL_KEY_BYTES) {
        // The file was 512 bytes when the options were read; it has changed since.
        std::fprintf(stderr, "ERROR: key file %s holds only %zu of the %u key bytes\n", path, got,
                     SL_KEY_BYTES);
        return SBLIMAGE_ERR_OPTIONS;
    }
    return SBLIMAGE_OK;
}

int writeImage(IMG_CREATE_OPTS_T& opts, const std::vector<uint8_t>& image) {
    std::FILE* out = opts.outFile.get();
    // Buffered output may fail as late as the flush or the close, so all three results count. Each
    // is stored before the test so that the file is closed even after a failed write. release()
    // gives up the handle, which keeps ~FactoryFiles from closing it a second time.
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    const bool flushed = std::fflush(out) == 0;
    const bool closed = std::fclose(opts.outFile.release()) == 0;
    if (!written || !flushed || !closed) {
        std::fprintf(stderr, "ERROR: writing output file %s failed: %s\n", opts.outPath,
                     std::strerror(errno));
        return SBLIMAGE_ERR_STAMP;
    }
    return SBLIMAGE_OK;
}

}  // namespace

void writeKeyRecord(uint8_t* image) {
    store32le(image + SL_KEY_RECORD_ADDR, SL_KEY_RECORD_MAGIC);
    // The CRC is taken from the bytes already in `image`, so the share must be copied in before
    // this call.
    store32le(image + SL_KEY_RECORD_ADDR + 4, crc32Compute(image + SL_KEY_ADDR, SL_KEY_BYTES));
}

int buildFactoryImage(const uint8_t* sbl, const uint8_t* keyShare, std::vector<uint8_t>& app,
                      uint32_t dataLen, int crcMode, uint32_t nowSeconds,
                      std::vector<uint8_t>& out) {
    // Cleared first and filled only at the very end, so `out` is empty after any failure.
    out.clear();
    std::printf("SBL binary size: %i, application binary size: %i\n\r",
                static_cast<int>(FACTORY_SBL_BYTES), static_cast<int>(dataLen));
    std::printf("SBL Version: v%i.%i\n\r", static_cast<int>(FACTORY_SBL_VERSION_MAJOR),
                static_cast<int>(FACTORY_SBL_VERSION_MINOR));

    std::vector<uint8_t> image;
    try {
        // With 8192 bytes of boot loader, an application padded to 1024 bytes gives an image of
        // 9216.
        image.resize(FACTORY_SBL_BYTES + app.size());
    } catch (const std::bad_alloc&) {
        std::printf("Couldn't allocate file buffer, exiting...\n");
        std::fprintf(stderr, "ERROR: no memory for a factory image of %zu bytes\n",
                     FACTORY_SBL_BYTES + app.size());
        return SBLIMAGE_ERR_STAMP;
    }
    std::copy(sbl, sbl + FACTORY_SBL_BYTES, image.begin());
    if (keyShare != nullptr) {
        std::copy(keyShare, keyShare + SL_KEY_BYTES, image.begin() + SL_KEY_ADDR);
        writeKeyRecord(image.data());
    }

    // Stamping alters `app` itself, so it has to come before the copy below, or the image would
    // carry the unstamped header.
    if (stampHeader(app.data(), dataLen, static_cast<uint32_t>(app.size()), crcMode, false, true,
                    nowSeconds) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_STAMP;
    }
    std::copy(app.begin(), app.end(), image.begin() + FACTORY_SBL_BYTES);
    out = std::move(image);
    return SBLIMAGE_OK;
}

int createFactoryImageFrom(IMG_CREATE_OPTS_T& opts, const uint8_t* sbl) {
    const FactoryFiles files(opts);
    // The input is opened before the output is created, so a missing application leaves the output
    // path untouched. A null path is treated like a failed open.
    opts.inFile.reset(opts.inPath != nullptr ? std::fopen(opts.inPath, "rb") : nullptr);
    if (!opts.inFile) {
        std::fprintf(stderr, "ERROR: Can't open application file!\n");
        return SBLIMAGE_ERR_OPTIONS;
    }
    if (createOutputFile(opts) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_OPTIONS;
    }

    uint8_t share[SL_KEY_BYTES];
    const bool withKey = opts.factoryKind == FACTORY_WITH_KEY;
    if (withKey && readKeyShare(opts.factoryPath, share) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_OPTIONS;
    }

    // A reference, not a copy: the application is read and stamped in opts.imageData, where the
    // caller finds it afterwards.
    std::vector<uint8_t>& app = opts.imageData;
    uint32_t dataLen = 0;
    if (allocateImageBuffer(opts.inFile.get(), opts.inPath, app, dataLen) != SBLIMAGE_OK ||
        readImageData(opts.inFile.get(), opts.inPath, app, dataLen, false) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_STAMP;
    }

    std::vector<uint8_t> image;
    // Without a key `share` was never filled, so null is passed in its place.
    if (buildFactoryImage(sbl, withKey ? share : nullptr, app, dataLen, opts.crcMode,
                          static_cast<uint32_t>(std::time(nullptr)), image) != SBLIMAGE_OK) {
        return SBLIMAGE_ERR_STAMP;
    }
    return writeImage(opts, image);
}
