// The request/response exchange with its time-out, retries and re-synchronisation, and one call
// per protocol command.
#include "sblhost/device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "le_bytes.h"
#include "sl_crc32.h"
#include "sl_pin_checksum.h"
#include "sl_protocol.h"

namespace sblhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMinResponseRead = 8;  // header and one status word
constexpr int kStaleReadsMax = 3;
constexpr uint8_t kEntryRequest = 0x30;  // asks a running application for the boot loader
// The dummy selections that let a detecting boot loader find its SPI (0x55 has a rising MOSI
// edge in every byte). A boot loader that serves SPI already takes the first as a request it
// does not accept and the second as the read of its absent answer.
constexpr size_t kDetectFrameBytes = 32;
constexpr int kDetectSelections = 2;
constexpr int kProbeWaitMaxMs = 100;  // a PROBE that is passed over is sent again after this
// Between unanswered PROBEs: an I2C device that does not acknowledge refuses at once, and
// without a pause the host would hammer the bus with thousands of PROBEs a second.
constexpr auto kProbePause = std::chrono::milliseconds(1);

const char* cmdName(uint8_t code) {
    static const char* const names[] = {
        "WHO_AM_I",   "GET_VERSION", "RESET",          "BOOT",         "CHECK_IMAGE",
        "PROBE",      "WRITE_BLOCK", "READ_BLOCK",     "SECTOR_ERASE", "PAGE_ERASE",
        "PAGE_WRITE", "PAGE_READ",   "WRITE_SUBBLOCK", "READ_SUBBLOCK"};
    if (code >= SH_CMD_WHO_AM_I && code <= SH_CMD_READ_SUBBLOCK) {
        return names[code - SH_CMD_WHO_AM_I];
    }
    return "?";
}

std::vector<uint8_t> numbered(uint8_t code, uint8_t second, uint16_t number) {
    std::vector<uint8_t> r(4);
    r[0] = code;
    r[1] = second;
    store16le(&r[2], number);
    return r;
}

// code, crc_check 0, number, data, CRC-32 of everything before the CRC field.
std::vector<uint8_t> sealed(uint8_t code, uint16_t number, const uint8_t* data, size_t n) {
    std::vector<uint8_t> r(n + 8);
    r[0] = code;
    r[1] = 0;
    store16le(&r[2], number);
    std::memcpy(&r[4], data, n);
    store32le(&r[4 + n], crc32Compute(r.data(), n + 4));
    return r;
}

}  // namespace

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Ok:
            return "ok";
        case Outcome::Status:
            return "status";
        case Outcome::Timeout:
            return "timeout";
        case Outcome::CrcError:
            return "crc-error";
        case Outcome::DeviceGone:
            return "device-gone";
    }
    return "?";
}

PinSetup defaultPinSetup(Bus bus) {
    // SPI: SPI0 with SCK P1_3, MOSI P0_12, MISO P0_13, SSEL P0_14 and the IRQ line on P0_8,
    // a setup that the plain boot loader accepts and that names pins the secure variant allows.
    // I2C: I2C0 with the IRQ line on P0_15 (the SPI pin bytes are then unused).
    if (bus == Bus::Spi) {
        return PinSetup{SL_SPI0, 0x08, 0x0D, 0x0C, 0x0E, 0x23};
    }
    return PinSetup{SL_I2C0, 0x0F, 0x0D, 0x0C, 0x0E, 0x23};
}

Device::Device(std::unique_ptr<Link> link, DeviceOptions options)
    : link_(std::move(link)), options_(std::move(options)) {
    if (options_.timeoutMs < 1) {
        options_.timeoutMs = 1;
    }
    if (options_.retries < 0) {
        options_.retries = 0;
    }
}

void Device::traceLine(const std::string& line) {
    if (options_.trace) {
        options_.trace(line);
    }
}

Outcome Device::linkOutcome(int32_t r) const {
    // A NACK or a bus time-out is an absent answer; only a vanished bridge ends the session.
    return r == kLinkGone ? Outcome::DeviceGone : Outcome::Timeout;
}

