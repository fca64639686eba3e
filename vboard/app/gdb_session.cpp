/*
 * Turns the text of one debugger packet into calls on a GdbTarget and a Response that tells the
 * caller what to send and what to do with the connection. Session::handle() picks the command by
 * its first letter; q, Q and v packets go on to query() and vPacket(), which match longer names,
 * and monitor() takes the decoded text of qRcmd. Numbers arrive as hex text and are checked before
 * the target is touched. A malformed or refused command is answered with E01, an unsupported one
 * with an empty reply. The session keeps nothing between packets except its reference to the
 * target.
 */
#include "gdb_session.h"

#include <algorithm>
#include <optional>

#include "gdb_packet.h"
#include "vcpu/cpu_runner.h"

namespace vboard::gdb {

namespace {

// Cortex-M0+ as the debugger sees it; the order is the order of the 'g' packet.
constexpr const char* kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "<reg name=\"r1\" bitsize=\"32\"/>\n<reg name=\"r2\" bitsize=\"32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\"/>\n<reg name=\"r4\" bitsize=\"32\"/>\n"
    "<reg name=\"r5\" bitsize=\"32\"/>\n<reg name=\"r6\" bitsize=\"32\"/>\n"
    "<reg name=\"r7\" bitsize=\"32\"/>\n<reg name=\"r8\" bitsize=\"32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\"/>\n<reg name=\"r10\" bitsize=\"32\"/>\n"
    "<reg name=\"r11\" bitsize=\"32\"/>\n<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"xpsr\" bitsize=\"32\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.arm.m-profile.special\">\n"
    "<reg name=\"primask\" bitsize=\"32\" group=\"system\"/>\n"
    "<reg name=\"control\" bitsize=\"32\" group=\"system\"/>\n"
    "</feature>\n"
    "</target>\n";

// Each byte goes out as two hex digits, so 0x4000 bytes become 0x8000 characters, which stay below
// the 0x9000 of PacketSize (a hex number). Raising one means checking the other.
constexpr uint32_t kMaxRead = 0x4000;  // a memory read, within the packet size below
constexpr const char* kSupported =
    "PacketSize=9000;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;"
    "vContSupported+";

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// "ADDR,LEN" (the part of a packet after its letter).
bool addrLen(std::string_view args, uint32_t& addr, uint32_t& len) {
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const auto a = parseHexNumber(args.substr(0, comma));
    const auto l = parseHexNumber(args.substr(comma + 1));
    // Both fields are hex without 0x: "1000,20" gives address 0x1000 and length 0x20. The range is
    // tested before the casts, which would otherwise cut a longer number down to its low 32 bits.
    if (!a || !l || *a > 0xFFFFFFFFu || *l > 0xFFFFFFFFu) {
        return false;
    }
    addr = static_cast<uint32_t>(*a);
    len = static_cast<uint32_t>(*l);
    return true;
}

// A qXfer read of a fixed document: "OFFSET,LENGTH" into it.
std::string xferChunk(const std::string& doc, std::string_view args) {
    uint32_t off = 0;
    uint32_t len = 0;
    if (!addrLen(args, off, len)) {
        return "E01";
    }
    // This also keeps substr() from throwing, which it does for an offset beyond the size.
    if (off >= doc.size()) {
        return "l";
    }
    const std::string part = doc.substr(off, len);
    // "m" tells the debugger that more follows, "l" that this is the last part. For a document of
    // 10 bytes, "0,8" returns "m" and 8 bytes, then "8,8" returns "l" and the remaining 2.
    return (off + part.size() < doc.size() ? "m" : "l") + part;
}

Response reply(std::string text) {
    return {Response::Reply, std::move(text), false};
}

}  // namespace

Response Session::handle(const std::string& p) {
    if (p.empty()) {
        return reply("");
    }
    switch (p[0]) {
        case '?':
            return reply(kStopTrapped);
        case 'g':
            return reply(registers());
        case 'G': {
            const auto bytes = fromHex(std::string_view(p).substr(1));
            if (!bytes || bytes->size() % 4 != 0) {
                return reply("E01");
            }
            // A shorter packet sets only the first registers and the surplus of a longer one is
            // ignored, so the index stays below kDebugRegisterCount.
            const unsigned n = std::min<unsigned>(bytes->size() / 4, vcpu::kDebugRegisterCount);
            for (unsigned i = 0; i < n; ++i) {
                const uint8_t* b = bytes->data() + 4 * i;
                // Register bytes travel in little-endian order: 78563412 sets 0x12345678. The top
                // byte is widened to unsigned first, because an int shifted by 24 could reach the
                // sign bit.
                target_.setRegister(
                    i, b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
            }
            return reply("OK");
        }
        case 'p': {
            const auto n = parseHexNumber(std::string_view(p).substr(1));
            if (!n || *n >= vcpu::kDebugRegisterCount) {
                return reply("E01");
            }
            return reply(u32Hex(target_.registers()[*n]));
        }
        case 'P': {
            const size_t eq = p.find('=');
            const auto n = parseHexNumber(std::string_view(p).substr(1, eq - 1));
            const auto bytes = eq == std::string::npos
                                   ? std::nullopt
                                   : fromHex(std::string_view(p).substr(eq + 1));
            // Without '=' the value is nullopt, so this one test covers a missing value, an
            // unknown register and a value that is not exactly four bytes.
            if (!n || *n >= vcpu::kDebugRegisterCount || !bytes || bytes->size() != 4) {
                return reply("E01");
            }
            const uint8_t* b = bytes->data();
            target_.setRegister(static_cast<unsigned>(*n), b[0] | (b[1] << 8) | (b[2] << 16) |
                                                               (static_cast<uint32_t>(b[3]) << 24));
            return reply("OK");
        }
        case 'm':
            return reply(readMemory(p.substr(1)));
        case 'M':
            return reply(writeMemory(p.substr(1)));
        case 'c':
        case 'C':
            // A resume address or signal is not used: the core continues where it stopped.
            return {Response::Resume, "", false};
        case 's':
        case 'S':
            // step() blocks until the instruction is done, so the stop reply can go out at once,
            // unlike after a resume.
            target_.step();
            return reply(kStopTrapped);
        case 'Z':
        case 'z':
            return reply(breakpoint(p));
        case 'H':
        case 'T':
            return reply("OK");
        case 'D':
            return {Response::Detach, "OK", false};
        case 'k':
            return {Response::Kill, "", false};
        case 'q':
        case 'Q':
            return query(p);
        case 'v':
            return vPacket(p);
        default:
            return reply("");
    }
}

std::string Session::registers() {
    std::string out;
    for (uint32_t v : target_.registers()) {
        out += u32Hex(v);
    }
    return out;
}

std::string Session::readMemory(const std::string& args) {
    uint32_t addr = 0;
    uint32_t len = 0;
    if (!addrLen(args, addr, len) || len > kMaxRead) {
        return "E01";
    }
    std::vector<uint8_t> bytes;
    if (!target_.readMemory(addr, len, bytes)) {
        return "E01";
    }
    return toHex(bytes.data(), bytes.size());
}

// RAM only: flash is written by the loader commands.
std::string Session::writeMemory(const std::string& args) {
    const size_t colon = args.find(':');
    uint32_t addr = 0;
    uint32_t len = 0;
    if (colon == std::string::npos ||
        !addrLen(std::string_view(args).substr(0, colon), addr, len)) {
        return "E01";
    }
    const auto bytes = fromHex(std::string_view(args).substr(colon + 1));
    // The announced length must match the data: "20000000,4:01020304" passes, while three bytes
    // with the same length are refused before anything is written.
    if (!bytes || bytes->size() != len) {
        return "E01";
    }
    return target_.writeMemory(addr, *bytes) ? "OK" : "E01";
}

// Z0/Z1 (software and hardware breakpoints are the same here); watchpoints are not offered.
std::string Session::breakpoint(const std::string& p) {
    // The size test comes first so that p[1] and p[2] exist. Other types get the empty reply,
    // which tells the debugger that they are unsupported.
    if (p.size() < 3 || (p[1] != '0' && p[1] != '1') || p[2] != ',') {
        return "";
    }
    uint32_t addr = 0;
    uint32_t kind = 0;
    if (!addrLen(std::string_view(p).substr(3), addr, kind)) {
        return "E01";
    }
    // The kind is parsed only to check the packet's form; the address alone selects the
    // breakpoint. A 'z' packet takes the same path and removes it.
    target_.setBreakpoint(addr, p[0] == 'Z');
    return "OK";
}

Response Session::query(const std::string& p) {
    if (startsWith(p, "qSupported")) {
        return reply(kSupported);
    }
    if (p == "QStartNoAckMode") {
        return {Response::Reply, "OK", true};
    }
    constexpr std::string_view kFeatures = "qXfer:features:read:target.xml:";
    // The memory map is requested with an empty annex, hence the two colons, where the feature
    // document is named target.xml.
    constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::";
    if (startsWith(p, kFeatures)) {
        return reply(xferChunk(kTargetXml, std::string_view(p).substr(kFeatures.size())));
    }
    if (startsWith(p, kMemoryMap)) {
        return reply(xferChunk(target_.memoryMap(), std::string_view(p).substr(kMemoryMap.size())));
    }
    if (p == "qAttached") {
        // "1" means that the debugger attached to something already running, so it detaches rather
        // than kills when it quits.
        return reply("1");
    }
    if (p == "qC") {
        return reply("QC1");
    }
    if (p == "qfThreadInfo") {
        // One thread with id 1 stands for the core; the answer to qC must name the same id.
        return reply("m1");
    }
    if (p == "qsThreadInfo") {
        return reply("l");
    }
    if (startsWith(p, "qSymbol")) {
        return reply("OK");
    }
    if (startsWith(p, "qRcmd,")) {
        // The command is text in hex: "68616c74" is halt. Six is the length of "qRcmd,".
        const auto cmd = fromHex(std::string_view(p).substr(6));
        if (!cmd) {
            return reply("E01");
        }
        return monitor(std::string(cmd->begin(), cmd->end()));
    }
    return reply("");
}

Response Session::monitor(const std::string& command) {
    if (command == "reset" || command == "reset halt") {
        target_.reset();
        return reply(toHex("system reset; the core waits at the reset vector\n"));
    }
    if (command == "halt") {
        target_.halt();
        return reply(toHex("core halted\n"));
    }
    return reply(toHex("monitor commands: reset, halt\n"));
}

Response Session::vPacket(const std::string& p) {
    if (p == "vCont?") {
        return reply("vCont;c;C;s;S");
    }
    if (startsWith(p, "vCont;")) {
        // One core: the first action decides.
        const char action = p.size() > 6 ? p[6] : 'c';
        if (action == 's' || action == 'S') {
            target_.step();
            return reply(kStopTrapped);
        }
        if (action == 'c' || action == 'C') {
            return {Response::Resume, "", false};
        }
        return reply("");
    }
    if (startsWith(p, "vFlashErase:")) {
        uint32_t addr = 0;
        uint32_t len = 0;
        if (!addrLen(std::string_view(p).substr(12), addr, len)) {
            return reply("E01");
        }
        return reply(target_.flashErase(addr, len) ? "OK" : "E01");
    }
    if (startsWith(p, "vFlashWrite:")) {
        const size_t colon = p.find(':', 12);
        const auto addr = colon == std::string::npos
                              ? std::nullopt
                              : parseHexNumber(std::string_view(p).substr(12, colon - 12));
        if (!addr || *addr > 0xFFFFFFFFu) {
            return reply("E01");
        }
        // The data is raw bytes, not hex, and may itself contain ':', so the search above takes
        // the first colon after the 12-character prefix.
        const std::vector<uint8_t> data(p.begin() + static_cast<long>(colon) + 1, p.end());
        return reply(target_.flashWrite(static_cast<uint32_t>(*addr), data) ? "OK" : "E01");
    }
    if (p == "vFlashDone") {
        // Nothing is left to do here: flashErase() and flashWrite() finish before they return.
        return reply("OK");
    }
    if (startsWith(p, "vKill")) {
        // Unlike the bare k packet, vKill expects an answer, so it ends the connection through
        // Detach with an OK.
        return {Response::Detach, "OK", false};
    }
    return reply("");
}

}  // namespace vboard::gdb
