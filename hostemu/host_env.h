// What every console feature works with: the bus transport, the console input reader, the
// console output and the time source.
#pragma once

#include "console_input.h"
#include "console_output.h"
#include "host_clock.h"
#include "transport.h"

struct HostEnv {
    Transport& transport;
    ConsoleInput& in;
    ConsoleOutput& out;
    HostClock& clock;
};
