/*
 * Polls the listener and the wake descriptor together, and goes back to polling after a failed
 * accept.
 */
#include "vboard/accept_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vboard {
namespace {

constexpr int kAcceptRetryMs = 50;

}  // namespace

int acceptOrWake(int listenFd, int wakeFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // Tested before accepting, so a wake-up wins over a client waiting at the same moment.
        if (fds[1].revents != 0) {
            return -1;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // A wake-up cuts this pause short; the next round's poll then reports it.
            pollfd wake{wakeFd, POLLIN, 0};
            ::poll(&wake, 1, kAcceptRetryMs);
        }
    }
}

}  // namespace vboard
