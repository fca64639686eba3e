// sblimage: prepares application images for the secondary boot loader (header stamping, CRC,
// optional XXTEA encryption, key generation, factory images).
#include <cstdio>

#include "factory_image.h"
#include "img_create_opts.h"
#include "sblimage_files.h"
#include "sblimage_options.h"
#include "slot_fit.h"
#include "stamp_image.h"

int main(int argc, char** argv) {
    // Line-buffered progress keeps its order with the error stream on a terminal or a log.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    printBanner();

    IMG_CREATE_OPTS_T opts;
    if (parseOptions(argc, argv, opts) != 0) {
        return SBLIMAGE_ERR_OPTIONS;
    }

    if (opts.factoryKind != FACTORY_NONE) {
        const int factoryStatus = createFactoryImage(opts);
        if (factoryStatus == SBLIMAGE_OK) {
            warnIfBeyondSlot1(opts.imageData.size(), opts.crcMode);
        }
        return factoryStatus;
    }

    const int openStatus = openImageFiles(opts);
    if (openStatus != 0) {
        return openStatus;
    }
    std::rewind(opts.inFile.get());
    std::rewind(opts.outFile.get());
    const int stampStatus = stampImageFile(opts);
    if (stampStatus == SBLIMAGE_OK) {
        warnIfBeyondSlot1(opts.imageData.size(), opts.crcMode);
    }
    const int closeStatus = closeImageFiles(opts);
    return stampStatus != 0 ? stampStatus : closeStatus;
}
