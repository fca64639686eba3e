/*
 * Stands in for the USB bridge library: the C functions at the end forward to one FakeBridge,
 * which plays a script of steps against the host's I2C, SPI and GPIO calls. A written request is
 * compared with the front step, whose reply then pulls the modelled IRQ line low and is handed out
 * chunk by chunk to the reads that follow. The step leaves the queue with its last chunk, and the
 * next one becomes current. Mismatches are collected as text rather than thrown, so a test has to
 * ask for problems() at the end. One mutex guards the state shared by the host's threads and the
 * test.
 */
#include "fake_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>

// The handle types are opaque to the host emulator; the fake gives them a body of its own.
struct QvtBridgeDevice {
    // Handles are told apart by address, so a test can pass a handle of its own to provoke a
    // mismatch.
    int id;
};
struct QvtBridgePort {
    int id;
};

namespace fake {

namespace {

// Gives two digits per byte with blanks between: {0x5A, 0x0F} becomes "5A 0F", and no bytes give
// an empty string.
std::string hex(const Bytes& b) {
    std::ostringstream s;
    for (size_t i = 0; i < b.size(); ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b[i]);
        s << (i ? " " : "") << buf;
    }
    return s.str();
}

// Fills exactly `length` bytes: a 3-byte source read with length 5 gives the 3 bytes and two
// zeros, and a longer source is cut. A null destination is accepted because an I2C write passes no
// receive buffer.
void copyPadded(const Bytes& src, uint8_t* dst, size_t length) {
    if (dst == nullptr) {
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        dst[i] = i < src.size() ? src[i] : 0;
    }
}

// The host's polling of an idle line would never end if the script is wrong; turn that into a
// failure after a generous wall-clock limit.
constexpr auto POLL_HANG_LIMIT = std::chrono::seconds(20);

}  // namespace

// The reply becomes one chunk even when it is empty, so the step still waits for a read before it
// ends.
Step exchange(Bytes request, Bytes reply, std::string label) {
    Step s;
    s.request = std::move(request);
    s.reply.push_back(std::move(reply));
    s.label = std::move(label);
    return s;
}

// With no reply chunk the step ends as soon as its request is written, and the line never falls
// for it.
Step unanswered(Bytes request, std::string label) {
    Step s;
    s.request = std::move(request);
    s.label = std::move(label);
    return s;
}

