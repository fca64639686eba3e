// One child program run to its end for the figures: standard input from a file, standard output
// and error into files, a working directory, extra environment variables, a wall-time limit.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sblflash_bench {

struct ChildJob {
    std::string program;
    std::vector<std::string> args;
    // Working directory; <dir>/<name>.out and <dir>/<name>.err receive stdout and stderr.
    std::string dir;
    std::string name;
    std::string stdinPath = "/dev/null";
    // Set in the child's environment, replacing a variable of the same name.
    std::vector<std::pair<std::string, std::string>> env;
    int timeoutMs = 180'000;
};

struct ChildRun {
    int status = -1;  // exit status, -1 when killed, ended by a signal or not started
    double wallS = 0;
    std::string out;
    std::string err;  // stderr, or why the program did not run to its end
};

// Runs the child and waits for it; one that outlives its limit is killed (that child only).
ChildRun runChild(const ChildJob& job);

}  // namespace sblflash_bench
