// Start-up of the host emulator: finds the bridge, opens the bus the user chooses and runs the
// sensor-hub console on it. Always ends with status 0.
#pragma once

#include "console_input.h"
#include "console_output.h"
#include "host_clock.h"

int runHostemu(ConsoleInput& in, ConsoleOutput& out, HostClock& clock);