// The reply takes two reads: a 4-byte header with the payload length, low byte first, and then the
// payload. A payload of 300 bytes (0x012C) gives the header 00 00 2C 01. The length has to be
// taken before the payload is moved away.
Step spiHubExchange(Bytes request, Bytes payload, std::string label) {
    Step s;
    s.request = std::move(request);
    const auto n = static_cast<uint16_t>(payload.size());
    s.reply.push_back(Bytes{0, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    s.reply.push_back(std::move(payload));
    s.label = std::move(label);
    return s;
}

// A step the target starts by itself: no request is awaited, and the line falls without one. An
// empty list of chunks models a line that falls with nothing to read.
Step announce(std::vector<Bytes> chunks, std::string label) {
    Step s;
    s.kind = Step::Kind::Announce;
    s.reply = std::move(chunks);
    s.label = std::move(label);
    return s;
}

// The state behind the fake and the rules for moving through the script. The helpers do not lock;
// their callers hold the mutex, which is not recursive, so a helper that locked it would hang.
struct FakeBridge::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable played;

    QvtBridgeDevice dev{1};
    QvtBridgePort i2c{2};
    QvtBridgePort spi{3};

    int32_t numPorts = 1;
    bool openNull = false;
    bool i2cOpenFails = false;
    bool spiOpenFails = false;
    std::string version = "FAKE-BRIDGE 1.0";
    std::map<uint16_t, uint8_t> i2cDevices;
    int32_t i2cMissingResult = QVTBRIDGE_ERR_FAIL;
    // Zero means no forced failure, here and in gpioCallFailure; another value is returned as the
    // result of the call.
    int32_t transferFailure = 0;
    int32_t gpioCallFailure = 0;

    std::deque<Step> steps;
    size_t stepNumber = 0;  // of the front step, for messages
    // Reply of the front step being delivered: chunks left, and whether a read has begun.
    bool replyPending = false;
    bool replyStarted = false;
    size_t nextChunk = 0;
    // Line readings that still show high before the reply is announced.
    int delayLeft = 0;

    // Pairs of call result and port value; each reading uses up one pair, and the line model takes
    // over when none are left.
    std::deque<std::pair<int32_t, uint32_t>> gpioScript;
    std::vector<Call> log;
    std::vector<std::string> problems;
    std::vector<Bytes> requests;

    uint64_t idleReads = 0;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();

    // Restarts the hang watch. The entry points other than the GPIO read call this, so only an
    // unbroken run of polling can reach the limit.
    void activity() {
        idleReads = 0;
        lastActivity = std::chrono::steady_clock::now();
    }

    std::string stepName() const {
        std::string s = "step " + std::to_string(stepNumber);
        if (!steps.empty() && !steps.front().label.empty()) {
            s += " (" + steps.front().label + ")";
        }
        return s;
    }

    // Ends the front step. The delivery state is cleared before armFront, which may set it again
    // for an announcement that has just come to the front. The pop destroys the step, so a caller
    // must not use a reference to it afterwards.
    void advance() {
        steps.pop_front();
        ++stepNumber;
        replyPending = false;
        replyStarted = false;
        nextChunk = 0;
        armFront();
        played.notify_all();
    }

    // An announcement drives the line low as soon as it is the front step.
    void armFront() {
        // An exchange is left alone here: its reply becomes pending in acceptRequest, once the
        // request has been written.
        if (!steps.empty() && steps.front().kind == Step::Kind::Announce) {
            replyPending = true;
            delayLeft = steps.front().irqDelayReads;
        }
    }

    // An announcement without chunks is over once the host starts any transfer.
    void consumeBareAnnounce() {
        // Without this the step would stay in front for ever, since it has no chunk whose reading
        // could end it.
        if (!steps.empty() && steps.front().kind == Step::Kind::Announce &&
            steps.front().reply.empty()) {
            advance();
        }
    }

    // Asking changes the state: with a delay of 2 the first two calls answer high and the third
    // low. The line goes back to high once the first chunk is read, and stays high for the
    // remaining chunks of that reply.
    bool lineLow() {
        if (!replyPending || replyStarted) {
            return false;
        }
        if (delayLeft > 0) {
            --delayLeft;
            return false;
        }
        return true;
    }

    // Serves the next reply chunk to a read of `length` bytes.
    int32_t serveChunk(uint8_t* rx, size_t length) {
        Step& s = steps.front();
        replyStarted = true;
        copyPadded(s.reply[nextChunk], rx, length);
        ++nextChunk;
        // A scripted readResult replaces the returned length, though the data is copied all the
        // same. It is worked out before advance(), which destroys the step `s` refers to.
        const int32_t res = s.readResult != 0 ? s.readResult : static_cast<int32_t>(length);
        if (nextChunk >= s.reply.size()) {
            advance();
        }
        return res;
    }

    // Matches a written request against the front step. Returns the write's result.
    int32_t acceptRequest(const Bytes& tx, uint8_t* rx, size_t rxLength) {
        requests.push_back(tx);
        // With no script left the write is still reported as successful, so the host carries on
        // and the test fails through problems() instead.
        if (steps.empty()) {
            problems.push_back("unexpected request " + hex(tx));
            copyPadded({}, rx, rxLength);
            return static_cast<int32_t>(tx.size());
        }
        Step& s = steps.front();
        if (s.kind != Step::Kind::Exchange) {
            problems.push_back(stepName() +
                               ": expected the target's announcement to be read, got request " +
                               hex(tx));
            advance();
            return static_cast<int32_t>(tx.size());
        }
        // A wrong request is recorded, yet the step is played as if it had matched; this keeps
        // later requests lined up with their own steps.
        if (s.request != tx) {
            problems.push_back(stepName() + ": expected request " + hex(s.request) + ", got " +
                               hex(tx));
        }
        copyPadded(s.rxDuringWrite, rx, rxLength);
        const int32_t res = s.writeResult != 0 ? s.writeResult : static_cast<int32_t>(tx.size());
        // A failed write gets no reply, so the step ends here just like one without chunks.
        // Otherwise it stays in front until its chunks are read.
        if (res <= 0 || s.reply.empty()) {
            advance();
        } else {
            replyPending = true;
            delayLeft = s.irqDelayReads;
        }
        return res;
    }

    void checkDevice(const char* fn, QVTBRIDGE_HANDLE d) {
        if (d != &dev) {
            problems.push_back(std::string(fn) + " with a handle that is not the open device");
        }
    }

    // Logs the open of a port (the config's two words and the index) and answers `port`
    // (nullptr when the test made the open fail). The caller holds the mutex.
    QVTBRIDGE_PORT openPort(const char* fn, QVTBRIDGE_HANDLE d, uint32_t rate, uint32_t options,
                            uint32_t index, QVTBRIDGE_PORT port) {
        activity();
        checkDevice(fn, d);
        Call c{fn};
        c.value = rate;
        c.extra = options;
        c.mask = index;
        log.push_back(c);
        return port;
    }
};

// The C functions have no context argument, so they and the test meet at this one object.
FakeBridge& FakeBridge::instance() {
    static FakeBridge bridge;
    return bridge;
}

FakeBridge::Impl& FakeBridge::impl() const {
    static Impl state;
    return state;
}

// Puts back the start values by hand, so a field added to Impl needs a line here too, or its value
// leaks into the next test.
void FakeBridge::reset() {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.numPorts = 1;
    m.openNull = false;
    m.i2cOpenFails = false;
    m.spiOpenFails = false;
    m.version = "FAKE-BRIDGE 1.0";
    m.i2cDevices.clear();
    m.i2cMissingResult = QVTBRIDGE_ERR_FAIL;
    m.transferFailure = 0;
    m.gpioCallFailure = 0;
    m.steps.clear();
    m.stepNumber = 0;
    m.replyPending = false;
    m.replyStarted = false;
    m.nextChunk = 0;
    m.delayLeft = 0;
    m.gpioScript.clear();
    m.log.clear();
    m.problems.clear();
    m.requests.clear();
    m.activity();
}

void FakeBridge::setNumPorts(int32_t n) {
    std::lock_guard lock(impl().mutex);
    impl().numPorts = n;
}

void FakeBridge::setOpenNull(bool deviceNull) {
    std::lock_guard lock(impl().mutex);
    impl().openNull = deviceNull;
}

void FakeBridge::setPortOpenFails(bool i2cFails, bool spiFails) {
    std::lock_guard lock(impl().mutex);
    impl().i2cOpenFails = i2cFails;
    impl().spiOpenFails = spiFails;
}

void FakeBridge::setVersion(std::string version) {
    std::lock_guard lock(impl().mutex);
    impl().version = std::move(version);
}

void FakeBridge::setI2cDevice(uint16_t address, uint8_t value) {
    std::lock_guard lock(impl().mutex);
    impl().i2cDevices[address] = value;
}

void FakeBridge::setI2cMissingResult(int32_t result) {
    std::lock_guard lock(impl().mutex);
    impl().i2cMissingResult = result;
}

// A nonzero result makes I2C and SPI transfers return it before the script is looked at, so the
// steps stay where they are.
void FakeBridge::setTransferFailure(int32_t result) {
    std::lock_guard lock(impl().mutex);
    impl().transferFailure = result;
}

void FakeBridge::setGpioCallFailure(int32_t result) {
    std::lock_guard lock(impl().mutex);
    impl().gpioCallFailure = result;
}

void FakeBridge::expect(Step step) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    // Only a step that lands at the front is armed here; later ones are armed by advance(). Arming
    // on each call would restart the delay of a front announcement that is already counting down.
    const bool wasEmpty = m.steps.empty();
    m.steps.push_back(std::move(step));
    if (wasEmpty) {
        m.armFront();
    }
}

