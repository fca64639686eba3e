// Command line of sblimage: banner, usage and version texts, and option parsing.
#pragma once

#include "img_create_opts.h"

inline constexpr int SBLIMAGE_VERSION_MAJOR = 1;
inline constexpr int SBLIMAGE_VERSION_MINOR = 2;

void printBanner();
void printUsage(const char* programName);
void printVersion();

// Clears `opts` and fills it from the command line. Key generation (-g) runs here. Returns 0 when
// a stamping run should follow, -1 when the run ends (after -g, -v, -h or any rejected input).
int parseOptions(int argc, char** argv, IMG_CREATE_OPTS_T& opts);
