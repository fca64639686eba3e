// The commands of one debugger connection: registers, memory, flash loading, breakpoints,
// stepping and monitor commands, answered against a GdbTarget. Knows nothing of sockets.
#pragma once

#include <string>

#include "gdb_target.h"

namespace vboard::gdb {

struct Response {
    enum Action {
        Reply,   // send `text`
        Resume,  // no reply now: the stop reply follows when the core stops
        Detach,  // send `text`, let the core run and end the connection
        Kill,    // no reply; let the core run and end the connection
    } action = Reply;
    std::string text;
    bool noAck = false;  // acknowledgements end after this reply
};

class Session {
  public:
    explicit Session(GdbTarget& target) : target_(target) {}
    Response handle(const std::string& packet);

  private:
    Response query(const std::string& packet);
    Response vPacket(const std::string& packet);
    Response monitor(const std::string& command);
    std::string readMemory(const std::string& args);
    std::string writeMemory(const std::string& args);
    std::string breakpoint(const std::string& packet);
    std::string registers();

    GdbTarget& target_;
};

// The stop reply after an interrupt (SIGINT) and after a breakpoint or step (SIGTRAP).
inline constexpr const char* kStopInterrupted = "S02";
inline constexpr const char* kStopTrapped = "S05";

}  // namespace vboard::gdb