// Locks once per step through the other overload, so it must not hold the mutex itself.
void FakeBridge::expect(std::vector<Step> steps) {
    for (Step& s : steps) {
        expect(std::move(s));
    }
}

void FakeBridge::scriptGpio(std::vector<std::pair<int32_t, uint32_t>> reads) {
    std::lock_guard lock(impl().mutex);
    for (auto& r : reads) {
        impl().gpioScript.push_back(r);
    }
}

// Returns a copy, so the test can look through it while host threads go on logging.
std::vector<Call> FakeBridge::calls() const {
    std::lock_guard lock(impl().mutex);
    return impl().log;
}

std::vector<Call> FakeBridge::calls(const std::string& fn) const {
    std::vector<Call> all = calls();
    std::vector<Call> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const Call& c) { return c.fn == fn; });
    return out;
}

// The script and the collected problems are kept; only the record of calls and requests starts
// afresh.
void FakeBridge::clearCalls() {
    std::lock_guard lock(impl().mutex);
    impl().log.clear();
    impl().requests.clear();
}

// Steps still queued are reported as well, numbered on from the current one: with two played and
// two left they are steps 2 and 3. An empty result therefore means that the script was played to
// its end without a complaint. The queue itself is not changed.
std::vector<std::string> FakeBridge::problems() const {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    std::vector<std::string> p = m.problems;
    size_t n = m.stepNumber;
    for (const Step& s : m.steps) {
        p.push_back("step " + std::to_string(n++) + (s.label.empty() ? "" : " (" + s.label + ")") +
                    " never happened: request " + hex(s.request));
    }
    return p;
}

