/*
 * Stops a run from emptying one of its own sources, by comparing the output's identity with the
 * input, the key file and the -f file in turn and reporting the first match.
 */
#include "output_guard.h"

#include <cstdio>

int refuseOutputThatIsRead(const IMG_CREATE_OPTS_T& opts, const FileIdentity& output) {
    const FileIdentity input =
        opts.inFile ? identityOf(opts.inFile.get()) : identityOfPath(opts.inPath);
    // An output that doesn't exist yet has an unknown identity, so it passes all three tests.
    if (sameFile(output, input)) {
        std::fprintf(stderr, "ERROR: output file %s is the input file, not overwriting it\n",
                     opts.outPath);
        return SBLIMAGE_ERR_FILE_OPEN;
    }
    if (opts.keyPath != nullptr && sameFile(output, opts.keyId)) {
        std::fprintf(stderr, "ERROR: output file %s is the key file %s, not overwriting it\n",
                     opts.outPath, opts.keyPath);
        return SBLIMAGE_ERR_FILE_OPEN;
    }
    if (opts.factoryPath != nullptr && sameFile(output, identityOfPath(opts.factoryPath))) {
        std::fprintf(stderr, "ERROR: output file %s is the file %s of -f, not overwriting it\n",
                     opts.outPath, opts.factoryPath);
        return SBLIMAGE_ERR_FILE_OPEN;
    }
    return 0;
}
