// Waiting for the next client of a listening socket, or for a wake-up that ends the wait.
#ifndef VBOARD_ACCEPT_WAIT_H
#define VBOARD_ACCEPT_WAIT_H

namespace vboard {

// The next accepted connection (close-on-exec), or -1 once `wakeFd` is readable or polling
// fails. Out of descriptors or memory, the client stays in the backlog and the listener stays
// readable, so it pauses briefly instead of spinning until they are free again.
int acceptOrWake(int listenFd, int wakeFd);

}  // namespace vboard

#endif