int32_t Device::waitIrq(int timeoutMs, bool& low) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto spinUntil = Clock::now() + std::chrono::milliseconds(2);
    for (;;) {
        const int32_t r = link_->irqLow(low);
        if (r <= 0 || low) {
            return r;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return 1;
        }
        // Answers to short requests come within a few polls; longer waits (flash work) poll
        // more gently so that many boards can be served at once.
        if (now >= spinUntil) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

bool Device::drain(size_t respLen) {
    // After an exchange that ended with its answer read, the line is released; only after an
    // irregular one (or at the start) can an answer be waiting, and only then is the line
    // sampled first. Each sample is a bridge request, and the next request follows at once.
    if (!mayBeStale_) {
        return true;
    }
    std::vector<uint8_t> stale(respLen);
    for (int i = 0; i < kStaleReadsMax; ++i) {
        bool low = false;
        if (link_->irqLow(low) <= 0) {
            return false;
        }
        if (!low) {
            mayBeStale_ = false;
            return true;
        }
        traceLine("  stale answer read and dropped");
        if (link_->read(stale.data(), stale.size()) <= 0) {
            return false;
        }
        stats_.bytesIn += stale.size();
    }
    return true;
}

Outcome Device::attempt(const std::vector<uint8_t>& request, size_t respLen,
                        std::vector<uint8_t>& resp) {
    if (!drain(respLen)) {
        return Outcome::DeviceGone;
    }
    mayBeStale_ = true;  // until the answer has been read
    ++stats_.requests;
    stats_.bytesOut += request.size();
    if (const int32_t r = link_->write(request.data(), request.size()); r <= 0) {
        return linkOutcome(r);
    }
    bool low = false;
    if (const int32_t r = waitIrq(options_.timeoutMs, low); r <= 0) {
        return linkOutcome(r);
    }
    if (!low) {
        return Outcome::Timeout;
    }
    resp.assign(respLen, 0);
    if (const int32_t r = link_->read(resp.data(), resp.size()); r <= 0) {
        return linkOutcome(r);
    }
    stats_.bytesIn += resp.size();
    mayBeStale_ = false;
    return Outcome::Ok;
}

void Device::resync() {
    // The boot loader takes the transfer after every request it processed as the read of the
    // answer. After a time-out it is either waiting for that read or for a request; a
    // READ_BLOCK serves as either, and an answer to it is read (now, or drained before the
    // next request). READ_BLOCK rather than a one-byte command: no single flipped bit turns it
    // into a command that changes flash or leaves the boot loader (WHO_AM_I is one bit away
    // from RESET).
    traceLine("  re-synchronising");
    mayBeStale_ = true;
    const std::vector<uint8_t> req = numbered(SH_CMD_READ_BLOCK, 0, kFirstAppBlock);
    if (link_->write(req.data(), req.size()) <= 0) {
        return;
    }
    bool low = false;
    const int wait = std::min(options_.timeoutMs, kProbeWaitMaxMs);
    if (waitIrq(wait, low) > 0 && low) {
        std::vector<uint8_t> r(kBlockBytes + 8);
        link_->read(r.data(), r.size());
    }
}

Device::Answer Device::transact(const std::vector<uint8_t>& request, Form form, size_t dataBytes,
                                bool retryable, bool retryStatus) {
    const uint8_t code = request[0];
    const size_t respLen =
        form == Form::Data ? std::max(dataBytes + 8, kMinResponseRead) : kMinResponseRead;
    Answer a;
    const int attempts = retryable ? options_.retries + 1 : 1;
    for (int n = 0; n < attempts; ++n) {
        if (n > 0) {
            ++stats_.retries;
        }
        if (options_.trace) {
            char line[96];
            std::snprintf(line, sizeof line, "-> %s (%zu bytes)%s", cmdName(code), request.size(),
                          n > 0 ? " again" : "");
            traceLine(line);
        }
        std::vector<uint8_t> resp;
        a.outcome = attempt(request, respLen, resp);
        if (a.outcome == Outcome::DeviceGone) {
            traceLine("<- device gone");
            return a;
        }
        if (a.outcome == Outcome::Timeout) {
            traceLine("<- no answer");
            resync();
            continue;
        }
        a.bytes = resp;
        const uint16_t length = load16le(&resp[2]);
        const bool headerOk = resp[0] == CFG_BOOT_WHO_AM_I && resp[1] == code;
        bool wellFormed = headerOk;
        a.status = 0;
        if (headerOk) {
            switch (form) {
                case Form::HeaderOnly:
                case Form::Status:
                    // A header alone means success; a status word follows with length 4.
                    if (length == SH_RESP_ERROR_CODE_SZ) {
                        a.status = load32le(&resp[4]);
                    } else if (length != 0) {
                        wellFormed = false;
                    }
                    break;
                case Form::Version:
                    wellFormed = length == SH_RESP_VERSION_SZ;
                    break;
                case Form::CheckWord:
                    wellFormed = length == 4;
                    break;
                case Form::Data:
                    if (length == dataBytes + 8) {
                        const size_t crcAt = dataBytes + 4;
                        wellFormed = crc32Compute(resp.data(), crcAt) == load32le(&resp[crcAt]);
                    } else if (length == SH_RESP_ERROR_CODE_SZ) {
                        a.status = load32le(&resp[4]);
                        wellFormed = a.status != 0;
                    } else {
                        wellFormed = false;
                    }
                    break;
            }
        }
        if (!wellFormed) {
            mayBeStale_ = true;
            a.outcome = Outcome::CrcError;
            traceLine("<- corrupted answer");
            continue;
        }
        if (options_.trace) {
            char line[96];
            std::snprintf(line, sizeof line, "<- %s length %u status 0x%08x", cmdName(code), length,
                          a.status);
            traceLine(line);
        }
        if (a.status != 0) {
            a.outcome = Outcome::Status;
            // A status word carries no CRC: a request that arrived with a flipped bit fails
            // its CRC or range check, and a flipped bit in the answer turns 0 into another
            // value. The request is sent again; a real refusal persists through the retries.
            if (retryStatus) {
                continue;
            }
            return a;
        }
        a.outcome = Outcome::Ok;
        return a;
    }
    return a;
}

namespace {
template <typename T, typename A>
Result<T> resultOf(const A& a) {
    Result<T> r;
    r.outcome = a.outcome;
    r.status = a.status;
    return r;
}
}  // namespace

Outcome Device::probeOnce(const std::vector<uint8_t>& req, int waitMs) {
    ++stats_.probes;
    traceLine("-> PROBE (8 bytes)");
    if (!drain(kMinResponseRead)) {
        return Outcome::DeviceGone;
    }
    mayBeStale_ = true;
    ++stats_.requests;
    stats_.bytesOut += req.size();
    if (const int32_t r = link_->write(req.data(), req.size()); r <= 0) {
        return linkOutcome(r);
    }
    bool low = false;
    if (const int32_t w = waitIrq(waitMs, low); w <= 0 || !low) {
        return w <= 0 ? linkOutcome(w) : Outcome::Timeout;
    }
    std::vector<uint8_t> resp(kMinResponseRead);
    if (const int32_t r = link_->read(resp.data(), resp.size()); r <= 0) {
        return linkOutcome(r);
    }
    stats_.bytesIn += resp.size();
    if (resp[0] == CFG_BOOT_WHO_AM_I && resp[1] == SH_CMD_PROBE && load16le(&resp[2]) == 0) {
        mayBeStale_ = false;
        traceLine("<- PROBE answered");
        return Outcome::Ok;
    }
    traceLine("<- corrupted answer");
    return Outcome::CrcError;
}

Result<Empty> Device::probe(const PinSetup& p) {
    SL_PINSETUP_T s{IMG_PROBE, p.ifSel, p.irq, p.miso, p.mosi, p.ssel, p.sck, 0};
    s.checksum = pinSetupChecksum(s);
    const std::vector<uint8_t> req = {s.img_type,        s.ifSel,           s.hostIrqPortPin,
                                      s.hostMisoPortPin, s.hostMosiPortPin, s.hostSselPortPin,
                                      s.hostSckPortPin,  s.checksum};
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options_.timeoutMs) *
                                                 (options_.retries + 1));
    const int wait = std::min(options_.timeoutMs, kProbeWaitMaxMs);
    Result<Empty> res;
    // A boot loader that serves its bus answers the first PROBE.
    res.outcome = probeOnce(req, wait);
    if (res.outcome == Outcome::Ok || res.outcome == Outcome::DeviceGone) {
        return res;
    }
    // One that is still detecting its SPI needs the dummy selections first, and may then pass
    // one PROBE over (taking it as the read of an absent answer): PROBE is repeated, each
    // waiting briefly, until answered or the time-out times the attempts is used up.
    if (link_->bus() == Bus::Spi) {
        traceLine("-> detection selections");
        const std::vector<uint8_t> dummy(kDetectFrameBytes, 0x55);
        for (int i = 0; i < kDetectSelections; ++i) {
            ++stats_.requests;
            if (const int32_t r = link_->write(dummy.data(), dummy.size()); r <= 0) {
                res.outcome = linkOutcome(r);
                if (res.outcome == Outcome::DeviceGone) {
                    return res;
                }
            }
        }
    }
    while (Clock::now() < deadline) {
        res.outcome = probeOnce(req, wait);
        if (res.outcome == Outcome::Ok || res.outcome == Outcome::DeviceGone) {
            return res;
        }
        std::this_thread::sleep_for(kProbePause);
    }
    res.outcome = Outcome::Timeout;
    return res;
}

