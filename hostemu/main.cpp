// hostemu: plays the host processor beside the target through the serial-I/O bridge.
#include <cstdio>
#include <iostream>

#include "console_input.h"
#include "console_output.h"
#include "host_clock.h"
#include "startup.h"

int main() {
    ConsoleInput in(std::cin);
    StdioOutput out(stdout, stderr);
    SystemClock clock;
    return runHostemu(in, out, clock);
}