std::vector<Bytes> FakeBridge::requests() const {
    std::lock_guard lock(impl().mutex);
    return impl().requests;
}

// Waiting releases the mutex, so host calls can go on and advance() can wake it. The result is
// false if steps remain at the timeout; a step with a reply counts as played once its last chunk
// is read.
bool FakeBridge::waitUntilPlayed(std::chrono::milliseconds timeout) const {
    Impl& m = impl();
    std::unique_lock lock(m.mutex);
    return m.played.wait_for(lock, timeout, [&] { return m.steps.empty(); });
}

// The address is that of a member of the static state and does not change, so no lock is needed.
QVTBRIDGE_HANDLE FakeBridge::device() {
    return &impl().dev;
}

QVTBRIDGE_PORT FakeBridge::i2cPort() {
    return &impl().i2c;
}

QVTBRIDGE_PORT FakeBridge::spiPort() {
    return &impl().spi;
}

int32_t FakeBridge::onGetNumPorts(uint16_t vid, uint16_t pid) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    Call c{"QVTBRIDGE_GetNumPorts"};
    c.value = vid;
    c.extra = pid;
    c.result = m.numPorts;
    m.log.push_back(c);
    return m.numPorts;
}

QVTBRIDGE_HANDLE FakeBridge::onOpen(uint32_t index) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    Call c{"QVTBRIDGE_Open"};
    c.value = index;
    m.log.push_back(c);
    return m.openNull ? nullptr : &m.dev;
}

const char* FakeBridge::onGetVersion(QVTBRIDGE_HANDLE dev) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    m.log.push_back(Call{"QVTBRIDGE_GetVersion"});
    if (dev != &m.dev) {
        return nullptr;
    }
    // The pointer refers to the stored string and may go stale when setVersion or reset changes
    // it.
    return m.version.c_str();
}

void FakeBridge::onClose(QVTBRIDGE_HANDLE dev) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    m.log.push_back(Call{"QVTBRIDGE_Close"});
    (void)dev;
}