Result<Empty> Device::whoAmI() {
    return resultOf<Empty>(transact({SH_CMD_WHO_AM_I}, Form::HeaderOnly, 0));
}

Result<std::array<uint8_t, 2>> Device::getVersion() {
    const Answer a = transact({SH_CMD_GET_VERSION}, Form::Version, 0);
    auto r = resultOf<std::array<uint8_t, 2>>(a);
    if (a.outcome == Outcome::Ok) {
        r.value = {a.bytes[4], a.bytes[5]};
    }
    return r;
}

Result<uint32_t> Device::checkImage() {
    // The check word carries no CRC: a non-zero word is asked for again, and taken only when
    // two answers agree, so that a corrupted answer is not taken for a failed check.
    Result<uint32_t> r;
    uint32_t previous = 0;
    bool havePrevious = false;
    for (int n = 0; n <= options_.retries + 1; ++n) {
        const Answer a = transact({SH_CMD_CHECK_IMAGE}, Form::CheckWord, 0);
        r = resultOf<uint32_t>(a);
        if (a.outcome != Outcome::Ok) {
            return r;
        }
        r.value = load32le(&a.bytes[4]);
        if (r.value == 0 || (havePrevious && previous == r.value)) {
            return r;
        }
        previous = r.value;
        havePrevious = true;
    }
    return r;
}

