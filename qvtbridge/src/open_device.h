// Opening a bridge device on a given board socket: shared by QVTBRIDGE_Open (the socket from
// the environment) and QVTBRIDGE_OpenBoard (the socket the caller names).
#pragma once

#include <string>

#include "qvtbridge.h"

namespace qvtbridge {

// The device on the board at `path`, or null when no board answers there.
QVTBRIDGE_HANDLE openDevice(const std::string& path);

}  // namespace qvtbridge
