// The output of a run may not be a file that the run reads: creating the output truncates it,
// and the application, the key file or the -f file would be lost.
#pragma once

#include "file_identity.h"
#include "img_create_opts.h"

// Compares `output` with every file the options read: the input (the open opts.inFile, else
// opts.inPath), the key file of -e (as it was when read) and the file of -f. Prints which one it
// is and returns SBLIMAGE_ERR_FILE_OPEN on a match, else 0. An unknown `output` matches nothing.
int refuseOutputThatIsRead(const IMG_CREATE_OPTS_T& opts, const FileIdentity& output);
