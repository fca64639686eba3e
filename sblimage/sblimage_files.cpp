#include "sblimage_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_identity.h"
#include "output_guard.h"
#include "unique_fd.h"

namespace {

int reportCreateError(const char* outPath) {
    std::fprintf(stderr, "ERROR: Can't create output file: %s!\n", outPath);
    return SBLIMAGE_ERR_FILE_OPEN;
}

}  // namespace

// The output is emptied only once the file actually opened has been compared with the files the
// run reads: opening without O_TRUNC and checking the descriptor leaves no window in which a
// renamed or relinked file could be truncated.
int createOutputFile(IMG_CREATE_OPTS_T& opts) {
    // Checked by name first as well, so that an output which is a read file gets this message
    // even where it could not be opened for writing (a read-only input, say).
    if (const int status = refuseOutputThatIsRead(opts, identityOfPath(opts.outPath));
        status != 0) {
        return status;
    }
    UniqueFd fd(::open(opts.outPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        return reportCreateError(opts.outPath);
    }
    if (const int status = refuseOutputThatIsRead(opts, identityOf(fd.get())); status != 0) {
        return status;
    }
    // A device or fifo named as output has nothing to truncate (O_TRUNC ignores them too).
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0)) {
        return reportCreateError(opts.outPath);
    }
    opts.outFile.reset(::fdopen(fd.get(), "w+b"));
    if (!opts.outFile) {
        return reportCreateError(opts.outPath);
    }
    fd.release();
    return 0;
}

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
    return createOutputFile(opts);
}

int closeImageFiles(IMG_CREATE_OPTS_T& opts) {
    int status = 0;
    if (opts.outFile) {
        const bool flushed = std::fflush(opts.outFile.get()) == 0;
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
