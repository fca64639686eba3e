// QVTBRIDGE_OpenBoard: the bridge device of the board at a socket the caller names.
#include "qvtbridge_board.h"

#include "open_device.h"

extern "C" QVTBRIDGE_HANDLE QVTBRIDGE_OpenBoard(const char* socketPath) {
    if (socketPath == nullptr || *socketPath == '\0') {
        return nullptr;
    }
    return qvtbridge::openDevice(socketPath);
}