QVTBRIDGE_PORT FakeBridge::onI2cOpen(QVTBRIDGE_HANDLE dev, const BridgeI2cConfig* cfg,
                                     uint32_t index) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    // The config is read without a check, so it must not be null. A port made to fail is still
    // logged before the null is returned.
    return m.openPort("I2C_Open", dev, cfg->clockRate, cfg->options, index,
                      m.i2cOpenFails ? nullptr : &m.i2c);
}

QVTBRIDGE_PORT FakeBridge::onSpiOpen(QVTBRIDGE_HANDLE dev, const BridgeSpiConfig* cfg,
                                     uint32_t index) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    return m.openPort("SPI_Open", dev, cfg->busSpeed, cfg->options, index,
                      m.spiOpenFails ? nullptr : &m.spi);
}

// Picks one of three paths in order: a forced failure, a probe of the address table, or a transfer
// played against the script. The call is logged at the end with its result, whichever path it
// took.
int32_t FakeBridge::onI2cXfer(QVTBRIDGE_PORT port, BridgeI2cXfer* x) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    if (port != &m.i2c) {
        m.problems.push_back("I2C_FastXfer on a port that is not the open I2C port");
    }
    Call c{"I2C_FastXfer"};
    c.txLength = x->txLength;
    c.rxLength = x->rxLength;
    c.options = x->options;
    c.address = x->slaveAddr;
    if (x->txLength > 0) {
        c.tx.assign(x->txBuff, x->txBuff + x->txLength);
    }
    int32_t res = 0;
    if (m.transferFailure != 0) {
        res = m.transferFailure;
    } else if (x->options == 0 && x->txLength == 0) {
        // A plain probe read of an address.
        auto it = m.i2cDevices.find(x->slaveAddr);
        if (it != m.i2cDevices.end() && x->rxLength > 0) {
            x->rxBuff[0] = it->second;
            res = 1;
        } else {
            res = m.i2cMissingResult;
        }
    } else {
        // Another address is noted as a problem, but the transfer is still played so the script
        // keeps its place.
        if (x->slaveAddr != 0x18) {
            m.problems.push_back("target transfer to address " + std::to_string(x->slaveAddr));
        }
        // This has to come before the pending checks: a bare announcement counts as pending but
        // has no chunk for serveChunk to hand out.
        m.consumeBareAnnounce();
        if (x->txLength > 0) {
            if (m.replyPending && !m.steps.empty() &&
                m.steps.front().kind == Step::Kind::Exchange) {
                m.problems.push_back(m.stepName() +
                                     ": a new request was written before the reply was read");
            }
            const bool combined = x->rxLength > 0;
            // Noted before acceptRequest, which may drop the step and arm the one behind it. If an
            // unanswered step is followed by an announcement, a reply is then pending, but it must
            // not be served to this combined read.
            const bool hadReply = !m.steps.empty() && !m.steps.front().reply.empty() &&
                                  m.steps.front().kind == Step::Kind::Exchange;
            res = m.acceptRequest(c.tx, nullptr, 0);
            if (combined) {
                if (hadReply && res > 0 && m.replyPending) {
                    const int32_t rd = m.serveChunk(x->rxBuff, x->rxLength);
                    // A combined transfer reports both directions: 4 bytes written and 8 read give
                    // 12. A read result of zero or less is passed on unchanged.
                    res = rd > 0 ? static_cast<int32_t>(x->txLength + x->rxLength) : rd;
                } else {
                    copyPadded({}, x->rxBuff, x->rxLength);
                }
            }
        } else if (x->rxLength > 0) {
            if (m.replyPending) {
                res = m.serveChunk(x->rxBuff, x->rxLength);
            } else {
                m.problems.push_back("I2C read of " + std::to_string(x->rxLength) +
                                     " bytes with no reply pending");
                // The buffer is filled with 0xFF so the host gets defined bytes along with the
                // failure.
                std::fill(x->rxBuff, x->rxBuff + x->rxLength, 0xFF);
                res = QVTBRIDGE_ERR_FAIL;
            }
        }
    }
    c.result = res;
    m.log.push_back(c);
    return res;
}

