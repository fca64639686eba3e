/* qvtbridge, virtual-board backend only: open the bridge of the board at a named socket.
 *
 * QVTBRIDGE_Open takes its socket from the environment, which is one value per process. A
 * program that drives several boards at once names each board's socket here instead; the handle
 * is used with the calls of qvtbridge.h and closed with QVTBRIDGE_Close. Handles of different
 * boards share no state and may be used from different threads.
 */
#ifndef QVTBRIDGE_BOARD_H
#define QVTBRIDGE_BOARD_H

#include "qvtbridge.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bridge device of the board serving `socketPath`; null when the path is null or empty or
 * no board answers there. */
QVTBRIDGE_HANDLE QVTBRIDGE_OpenBoard(const char* socketPath);

#ifdef __cplusplus
}
#endif

#endif /* QVTBRIDGE_BOARD_H */
