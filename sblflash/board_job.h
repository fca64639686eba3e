// One subcommand run against one board: the exit status it earns, the figures and the messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "options.h"
#include "progress.h"

namespace sblflash {

struct BoardResult {
    std::string socket;
    int exitStatus = kExitDone;
    std::string outcome = "done";  // short word for the summary and JSON
    std::string message;           // what went wrong, or what was done
    JsonObject figures;            // per-board JSON fields beyond the common ones
    uint64_t bytesSent = 0;
    uint64_t retries = 0;
    uint64_t requests = 0;
    uint64_t probes = 0;
    int64_t elapsedMs = 0;
    std::string infoText;  // info: the human-readable report
};

struct JobContext {
    const Options& opts;
    const std::vector<uint8_t>* image;  // write, verify
    ProgressView& progress;
    size_t index;
};

BoardResult runBoard(const JobContext& ctx, const std::string& socket);

}  // namespace sblflash
