// Input and output files of a plain or encrypted run.
#pragma once

#include "img_create_opts.h"

// Opens opts.inPath for reading and creates (truncates) opts.outPath. Returns 0, 22 for an
// empty input name, 9 when a file cannot be opened or created or when the output is a file that
// the run reads (the input, the key file of -e, the file of -f), which is then left untouched.
int openImageFiles(IMG_CREATE_OPTS_T& opts);

// Creates (truncates) opts.outPath for reading and writing as opts.outFile, after the input
// (opts.inFile once open, else opts.inPath) has been opened. Returns 0, or 9 after printing why:
// "ERROR: Can't create output file: %s!" when it cannot be created, or which file the run reads
// it is, in which case it is left untouched.
int createOutputFile(IMG_CREATE_OPTS_T& opts);

// Flushes and closes both files. Returns 0, or 1 after printing why the output could not be
// completed (a full disk shows up here).
int closeImageFiles(IMG_CREATE_OPTS_T& opts);
