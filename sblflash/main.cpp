// sblflash: programs application images into one or several boards through the boot loader.
// Options are parsed, the image file is loaded and checked once, then each board runs the
// subcommand in its own thread; the exit status (decided here) is the highest of the boards'.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "board_job.h"
#include "image_checks.h"
#include "image_file.h"
#include "json.h"
#include "options.h"
#include "progress.h"

namespace {

using namespace sblflash;

const char* busWord(sblhost::Bus b) {
    return b == sblhost::Bus::Spi ? "spi" : "i2c";
}

// Header and rows share their column widths; the time column's nine characters are seven for the
// number and two for " s". The casts make the 64-bit counters match %llu on platforms where
// uint64_t is unsigned long.
void printSummary(const std::vector<BoardResult>& results) {
    std::printf("%-40s %6s  %-16s %10s %8s %9s\n", "board", "status", "outcome", "bytes", "retries",
                "time");
    for (const auto& r : results) {
        std::printf("%-40s %6d  %-16s %10llu %8llu %7.1f s\n", r.socket.c_str(), r.exitStatus,
                    r.outcome.c_str(), static_cast<unsigned long long>(r.bytesSent),
                    static_cast<unsigned long long>(r.retries),
                    static_cast<double>(r.elapsedMs) / 1000.0);
    }
}

JsonObject boardJson(const BoardResult& r) {
    JsonObject j;
    // A run too short to measure has zero elapsed time, and the rate is then given as 0 instead of
    // dividing by it. For example, 24576 bytes in 2000 ms give 12288.0.
    const double secs = static_cast<double>(r.elapsedMs) / 1000.0;
    j.add("socket", r.socket)
        .add("status", r.exitStatus)
        .add("outcome", r.outcome)
        .add("message", r.message)
        .add("bytes_sent", r.bytesSent)
        .add("requests", r.requests)
        .add("retries", r.retries)
        .add("probes", r.probes)
        .add("elapsed_ms", r.elapsedMs)
        .add("rate_bytes_per_s", secs > 0 ? static_cast<double>(r.bytesSent) / secs : 0.0)
        .addAll(r.figures);
    return j;
}

// Output of a run that ended before any board was reached (usage, image file).
int early(const Options* o, int status, const std::string& outcome, const std::string& msg) {
    // The JSON object goes to stdout and the message to stderr in either mode, so a script can
    // parse stdout alone. The status is handed back so that main can return the call directly, and
    // the empty board list keeps that field present.
    if (o != nullptr && o->json) {
        JsonObject j;
        j.add("command", commandName(o->command))
            .add("status", status)
            .add("outcome", outcome)
            .add("message", msg)
            .add("boards", std::vector<JsonObject>{});
        std::printf("%s\n", j.str().c_str());
    }
    std::fprintf(stderr, "sblflash: %s\n", msg.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto parsed = parseOptions(argc, argv, error);
    if (!parsed) {
        std::fprintf(stderr, "sblflash: %s\nTry 'sblflash --help'.\n", error.c_str());
        return kExitUsage;
    }
    const Options& o = *parsed;
    if (o.help) {
        std::fputs(helpText(o.command).c_str(), stdout);
        return kExitDone;
    }

    // Stays empty for commands other than write and verify; the JSON report below relies on its
    // empty format to leave out the image fields.
    AppImage image;
    if (o.command == Command::Write || o.command == Command::Verify) {
        try {
            image = loadAppImage(o.file, o.encrypted);
        } catch (const std::exception& e) {
            return early(&o, kExitRefused, "refused", e.what());
        }
        if (imageTooLarge(image.bytes)) {
            return early(&o, kExitRefused, "refused",
                         o.file + ": the image does not fit between 0x2000 and the end of flash");
        }
        // Only a plain write needs a valid header and CRC. Verify goes on without them, --force
        // overrides them, and an encrypted image does not show its header in readable form.
        if (o.command == Command::Write && !o.encrypted && !o.force) {
            if (const std::string p = imageProblem(image.bytes); !p.empty()) {
                return early(&o, kExitRefused, "refused", o.file + ": " + p);
            }
        }
    }

    // The terminal test is made on stderr, so redirecting stdout does not change it.
    ProgressView progress(o.sockets, o.quiet || o.json, isatty(STDERR_FILENO) != 0);
    // Sized in full before any thread starts: each thread assigns only its own element and the
    // vector never reallocates, so the results need no lock.
    std::vector<BoardResult> results(o.sockets.size());
    auto runOne = [&](size_t i) {
        const JobContext ctx{o, &image.bytes, progress, i};
        try {
            // An exception leaving a thread's function would end the whole process, so it becomes
            // this board's result and the other boards carry on. The assignment has not happened
            // by then, which is why the socket is filled in by hand.
            results[i] = runBoard(ctx, o.sockets[i]);
        } catch (const std::exception& e) {
            results[i].socket = o.sockets[i];
            results[i].exitStatus = kExitTransfer;
            results[i].outcome = "transfer-failed";
            results[i].message = e.what();
        }
    };
    // A single board runs on the main thread.
    if (o.sockets.size() == 1) {
        runOne(0);
    } else {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < o.sockets.size(); ++i) {
            threads.emplace_back(runOne, i);
        }
        // The joins must come before results is read, and before the locals that runOne captures
        // by reference go out of scope.
        for (auto& t : threads) {
            t.join();
        }
    }
    progress.close();

    int status = kExitDone;
    // The highest status wins, so the numeric order of the exit codes decides which failure is
    // reported when boards fail differently.
    for (const auto& r : results) {
        status = std::max(status, r.exitStatus);
    }
    if (o.json) {
        JsonObject j;
        std::vector<JsonObject> boards;
        for (const auto& r : results) {
            boards.push_back(boardJson(r));
        }
        j.add("command", commandName(o.command)).add("bus", busWord(o.bus));
        if (!o.file.empty()) {
            // For read the file is where the data goes, so it gets another key.
            j.add(o.command == Command::Read ? "output" : "file", o.file);
        }
        if (!image.format.empty()) {
            j.add("format", image.format).add("image_bytes", uint64_t{image.bytes.size()});
        }
        j.add("timeout_ms", o.timeoutMs)
            .add("retries_allowed", o.retries)
            .add("status", status)
            .add("outcome", status == kExitDone ? "done" : "failed")
            .add("boards", boards);
        std::printf("%s\n", j.str().c_str());
        // Failures are repeated on stderr as text, leaving exactly one JSON object on stdout.
        for (const auto& r : results) {
            if (r.exitStatus != kExitDone) {
                std::fprintf(stderr, "sblflash: %s: %s\n", r.socket.c_str(), r.message.c_str());
            }
        }
        return status;
    }
    for (const auto& r : results) {
        // The socket is named only when there are several boards to tell apart.
        const std::string prefix = o.sockets.size() > 1 ? r.socket + ": " : "";
        if (r.exitStatus != kExitDone) {
            // Failures go to stderr even with --quiet, which holds back only the success messages
            // and the table.
            std::fprintf(stderr, "sblflash: %s%s\n", prefix.c_str(), r.message.c_str());
        } else if (o.command == Command::Info) {
            // The info report is the requested output, so this branch comes before the quiet test;
            // with several boards each report gets its socket as a heading line.
            if (o.sockets.size() > 1) {
                std::printf("%s\n", r.socket.c_str());
            }
            std::fputs(r.infoText.c_str(), stdout);
        } else if (!o.quiet) {
            std::printf("%s%s\n", prefix.c_str(), r.message.c_str());
        }
    }
    if (o.sockets.size() > 1 && !o.quiet) {
        printSummary(results);
    }
    return status;
}