Result<Empty> Device::sendUnanswered(uint8_t code, const char* name) {
    Result<Empty> r;
    traceLine(std::string("-> ") + name + " (1 byte)");
    if (drain(kMinResponseRead)) {
        ++stats_.requests;
        mayBeStale_ = true;  // no answer comes; whatever runs next is unknown
        if (const int32_t w = link_->write(&code, 1); w <= 0) {
            r.outcome = linkOutcome(w);
        }
    } else {
        r.outcome = Outcome::DeviceGone;
    }
    return r;
}

Result<Empty> Device::reset() {
    return sendUnanswered(SH_CMD_RESET, "RESET");
}

Result<Empty> Device::boot() {
    return sendUnanswered(SH_CMD_BOOT, "BOOT");
}

Result<std::vector<uint8_t>> Device::readBlock(uint16_t block) {
    const Answer a = transact(numbered(SH_CMD_READ_BLOCK, 0, block), Form::Data, kBlockBytes);
    auto r = resultOf<std::vector<uint8_t>>(a);
    if (a.outcome == Outcome::Ok) {
        r.value.assign(a.bytes.begin() + 4, a.bytes.begin() + 4 + kBlockBytes);
    }
    return r;
}

Result<Empty> Device::writeBlock(uint16_t block, const uint8_t* data) {
    const Answer a =
        transact(sealed(SH_CMD_WRITE_BLOCK, block, data, kBlockBytes), Form::Status, 0, true, true);
    if (a.outcome == Outcome::Ok) {
        ++stats_.blocksWritten;
    }
    return resultOf<Empty>(a);
}