// SPI sends and receives in the same call, so the script state decides its meaning: a read of the
// pending reply, or else a new request. An announcement without chunks is dropped first, as in the
// I2C path.
int32_t FakeBridge::onSpiXfer(QVTBRIDGE_PORT port, BridgeSpiXfer* x) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    if (port != &m.spi) {
        m.problems.push_back("SPI_Transfer on a port that is not the open SPI port");
    }
    Call c{"SPI_Transfer"};
    c.txLength = x->length;
    c.options = x->options;
    if (x->length > 0 && x->txBuff != nullptr) {
        c.tx.assign(x->txBuff, x->txBuff + x->length);
    }
    int32_t res = 0;
    // Returning here leaves the step and its reply in place, so a retry after the failure is
    // cleared meets the same state.
    if (m.transferFailure != 0) {
        c.result = m.transferFailure;
        m.log.push_back(c);
        return m.transferFailure;
    }
    m.consumeBareAnnounce();
    if (m.replyPending && (m.replyStarted || m.delayLeft == 0)) {
        // The boot loader and the hub take every transfer after a response is ready for the
        // host's read of it.
        res = m.serveChunk(x->rxBuff, x->length);
    } else {
        // With a delay of 2 and a single poll made, one reading is still owed. The transfer then
        // counts as too early and is matched as a request.
        if (m.replyPending) {
            m.problems.push_back(m.stepName() + ": reply read before the line fell");
        }
        res = m.acceptRequest(c.tx, x->rxBuff, x->length);
    }
    c.result = res;
    m.log.push_back(c);
    return res;
}

// Serves reset and close of both buses, so either port is accepted; the function name in the log
// tells them apart.
void FakeBridge::onPortCall(const char* fn, QVTBRIDGE_PORT port) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    if (port != &m.i2c && port != &m.spi) {
        m.problems.push_back(std::string(fn) + " on a port that was not opened");
    }
    m.log.push_back(Call{fn});
}

// Answers a poll of the line from the GPIO script or else from the line model. It does not call
// activity(), because polling is just what the hang watch has to count.
int32_t FakeBridge::onGpioRead(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t* value) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.checkDevice("GPIO_ReadPort", dev);
    // The clock is looked at once in 65536 readings, which keeps the polling cheap.
    if (++m.idleReads % 65536 == 0 &&
        std::chrono::steady_clock::now() - m.lastActivity > POLL_HANG_LIMIT) {
        std::fprintf(stderr, "fake bridge: the host polls the IRQ line for ever at %s\n",
                     m.stepName().c_str());
        // The polling loop belongs to the host and would not return to the test, so a recorded
        // problem would never be seen; ending the process makes it visible.
        std::abort();
    }
    Call c{"GPIO_ReadPort"};
    c.port = port;
    int32_t res = 1;
    const bool scripted = !m.gpioScript.empty();
    if (scripted) {
        // A scripted reading does not ask lineLow(), so it uses up none of the front step's delay.
        res = m.gpioScript.front().first;
        *value = m.gpioScript.front().second;
        m.gpioScript.pop_front();
    } else {
        *value = m.lineLow() ? GPIO_LINE_LOW : GPIO_LINE_HIGH;
    }
    c.value = *value;
    c.result = res;
    c.mask = 1;  // number of readings this entry stands for
    // Repeated model readings share one entry, or an idle capture thread would flood the log.
    Call* last = m.log.empty() ? nullptr : &m.log.back();
    // Three equal model readings in a row leave one entry with mask 3. Another call logged between
    // them, or a changed value, starts a new entry.
    if (!scripted && last != nullptr && last->fn == "GPIO_ReadPort" && last->pin == 0 &&
        last->value == c.value && last->result == res) {
        ++last->mask;
    } else {
        c.pin = scripted ? 1 : 0;  // scripted readings are never merged
        m.log.push_back(c);
    }
    return res;
}

