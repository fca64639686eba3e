// The firmware-update menu: asks the application start address, shows the help and runs the
// handler of each key typed until 'x' (or the end of the console input).
#pragma once

#include "fw_session.h"
#include "host_env.h"

// Returns the result of the last handler run, 0 if none ran.
int runFwUpdateMenu(HostEnv& env, FwSession& s);