Result<Empty> Device::sectorErase(uint16_t sector) {
    return resultOf<Empty>(
        transact(numbered(SH_CMD_SECTOR_ERASE, 0, sector), Form::HeaderOnly, 0, true, true));
}

Result<Empty> Device::pageErase(uint16_t page) {
    return resultOf<Empty>(
        transact(numbered(SH_CMD_PAGE_ERASE, 0, page), Form::HeaderOnly, 0, true, true));
}

Result<Empty> Device::pageWrite(uint16_t page, const uint8_t* data) {
    return resultOf<Empty>(transact(sealed(SH_CMD_PAGE_WRITE, page, data, kPageBytes),
                                    Form::HeaderOnly, 0, true, true));
}

Result<std::vector<uint8_t>> Device::pageRead(uint16_t page) {
    const Answer a = transact(numbered(SH_CMD_PAGE_READ, 0, page), Form::Data, kPageBytes);
    auto r = resultOf<std::vector<uint8_t>>(a);
    if (a.outcome == Outcome::Ok) {
        r.value.assign(a.bytes.begin() + 4, a.bytes.begin() + 4 + kPageBytes);
    }
    return r;
}

Result<std::vector<uint8_t>> Device::readSubBlock(uint16_t block, unsigned size, unsigned index) {
    unsigned code = 0;
    while ((32u << code) < size && code < 3) {
        ++code;
    }
    const auto subNr = static_cast<uint8_t>((code << 6) | ((index & 0x1F) << 1));
    const size_t bytes = 32u << code;
    const Answer a = transact(numbered(SH_CMD_READ_SUBBLOCK, subNr, block), Form::Data, bytes);
    auto r = resultOf<std::vector<uint8_t>>(a);
    if (a.outcome == Outcome::Ok) {
        r.value.assign(a.bytes.begin() + 4, a.bytes.begin() + 4 + static_cast<long>(bytes));
    }
    return r;
}

Result<Empty> Device::writeSubBlock(uint16_t block, const uint8_t* data, size_t n) {
    return resultOf<Empty>(
        transact(sealed(SH_CMD_WRITE_SUBBLOCK, block, data, n), Form::Status, 0, false));
}

Result<Empty> Device::writeBlockBySubBlocks(uint16_t block, const uint8_t* data, size_t size) {
    Result<Empty> r;
    if (size == 0 || size % 4 != 0 || kBlockBytes % size != 0) {
        r.outcome = Outcome::Status;
        r.status = SL_ERR_CRC_OR_RANGE;
        return r;
    }
    for (int n = 0; n <= options_.retries; ++n) {
        if (n > 0) {
            ++stats_.retries;
            // Any other accepted command drops what the device collected of this block.
            if (const auto w = whoAmI(); w.outcome == Outcome::DeviceGone) {
                return w;
            }
        }
        for (size_t off = 0; off < kBlockBytes; off += size) {
            r = writeSubBlock(block, data + off, size);
            if (!r.ok()) {
                break;
            }
        }
        if (r.ok()) {
            ++stats_.blocksWritten;
            return r;
        }
        if (r.outcome == Outcome::DeviceGone) {
            return r;
        }
        if (r.outcome == Outcome::Timeout) {
            resync();
        }
    }
    return r;
}

Result<Empty> Device::enterBootLoader(const PinSetup& pins) {
    traceLine("-> entry request (1 byte)");
    ++stats_.requests;
    mayBeStale_ = true;
    if (const int32_t w = link_->write(&kEntryRequest, 1); w <= 0 && w == kLinkGone) {
        Result<Empty> r;
        r.outcome = Outcome::DeviceGone;
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return probe(pins);
}

}  // namespace sblhost
