// A stand-in for the virtual board on a Unix socket, for the paths where the board fails: it
// speaks the board's frame format, accepts any number of clients and lets the test decide what
// each request gets: an answer of its own, the real board's answer (forwarded to an upstream
// board), no answer at all, a dropped connection, or the end of the whole board (every
// connection closed and the socket removed, as when the board process is killed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct BoardRequest {
    uint8_t op;
    std::vector<uint8_t> payload;
};

struct BoardAction {
    enum class Kind { Answer, Forward, Ignore, Drop, Die };
    Kind kind = Kind::Ignore;
    uint8_t status = 0;                  // Answer
    std::vector<uint8_t> payload;        // Answer
    std::chrono::milliseconds delay{0};  // Answer: sent this long after the request

    static BoardAction of(Kind kind) {
        BoardAction a;
        a.kind = kind;
        return a;
    }
    static BoardAction answer(uint8_t status, std::vector<uint8_t> payload,
                              std::chrono::milliseconds delay = {});
    static BoardAction forward() { return of(Kind::Forward); }
    static BoardAction ignore() { return of(Kind::Ignore); }
    static BoardAction drop() { return of(Kind::Drop); }
    static BoardAction die() { return of(Kind::Die); }
};

// Decides the fate of each request; called on the board's thread, one request at a time.
using BoardPolicy = std::function<BoardAction(const BoardRequest&)>;

// The reply to Info as the real board gives it: protocol version 1 and its version text.
BoardAction infoAnswer();
// Answers Info and nothing else: a board that stops answering after the bridge found it.
BoardPolicy infoThenSilent();

class FakeBoard {
  public:
    // Listens on `socketPath`; `upstream` is the real board's socket for forwarded requests.
    FakeBoard(std::string socketPath, BoardPolicy policy, std::string upstream = {});
    ~FakeBoard();
    FakeBoard(const FakeBoard&) = delete;
    FakeBoard& operator=(const FakeBoard&) = delete;

    const std::string& socketPath() const { return path_; }
    // Requests seen so far, in arrival order.
    std::vector<BoardRequest> requests() const;
    bool dead() const { return dead_; }

  private:
    struct Client {
        int fd;
        int upstreamFd;
    };
    void run();
    // Reads and handles one request of client i; false when the client is gone.
    bool serve(Client& c);
    void die();

    std::string path_;
    std::string upstream_;
    BoardPolicy policy_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::vector<Client> clients_;
    mutable std::mutex mu_;
    std::vector<BoardRequest> seen_;
    std::atomic<bool> dead_{false};
    std::thread thread_;
};

}  // namespace e2e
