/*
 * Accepts debuggers one after another on a Unix socket or a loopback TCP port and runs each
 * session on a single background thread. That thread waits on the connection and on two pipes: one
 * tells it to shut down, the other that the core has stopped. The halt listener only writes a byte
 * to its pipe, so the state of a session is touched by the server thread alone. A session halts
 * the core on entry, alternates between handling commands and waiting for a stop, and lets the
 * core run again when the debugger leaves.
 */
#include "gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "gdb_packet.h"
#include "gdb_session.h"
#include "vboard/accept_wait.h"

namespace vboard {

namespace {

// The message takes its reason from errno, so callers that find an error themselves set errno
// first.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("gdb server: " + what + ": " + std::strerror(errno));
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Non-blocking on both ends: draining stops at an empty pipe, and a write to a full one returns at
// once.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail("pipe");
    }
}

}  // namespace

GdbServer::GdbServer(GdbTarget& target, const std::string& endpoint) : target_(target) {
    try {
        makePipe(wakePipe_);
        makePipe(haltPipe_);
        if (endpoint.rfind("unix:", 0) == 0) {
            unixPath_ = endpoint.substr(5);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            // sun_path must also hold the terminating zero, so a path of exactly its size is
            // refused.
            if (unixPath_.empty() || unixPath_.size() >= sizeof sa.sun_path) {
                errno = ENAMETOOLONG;
                fail("bad socket path '" + unixPath_ + "'");
            }
            std::memcpy(sa.sun_path, unixPath_.c_str(), unixPath_.size() + 1);
            struct stat st {};
            // Only a socket is removed. Any other file at that path stays, and bind then fails;
            // lstat keeps a symbolic link from being followed.
            if (::lstat(unixPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                ::unlink(unixPath_.c_str());  // left over from an earlier run
            }
            listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listenFd_ < 0 ||
                ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                fail("cannot listen on " + unixPath_);
            }
            address_ = unixPath_;
        } else {
            char* end = nullptr;
            errno = 0;
            const unsigned long port = std::strtoul(endpoint.c_str(), &end, 10);
            // A number too large for strtoul comes back as ULONG_MAX and fails the 65535 test.
            if (endpoint.empty() || *end != '\0' || port > 65535) {
                errno = EINVAL;
                fail("bad port '" + endpoint + "'");
            }
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from outside
            listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            if (listenFd_ >= 0) {
                ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            }
            if (listenFd_ < 0 ||
                ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                fail("cannot listen on 127.0.0.1:" + endpoint);
            }
            // With port 0 the system picks a free port; reading the address back gives the real
            // number.
            socklen_t n = sizeof sa;
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &n);
            address_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
        }
        if (::listen(listenFd_, 1) != 0) {
            fail("listen");
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so descriptors are closed here.
        closeFd(listenFd_);
        for (int* p : {wakePipe_, haltPipe_}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        throw;
    }
    // Captures the descriptor by value; the pipe must stay open for as long as this listener is
    // set.
    target_.setHaltListener([fd = haltPipe_[1]] {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);  // full: a stop is noted already
    });
    // Started last, when the socket, the pipes and the listener are in place.
    thread_ = std::thread([this] { serve(); });
}

GdbServer::~GdbServer() {
    const char b = 1;
    // Nothing here reads this byte back, so after ending a session it is still in the pipe to end
    // the accept loop.
    [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], &b, 1);
    if (thread_.joinable()) {
        thread_.join();
    }
    // The listener goes before the pipes are closed, or a late stop could write to a closed or
    // reused descriptor.
    target_.setHaltListener({});
    closeFd(listenFd_);
    if (!unixPath_.empty()) {
        ::unlink(unixPath_.c_str());
    }
    for (int* p : {wakePipe_, haltPipe_}) {
        closeFd(p[0]);
        closeFd(p[1]);
    }
}

void GdbServer::serve() {
    for (int fd; (fd = vboard::acceptOrWake(listenFd_, wakePipe_[0])) >= 0;) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on Unix
        session(fd);
        ::close(fd);
    }
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
// error instead of a SIGPIPE that would end the process.
bool GdbServer::sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void GdbServer::drainHalts() {
    char buf[64];
    while (::read(haltPipe_[0], buf, sizeof buf) > 0) {
    }
}

void GdbServer::session(int fd) {
    target_.halt();
    // Stops noted before this session would otherwise be reported as the answer to its first
    // resume.
    drainHalts();
    gdb::Session cmds(target_);
    gdb::PacketReader reader;
    bool ack = true;
    bool running = false;
    bool open = true;
    while (open) {
        pollfd fds[3] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}, {haltPipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // This exit skips the clearing of breakpoints and the resume at the end.
        if (fds[1].revents != 0) {
            return;  // the board is shutting down
        }
        if (fds[2].revents != 0) {
            drainHalts();
            // A resume is answered by one stop packet. A note that arrives while the core is not
            // marked as running, such as a breakpoint hit just as an interrupt was handled, is
            // dropped.
            if (running) {
                running = false;
                open = sendAll(fd, gdb::frame(gdb::kStopTrapped));
            }
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        reader.feed(buf, static_cast<size_t>(n));
        // One read may hold several packets, or only part of one; the rest waits in the reader.
        while (open) {
            const auto ev = reader.next();
            if (!ev) {
                break;
            }
            if (ev->kind == gdb::PacketReader::Event::Interrupt) {
                if (running) {
                    target_.halt();
                    running = false;
                    open = sendAll(fd, gdb::frame(gdb::kStopInterrupted));
                }
                continue;
            }
            if (ev->kind == gdb::PacketReader::Event::BadChecksum) {
                // "-" asks the debugger to send the packet again. Without acknowledgements a
                // damaged packet is dropped silently.
                open = !ack || sendAll(fd, "-");
                continue;
            }
            if (ack && !sendAll(fd, "+")) {
                open = false;
                break;
            }
            if (running) {
                continue;  // all-stop: nothing but an interrupt is expected while running
            }
            const gdb::Response r = cmds.handle(ev->data);
            switch (r.action) {
                case gdb::Response::Reply:
                    open = sendAll(fd, gdb::frame(r.text));
                    // Changed after the reply is sent, and once off it stays off for this session.
                    ack = ack && !r.noAck;
                    break;
                case gdb::Response::Resume:
                    // Old notes go before the core starts. Draining after resume() could swallow a
                    // breakpoint hit at once, and the debugger would wait for a stop that is never
                    // reported.
                    drainHalts();
                    target_.resume();
                    // No reply yet: the later stop packet is the answer.
                    running = true;
                    break;
                case gdb::Response::Detach:
                    sendAll(fd, gdb::frame(r.text));
                    open = false;
                    break;
                // Ends only the session; the board goes on as after a detach.
                case gdb::Response::Kill:
                    open = false;
                    break;
            }
        }
    }
    // The debugger is gone: its breakpoints with it, and the board runs on.
    target_.clearBreakpoints();
    // Comes after the breakpoints are cleared, or the core could halt again with no debugger to
    // resume it.
    target_.resume();
}

}  // namespace vboard
