// One boot loader reached through a Link: one call per protocol command, each with the
// per-request time-out, the retries and a typed result. No global state: devices on different
// links can be driven from different threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sblhost/link.h"
#include "sblhost/result.h"

namespace sblhost {

inline constexpr size_t kBlockBytes = 512;
inline constexpr size_t kPageBytes = 64;
inline constexpr size_t kSectorBytes = 1024;
inline constexpr uint16_t kFirstAppBlock = 16;  // 0x2000
inline constexpr uint16_t kSlot2Block = 40;     // 0x5000
inline constexpr uint16_t kFlashBlocks = 64;    // 32 KB

// A host pin setup as PROBE sends it (img_type is the PROBE code, the checksum is computed).
struct PinSetup {
    uint8_t ifSel;
    uint8_t irq, miso, mosi, ssel, sck;
};
// The pin setup sblflash probes with by default on each bus.
PinSetup defaultPinSetup(Bus bus);

struct DeviceOptions {
    int timeoutMs = 2000;  // per request
    int retries = 3;       // further attempts after a time-out or a corrupted answer
    // Called with one line per request and per retry when set (the -v trace).
    std::function<void(const std::string&)> trace;
};

struct DeviceStats {
    uint64_t requests = 0;       // requests sent, retries included
    uint64_t retries = 0;        // requests sent again
    uint64_t bytesOut = 0;       // request bytes written
    uint64_t bytesIn = 0;        // response bytes read
    uint64_t blocksWritten = 0;  // by WRITE_BLOCK or by a whole block of sub-blocks
    uint64_t probes = 0;         // PROBE requests until one was answered
};

class Device {
  public:
    Device(std::unique_ptr<Link> link, DeviceOptions options);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    Bus bus() const { return link_->bus(); }
    const DeviceOptions& options() const { return options_; }
    const DeviceStats& stats() const { return stats_; }

    // Brings the boot loader into step: on SPI the dummy selections a detecting boot loader
    // needs, then PROBE with `pins` until it is answered, within the time-out times the
    // attempts. Timeout when nothing ever answered.
    Result<Empty> probe(const PinSetup& pins);

    Result<Empty> whoAmI();
    Result<std::array<uint8_t, 2>> getVersion();  // major, minor
    Result<uint32_t> checkImage();                // 0: slot 1 passes
    Result<Empty> reset();                        // no answer: sent once
    Result<Empty> boot();                         // no answer: sent once
    Result<std::vector<uint8_t>> readBlock(uint16_t block);
    Result<Empty> writeBlock(uint16_t block, const uint8_t* data512);
    Result<Empty> sectorErase(uint16_t sector);
    Result<Empty> pageErase(uint16_t page);
    Result<Empty> pageWrite(uint16_t page, const uint8_t* data64);
    Result<std::vector<uint8_t>> pageRead(uint16_t page);
    // size 32, 64, 128 or 256; index within the block.
    Result<std::vector<uint8_t>> readSubBlock(uint16_t block, unsigned size, unsigned index);
    // One sub-block write, sent once: the device appends it to the block it collects, so a
    // repeat is not harmless (writeBlockBySubBlocks repeats whole blocks instead).
    Result<Empty> writeSubBlock(uint16_t block, const uint8_t* data, size_t n);
    // A whole block as sub-blocks of `size` bytes; on any failure the collected part is
    // dropped and the whole block sent again, within the retries.
    Result<Empty> writeBlockBySubBlocks(uint16_t block, const uint8_t* data512, size_t size);
    // Asks a running application to hand over to the boot loader (the one-byte request 0x30),
    // then probes.
    Result<Empty> enterBootLoader(const PinSetup& pins);

  private:
    // A one-byte request that is never answered (RESET, BOOT): sent once, the exchange then
    // unknown.
    Result<Empty> sendUnanswered(uint8_t code, const char* name);
    enum class Form { HeaderOnly, Status, Version, CheckWord, Data };
    struct Answer {
        Outcome outcome = Outcome::Ok;
        uint32_t status = 0;
        std::vector<uint8_t> bytes;  // the whole response
    };
    // One request with its retries. `dataBytes` is the data size of a Data response;
    // `retryStatus`: a non-zero status is also answered by sending the request again (a
    // flipped bit in a request's number makes the device refuse it).
    Answer transact(const std::vector<uint8_t>& request, Form form, size_t dataBytes,
                    bool retryable = true, bool retryStatus = true);
    // One attempt: drain, write, wait for the IRQ, read `respLen` bytes.
    Outcome attempt(const std::vector<uint8_t>& request, size_t respLen,
                    std::vector<uint8_t>& resp);
    // After a time-out: a WHO_AM_I either answered (and read) or taken as the read of an
    // absent answer, so that the next request is a request again.
    void resync();
    bool drain(size_t respLen);
    int32_t waitIrq(int timeoutMs, bool& low);
    Outcome probeOnce(const std::vector<uint8_t>& request, int waitMs);
    void traceLine(const std::string& line);
    Outcome linkOutcome(int32_t r) const;

    std::unique_ptr<Link> link_;
    DeviceOptions options_;
    DeviceStats stats_;
    bool mayBeStale_ = true;  // an answer may be waiting unread
};

}  // namespace sblhost