int32_t FakeBridge::onGpioCall(const char* fn, QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin,
                               uint32_t mask) {
    Impl& m = impl();
    std::lock_guard lock(m.mutex);
    m.activity();
    m.checkDevice(fn, dev);
    Call c{fn};
    c.port = port;
    c.pin = pin;
    c.mask = mask;
    // The calls answer 1 unless the test set a failure, and they are logged in both cases.
    c.result = m.gpioCallFailure != 0 ? m.gpioCallFailure : 1;
    m.log.push_back(c);
    return c.result;
}

}  // namespace fake

// ---- The bridge library's C functions ---------------------------------------------------------

using fake::FakeBridge;

extern "C" {

// These wrappers hold no state and only pass on their arguments, adding the name to log where
// several functions share a handler.
int32_t QVTBRIDGE_GetNumPorts(uint16_t vid, uint16_t pid) {
    return FakeBridge::instance().onGetNumPorts(vid, pid);
}
QVTBRIDGE_HANDLE QVTBRIDGE_Open(uint32_t index) {
    return FakeBridge::instance().onOpen(index);
}
const char* QVTBRIDGE_GetVersion(QVTBRIDGE_HANDLE dev) {
    return FakeBridge::instance().onGetVersion(dev);
}
void QVTBRIDGE_Close(QVTBRIDGE_HANDLE dev) {
    FakeBridge::instance().onClose(dev);
}
QVTBRIDGE_PORT I2C_Open(QVTBRIDGE_HANDLE dev, const BridgeI2cConfig* config, uint32_t index) {
    return FakeBridge::instance().onI2cOpen(dev, config, index);
}
QVTBRIDGE_PORT SPI_Open(QVTBRIDGE_HANDLE dev, const BridgeSpiConfig* config, uint32_t index) {
    return FakeBridge::instance().onSpiOpen(dev, config, index);
}
int32_t I2C_FastXfer(QVTBRIDGE_PORT port, BridgeI2cXfer* xfer) {
    return FakeBridge::instance().onI2cXfer(port, xfer);
}
int32_t SPI_Transfer(QVTBRIDGE_PORT port, BridgeSpiXfer* xfer) {
    return FakeBridge::instance().onSpiXfer(port, xfer);
}
void I2C_Reset(QVTBRIDGE_PORT port) {
    FakeBridge::instance().onPortCall("I2C_Reset", port);
}
void SPI_Reset(QVTBRIDGE_PORT port) {
    FakeBridge::instance().onPortCall("SPI_Reset", port);
}
void I2C_Close(QVTBRIDGE_PORT port) {
    FakeBridge::instance().onPortCall("I2C_Close", port);
}
void SPI_Close(QVTBRIDGE_PORT port) {
    FakeBridge::instance().onPortCall("SPI_Close", port);
}
int32_t GPIO_ReadPort(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t* value) {
    return FakeBridge::instance().onGpioRead(dev, port, value);
}
// A direction call has no pin, so 0 is logged for it; the pin calls below log a mask of 0 in the
// same way.
int32_t GPIO_SetPortOutDir(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t mask) {
    return FakeBridge::instance().onGpioCall("GPIO_SetPortOutDir", dev, port, 0, mask);
}
int32_t GPIO_SetPortInDir(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t mask) {
    return FakeBridge::instance().onGpioCall("GPIO_SetPortInDir", dev, port, 0, mask);
}
int32_t GPIO_SetPin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin) {
    return FakeBridge::instance().onGpioCall("GPIO_SetPin", dev, port, pin, 0);
}
int32_t GPIO_ClearPin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin) {
    return FakeBridge::instance().onGpioCall("GPIO_ClearPin", dev, port, pin, 0);
}
int32_t GPIO_TogglePin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin) {
    return FakeBridge::instance().onGpioCall("GPIO_TogglePin", dev, port, pin, 0);
}

}  // extern "C"
