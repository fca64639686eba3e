// The four image flows of the firmware-update menu: upload by blocks ('1'), read-back by blocks
// ('2'), upload by sub-blocks ('i') and read-back by sub-blocks ('j'). All work relative to the
// base block of the session's start address and exchange every packet with the boot loader.
#pragma once

#include "fw_session.h"
#include "host_env.h"

int fwUploadBlocks(HostEnv& env, FwSession& s);       // '1'
int fwReadBackBlocks(HostEnv& env, FwSession& s);     // '2'
int fwUploadSubBlocks(HostEnv& env, FwSession& s);    // 'i'
int fwReadBackSubBlocks(HostEnv& env, FwSession& s);  // 'j'
