// Runs a program as a child process and captures its two output streams and exit status.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1000;  // exit status 0..255, or -1000 when the child did not exit normally
    std::string out;
    std::string err;
    bool timedOut = false;  // the child was still running at the time-out and has been killed
};

// Runs `exe` with argv[0] = `argv0` and the given arguments; `scratchDir` holds the capture files.
// A child still running after `timeoutMs` is killed, so that a hang fails the test instead of
// stalling the whole run.
ProcessResult runProcess(const std::string& exe, const std::string& argv0,
                         const std::vector<std::string>& args, const std::string& scratchDir,
                         int timeoutMs = 30000);
