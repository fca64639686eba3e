// Test rig of the host-emulator tests: captured console output, a simulated clock, scripted
// console input (fixed or fed while the program runs), and helpers that build boot-loader and
// sensor-hub replies and render the bridge call log as a compact trace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "bridge_context.h"
#include "console_input.h"
#include "console_output.h"
#include "fake_bridge.h"
#include "fw_commands.h"
#include "fw_session.h"
#include "host_clock.h"
#include "host_env.h"
#include "transport.h"

namespace hostemu_test {

using fake::Bytes;

class CapturedOutput final : public ConsoleOutput {
  public:
    std::string text() const {
        std::lock_guard lock(m_);
        return out_;
    }
    std::string errors() const {
        std::lock_guard lock(m_);
        return err_;
    }
    void clear() {
        std::lock_guard lock(m_);
        out_.clear();
        err_.clear();
    }

  protected:
    void writeOut(std::string_view t) override {
        std::lock_guard lock(m_);
        out_ += t;
    }
    void writeErr(std::string_view t) override {
        std::lock_guard lock(m_);
        err_ += t;
    }

  private:
    mutable std::mutex m_;
    std::string out_;
    std::string err_;
};

// Simulated time: every reading of the clock advances it by msPerReading, sleeps by their
// length, unless the clock is frozen (for waits that another thread ends: the wait's time-out
// must not run out in simulated time before that thread had a chance). Nothing waits in
// wall-clock time.
class FakeClock final : public HostClock {
  public:
    int64_t nowSeconds() override {
        ++readings;
        return (frozen ? ms.load() : (ms += msPerReading)) / 1000;
    }
    void sleepMs(unsigned n) override {
        if (!frozen) {
            ms += n;
        }
        ++sleeps;
    }
    std::atomic<bool> frozen{false};
    std::atomic<int64_t> ms{0};
    std::atomic<int64_t> msPerReading{1};
    std::atomic<int64_t> readings{0};
    std::atomic<int64_t> sleeps{0};
};

// Console input that the test feeds while the program runs; reads block until input comes or
// the feed is closed.
class FeedBuf final : public std::streambuf {
  public:
    void push(const std::string& s) {
        {
            std::lock_guard lock(m_);
            pending_ += s;
        }
        cv_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }

  protected:
    int_type underflow() override {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !pending_.empty() || closed_; });
        if (pending_.empty()) {
            return traits_type::eof();
        }
        current_ = pending_[0];
        pending_.erase(0, 1);
        setg(&current_, &current_, &current_ + 1);
        return traits_type::to_int_type(current_);
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string pending_;
    bool closed_ = false;
    char current_ = 0;
};

// Bridge state, transport and console around the fake bridge, with the port of `bus` open.
struct Rig {
    explicit Rig(int bus, const std::string& input = "") : input(input) {
        fake::FakeBridge& f = fake::FakeBridge::instance();
        ctx.device = f.device();
        ctx.busSelect = bus;
        if (bus == BUS_I2C) {
            ctx.i2cPort = f.i2cPort();
        } else if (bus == BUS_SPI) {
            ctx.spiPort = f.spiPort();
        }
    }

    BridgeContext ctx;
    CapturedOutput out;
    FakeClock clock;
    std::istringstream input;
    ConsoleInput in{input};
    Transport transport{ctx, out, clock};
    HostEnv env{transport, in, out, clock};
    FwSession fw;
};

// Runs a firmware-menu handler as the menu would: its key (after any newlines) is read first.
inline int runFwKey(Rig& rig, FwHandler handler) {
    while (rig.in.getChar() == '\n') {
    }
    return handler(rig.env, rig.fw);
}

// Boot-loader replies.
Bytes statusReply(uint8_t cmd, uint32_t status);
// Data response: header with length = data + 8, the data, the CRC of header and data.
Bytes dataReply(uint8_t cmd, const Bytes& data, bool corruptCrc = false);
// A request with its CRC-32 appended over every byte before it.
Bytes withCrc(Bytes b);
Bytes le16(uint32_t v);
Bytes le32(uint32_t v);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes pattern(size_t n, uint8_t seed);  // deterministic non-trivial content

// Compact rendering of the bridge call log, e.g. "R:H*3 CLR0.15 SPI8[A5 04 ...] I2C:w1r2o1@18".
std::string trace(const std::vector<fake::Call>& calls, bool withData = false);
std::string hex(const Bytes& b);

// Joins the fake's problems into one message; empty when the script was played exactly.
std::string problemReport();

// A temporary directory, removed with its content at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    std::string str(const std::string& name) const { return path(name).string(); }
    void write(const std::string& name, const Bytes& content) const;
    Bytes read(const std::string& name) const;

  private:
    std::filesystem::path dir_;
};

}  // namespace hostemu_test
