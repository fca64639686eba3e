// Console keys that look for the sensor hub: a probe of the target ('r') and an I2C bus scan
// ('s'). Both return 0.
#pragma once

#include "host_env.h"

int probeSensorHub(HostEnv& env);
int scanI2cBus(HostEnv& env);
