// The sensor-hub console, the main loop of the host emulator after start-up: one key at a time
// until 'x' or the end of the console input. Owns the capture thread for its lifetime.
#pragma once

#include "fw_session.h"
#include "host_env.h"

// Runs the console; returns when the user leaves it.
void runSensorConsole(HostEnv& env, FwSession& fw);

// Prints the console's key menu ('?').
void printSensorMenu(ConsoleOutput& out);
