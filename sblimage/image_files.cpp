/*
 * Opens the input and output of a run into the handles of the options record, and closes them
 * again with a check that the output was written. The input is opened first, because the test that
 * the output is a different file compares against the open handle; only then is the output
 * created. After a failure, whatever was opened by then stays in opts until its FilePtr closes it.
 */
#include "image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// True when `path` names the file already open as `in` (same device and inode).
bool isSameFile(std::FILE* in, const char* path) {
    struct stat inStat {};
    struct stat outStat {};
    // An output that doesn't exist yet fails stat and so counts as a different file.
    if (::fstat(::fileno(in), &inStat) != 0 || ::stat(path, &outStat) != 0) {
        return false;
    }
    return inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino;
}

}  // namespace

int openImageFiles(IMG_CREATE_OPTS_T& opts) {
    if (opts.inPath == nullptr || opts.inPath[0] == '\0') {
        return SBLIMAGE_ERR_NO_INPUT_NAME;
    }
    std::printf("\nOpening %s\n", opts.inPath);
    opts.inFile.reset(std::fopen(opts.inPath, "rb"));
    if (!opts.inFile) {
        std::fprintf(stderr, "ERROR: Can't open plaintext file!\n");
        return SBLIMAGE_ERR_FILE_OPEN;
    }
    // Creating the output truncates it; were it the input, the application would be lost.
    if (isSameFile(opts.inFile.get(), opts.outPath)) {
        std::fprintf(stderr, "ERROR: output file %s is the input file, not overwriting it\n",
                     opts.outPath);
        return SBLIMAGE_ERR_FILE_OPEN;
    }
    opts.outFile.reset(std::fopen(opts.outPath, "w+b"));
    if (!opts.outFile) {
        std::fprintf(stderr, "ERROR: Can't create output file: %s!\n", opts.outPath);
        return SBLIMAGE_ERR_FILE_OPEN;
    }
    return 0;
}

int closeImageFiles(IMG_CREATE_OPTS_T& opts) {
    int status = 0;
    if (opts.outFile) {
        const bool flushed = std::fflush(opts.outFile.get()) == 0;
        // release() gives up ownership, so FileCloser can't close the handle a second time. This
        // close also runs when the flush failed.
        const bool closed = std::fclose(opts.outFile.release()) == 0;
        if (!flushed || !closed) {
            std::fprintf(stderr, "ERROR: writing output file %s failed: %s\n", opts.outPath,
                         std::strerror(errno));
            status = SBLIMAGE_ERR_STAMP;
        }
    }
    opts.inFile.reset();
    return status;
}
