// Wall-clock time of a whole program run: fork, exec, run to its end, wait.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Runs `argv` (argv[0] looked up in PATH) with its standard output and error streams sent to
// /dev/null; returns the wall-clock milliseconds from the spawn to the reaped exit, or a
// negative value when it could not be run or did not exit with status 0.
double runMs(const std::vector<std::string>& argv);

// The median of `v` (the mean of the two middle values for an even count); 0 when empty.
double median(std::vector<double> v);

}  // namespace bench
