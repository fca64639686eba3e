/*
 * Builds boot loader requests and the responses expected for them, makes flash images for slot 1
 * at 0x2000, and runs them on a board process through `HostBoard`. The free functions return byte
 * vectors, so a test can combine them: an image goes into the constructor, a request into
 * `exchange`, and the answer is compared with a `resp` vector. `HostBoard` reaches the board over
 * two paths, the bridge port for bus traffic and `ctl_` for flash, resets, counters and virtual
 * time. Time-outs are counted in virtual cycles, which the wait loops advance with `ctl_->run`, so
 * a wait does not depend on the speed of the test machine. A start cycle must be taken before a
 * reset, because the LED checks look only at pin records from that cycle on.
 */
#include "board_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "sl_protocol.h"
#include "sl_xxtea.h"
#include "vboard/board_process.h"

namespace boardtest {

namespace {

constexpr uint32_t kSpiHz = 2'000'000;
constexpr uint32_t kI2cHz = 400'000;
constexpr uint16_t kI2cAddr = 0x18;
constexpr uint32_t kIrqBit = 1u << 2;       // bridge port 1 pin 2
constexpr uint64_t kPollStep = 3'000;       // virtual cycles between two looks at the IRQ line
constexpr uint64_t kResetWait = 3'000'000;  // until the LED shows the boot loader serving

// Low byte first; `at + 1` must lie inside `v`, since the indexing is unchecked.
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// Layout: command, CRC flag, 16-bit number, data, 4-byte CRC field. 512 data bytes therefore give
// a 520-byte record. With `skipCrc` the flag is 1 and the CRC field keeps its zeros.
std::vector<uint8_t> blockRecord(uint8_t cmd, uint8_t crcCheck, uint16_t nr,
                                 const std::vector<uint8_t>& data, bool skipCrc) {
    std::vector<uint8_t> r(8 + data.size(), 0);
    r[0] = cmd;
    r[1] = skipCrc ? 1 : crcCheck;
    put16(r, 2, nr);
    std::copy(data.begin(), data.end(), r.begin() + 4);
    if (!skipCrc) {
        // Sealing comes last because the CRC also covers the command, flag and number bytes set
        // above.
        req::sealCrc(r);
    }
    return r;
}

// `b1` is 0 for the commands here except the sub-block read, which puts its sub-block number
// there.
std::vector<uint8_t> fourByte(uint8_t cmd, uint8_t b1, uint16_t nr) {
    std::vector<uint8_t> r(4, 0);
    r[0] = cmd;
    r[1] = b1;
    put16(r, 2, nr);
    return r;
}

}  // namespace

namespace req {
std::vector<uint8_t> code(uint8_t cmd) {
    return {cmd};
}
// Eight bytes in total: the code, six pin bytes (missing ones become 0, extra ones are cut) and an
// XOR checksum. With `checksumError` 0 the XOR over all eight bytes is 0; any other value shows up
// as exactly that XOR, which makes a bad request on purpose.
std::vector<uint8_t> probe(const std::vector<uint8_t>& pins, uint8_t checksumError) {
    std::vector<uint8_t> r = {0xA5};
    r.insert(r.end(), pins.begin(), pins.end());
    r.resize(7, 0);
    uint8_t x = 0;
    for (uint8_t b : r) {
        x ^= b;
    }
    r.push_back(static_cast<uint8_t>(x ^ checksumError));
    return r;
}
std::vector<uint8_t> writeBlock(uint16_t block, const std::vector<uint8_t>& data, bool skipCrc) {
    std::vector<uint8_t> d = data;
    // Brings the data to exactly 512 bytes either way: short data is filled with the erased value
    // 0xFF, longer data is cut.
    d.resize(512, 0xFF);
    return blockRecord(0xA6, 0, block, d, skipCrc);
}
std::vector<uint8_t> readBlock(uint16_t block) {
    return fourByte(0xA7, 0, block);
}
std::vector<uint8_t> sectorErase(uint16_t sector) {
    return fourByte(0xA8, 0, sector);
}
std::vector<uint8_t> pageErase(uint16_t page) {
    return fourByte(0xA9, 0, page);
}
std::vector<uint8_t> pageWrite(uint16_t page, const std::vector<uint8_t>& data, bool skipCrc) {
    std::vector<uint8_t> d = data;
    // Same fitting to a 64-byte page, so the request is 72 bytes long.
    d.resize(64, 0xFF);
    return blockRecord(0xAA, 0, page, d, skipCrc);
}
std::vector<uint8_t> pageRead(uint16_t page) {
    return fourByte(0xAB, 0, page);
}
// Unlike the block and page writes, the data is sent at the size given; the caller must pass a
// full sub-block if it wants one.
std::vector<uint8_t> writeSubBlock(uint16_t block, const std::vector<uint8_t>& data, bool skipCrc) {
    return blockRecord(0xAC, 0, block, data, skipCrc);
}
std::vector<uint8_t> readSubBlock(uint16_t block, uint8_t subBlockNr) {
    return fourByte(0xAD, subBlockNr, block);
}
// `r` must already include the four CRC bytes and so hold at least four, because the unsigned
// `size() - 4` wraps below that.
void sealCrc(std::vector<uint8_t>& r) {
    putLe32(r, r.size() - 4, crc32(r.data(), r.size() - 4));
}
}  // namespace req

namespace resp {
std::vector<uint8_t> header(uint8_t cmd, uint16_t length) {
    return {0x55, cmd, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}
// The length field is 4 and counts just the status word, while the record is 8 bytes long. Status
// responses carry no CRC.
std::vector<uint8_t> status(uint8_t cmd, uint32_t status) {
    std::vector<uint8_t> r = header(cmd, 4);
    r.resize(8);
    putLe32(r, 4, status);
    return r;
}
std::vector<uint8_t> data(uint8_t cmd, const std::vector<uint8_t>& data) {
    // Here the length equals the whole record, header and CRC included: 64 data bytes give 4 + 64
    // + 4 = 72, and the field says 72.
    std::vector<uint8_t> r = header(cmd, static_cast<uint16_t>(data.size() + 8));
    r.insert(r.end(), data.begin(), data.end());
    r.resize(r.size() + 4);
    req::sealCrc(r);
    return r;
}
}  // namespace resp

const char* busName(Bus bus) {
    return bus == Bus::Spi ? "SPI" : "I2C";
}

std::vector<std::string> boardArgs(Bus bus, std::vector<std::string> extra) {
    std::vector<std::string> a = qvt_board::fastFlashArgs(bus == Bus::I2c);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Padding happens before stamping, so the stamped file already has its final size. An `app` longer
// than `padTo` is left at its own length.
std::vector<uint8_t> stampedImage(const std::vector<uint8_t>& app, size_t padTo) {
    std::vector<uint8_t> padded = app;
    if (padded.size() < padTo) {
        padded.resize(padTo, 0xFF);
    }
    const qvt_board::TempDir dir;
    writeFile(dir.file("app.bin"), padded);
    qvt_board::stamp(dir.file("app.bin"), dir.file("app_stamped.bin"));
    return readFile(dir.file("app_stamped.bin"));
}

// Patches the header fields in the raw binary and stamps afterwards, so that the stamp is made
// over the changed bytes. A `version` of 0 keeps the word found in the file.
std::vector<uint8_t> appImage(const std::string& name, size_t padTo, uint8_t imgType,
                              uint32_t version) {
    std::vector<uint8_t> app = readFile(firmwarePath(name + ".bin"));
    if (version != 0) {
        putLe32(app, 0x114, version);
    }
    app.at(0x104) = imgType;
    // The checksum byte at 0x10B is the XOR of 0x104 to 0x10A. It must be computed after the type
    // is set, as the type is its first input; `startsAtReset` checks the same range.
    uint8_t x = 0;
    for (size_t i = 0x104; i < 0x10B; ++i) {
        x ^= app[i];
    }
    app.at(0x10B) = x;
    return stampedImage(app, padTo);
}

// Returns the computed word on a mismatch. `flash` must be the full 0x8000 bytes. An erased slot
// reads 0xFFFFFFFF for both length and stored CRC, so it returns 0 here; `startsAtReset` rejects
// such a slot earlier by its missing header marker.
uint32_t slotCheckWord(const std::vector<uint8_t>& flash) {
    constexpr uint32_t base = 0x2000;
    const uint32_t len = le32(flash, base + 0x10C);
    const uint32_t stored = le32(flash, base + 0x110);
    uint32_t crc = len;
    // Slot 1 has 0x6000 bytes. A length outside 1 to 0x6000 is not used for reading, which keeps
    // the loop inside the flash; the length itself is then compared with the stored word.
    if (len != 0 && len <= 0x8000 - base) {
        // Whole words, the crc_value word left out.
        std::vector<uint8_t> covered;
        // A length that is not a multiple of 4 is rounded up: 10 covers offsets 0, 4 and 8, which
        // is 12 bytes. The word at 0x110 holds the CRC and so cannot be part of its own input.
        for (uint32_t off = 0; off < len; off += 4) {
            if (off != 0x110) {
                covered.insert(covered.end(), flash.begin() + base + off,
                               flash.begin() + base + off + 4);
            }
        }
        crc = crc32(covered);
    }
    return crc == stored ? 0 : crc;
}

// Header tests come first (marker, checksum, interface, IRQ pin), then the image type decides:
// type 1 does not start, type 3 starts without a CRC check, and other types need a matching CRC.
bool startsAtReset(const std::vector<uint8_t>& flash) {
    constexpr uint32_t hdr = 0x2100;
    if (le32(flash, hdr) != 0xFEEDA5A5u) {
        return false;
    }
    uint8_t x = 0;
    for (uint32_t i = 4; i < 11; ++i) {
        x ^= flash[hdr + i];
    }
    const uint8_t ifSel = flash[hdr + 5];
    const uint8_t irq = flash[hdr + 6];
    // The upper three bits are the port, the lower five the pin. Port 0 is accepted with any pin,
    // port 1 up to pin 17: 0x31 (port 1, pin 17) passes, 0x32 does not.
    const bool irqOk = (irq >> 5) == 0 || ((irq >> 5) == 1 && (irq & 0x1F) <= 17);
    if (x != flash[hdr + 11] || ifSel > 5 || !irqOk) {
        return false;
    }
    const uint8_t type = flash[hdr + 4];
    if (type == 1) {
        return false;
    }
    return type == 3 || slotCheckWord(flash) == 0;
}

std::vector<uint8_t> bootLoaderImage(Bus bus) {
    return readFile(firmwarePath(bus == Bus::Spi ? "sbl.bin" : "sbl_i2c.bin"));
}

// `app` may be at most 0x6000 bytes, because the copy does not check the end of the 32 KB vector.
// It is copied second and overwrites whatever the boot loader image put at 0x2000 and above.
std::vector<uint8_t> flashWith(Bus bus, const std::vector<uint8_t>& app) {
    std::vector<uint8_t> f(0x8000, 0xFF);
    const auto sbl = bootLoaderImage(bus);
    std::copy(sbl.begin(), sbl.end(), f.begin());
    std::copy(app.begin(), app.end(), f.begin() + 0x2000);
    return f;
}

std::vector<uint8_t> generateKeyFile() {
    const qvt_board::TempDir dir;
    std::string err;
    // Key generation ends the run with the status of an option that ended it (-1).
    vboard::runToExit(sblimagePath(), {"-g", dir.file("key.bin")}, err);
    auto key = readFile(dir.file("key.bin"));
    // As the exit status does not tell success from failure here, the size of the key file does.
    if (key.size() != 512) {
        throw std::runtime_error("sblimage -g wrote no key file: " + err);
    }
    return key;
}

std::vector<uint8_t> encryptedImage(const std::vector<uint8_t>& app,
                                    const std::vector<uint8_t>& keyFile) {
    const qvt_board::TempDir dir;
    writeFile(dir.file("key.bin"), keyFile);
    writeFile(dir.file("app.bin"), app);
    std::string err;
    const int st = vboard::runToExit(
        sblimagePath(), {"-e" + dir.file("key.bin"), dir.file("app.bin"), dir.file("enc.bin")},
        err);
    if (st != 0) {
        throw std::runtime_error("sblimage -e failed: " + err);
    }
    return readFile(dir.file("enc.bin"));
}

std::vector<uint8_t> factoryFlash(const std::vector<uint8_t>& keyFile,
                                  const std::vector<uint8_t>& app) {
    // The boot loader part (0x0000-0x1FFF: the variant, the share block and the installed-key
    // record) is what `sblimage -f` writes. -f needs an application to stamp; the example image
    // stands in for it, because slot 1 then gets `app` exactly as given: the tests place erased
    // flash, plain data and deliberately broken images there, which sblimage would re-stamp.
    const qvt_board::TempDir dir;
    writeFile(dir.file("app.bin"), readFile(firmwarePath("sblapp_spi_var.bin")));
    std::vector<std::string> args = {"-f"};
    // Without a key the key argument is left out altogether, so the application path follows -f
    // directly.
    if (!keyFile.empty()) {
        writeFile(dir.file("key.bin"), keyFile);
        args.push_back(dir.file("key.bin"));
    }
    args.push_back(dir.file("app.bin"));
    args.push_back(dir.file("factory.bin"));
    std::string err;
    const int st = vboard::runToExit(sblimagePath(), args, err);
    const auto factory = readFile(dir.file("factory.bin"));
    // The size check also protects the `copy_n` below, which reads 0x2000 bytes regardless of the
    // file's length.
    if (st != 0 || factory.size() < 0x2000) {
        throw std::runtime_error("sblimage -f failed (status " + std::to_string(st) + "): " + err);
    }
    std::vector<uint8_t> f(0x8000, 0xFF);
    std::copy_n(factory.begin(), 0x2000, f.begin());
    std::copy(app.begin(), app.end(), f.begin() + 0x2000);
    return f;
}

// Reads the share from the start of the key file as little-endian words, then derives the key from
// it; the file must be at least `4 * SL_KEY_SHARE_WORDS` bytes long.
std::vector<uint32_t> keyWords(const std::vector<uint8_t>& keyFile) {
    uint32_t share[SL_KEY_SHARE_WORDS];
    for (uint32_t w = 0; w < SL_KEY_SHARE_WORDS; ++w) {
        share[w] = le32(keyFile, 4 * w);
    }
    std::vector<uint32_t> key(SL_XXTEA_KEY_WORDS);
    xxteaDeriveKey(share, key.data());
    return key;
}

std::vector<uint8_t> decryptedBlock(const std::vector<uint8_t>& block,
                                    const std::vector<uint8_t>& keyFile) {
    std::vector<uint32_t> w(128);
    for (size_t i = 0; i < w.size(); ++i) {
        w[i] = le32(block, 4 * i);
    }
    // XXTEA mixes all words of a block with each other, so the full 128 words (512 bytes) must be
    // decrypted in one call. The temporary key vector lives until this statement ends, which keeps
    // its `data()` pointer valid for the call.
    xxteaDecryptBlock(w.data(), 128, keyWords(keyFile).data());
    std::vector<uint8_t> out(512);
    for (size_t i = 0; i < w.size(); ++i) {
        putLe32(out, 4 * i, w[i]);
    }
    return out;
}

// For example 47 is 0x2F: 47 >> 5 is 1 and 47 & 0x1F is 15, giving "P1_15".
std::string pinName(uint8_t portPin) {
    return "P" + std::to_string(portPin >> 5) + "_" + std::to_string(portPin & 0x1F);
}

// The order within the argument is SCK, MOSI, MISO, SSEL. It differs from the byte order in
// `spiProbe`, and as the fields share one type, a swap would compile unnoticed.
std::vector<std::string> spiWiring(const SpiPins& p) {
    return {"--spi",
            pinName(p.sck) + "," + pinName(p.mosi) + "," + pinName(p.miso) + "," + pinName(p.ssel),
            "--irq", pinName(p.irq)};
}

std::vector<uint8_t> spiProbe(uint8_t ifSel, const SpiPins& p) {
    return req::probe({ifSel, p.irq, p.miso, p.mosi, p.ssel, p.sck});
}

bool detectSpiAndProbe(HostBoard& board, uint8_t ifSel, const SpiPins& p, int* probesSent) {
    // Detection counts 8 clock edges, then 8 rising edges on MOSI (0x55 has a rising edge in
    // every frame), then 2 ends of a selection. At 2 MHz the handler catches only some of the
    // edges of a frame; two selections of 32 frames leave a wide margin in the first.
    const std::vector<uint8_t> dummy(kSpiDetectionFrames, 0x55);
    for (int i = 0; i < kSpiDetectionSelections; ++i) {
        if (!board.write(dummy)) {
            return false;
        }
    }
    board.ctl().run(30'000);
    // A selection after detection counts as a request; the one behind it as the read of its
    // (absent) answer. So a PROBE may be passed over once: it is repeated until answered.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto r = board.exchange(spiProbe(ifSel, p), 4, 600'000);
        // Updated before the answer is looked at, so it reads 4 after four silent attempts. It
        // stays untouched if a dummy write fails.
        if (probesSent != nullptr) {
            *probesSent = attempt + 1;
        }
        // The first answer ends the loop, right or wrong; only silence or a failed write leads to
        // another attempt.
        if (r) {
            return *r == resp::header(0xA5, 0);
        }
    }
    return false;
}

std::unique_ptr<HostBoard> variantBoard(Bus bus, const std::vector<uint8_t>& flash,
                                        std::vector<std::string> extraArgs) {
    return std::make_unique<HostBoard>(bus, flash, std::move(extraArgs), "sblvariant.bin");
}

HostBoard::HostBoard(Bus bus, const std::vector<uint8_t>& flash, std::vector<std::string> extra,
                     const std::string& bootImage)
    : bus_(bus) {
    auto args = boardArgs(bus, std::move(extra));
    const std::string image =
        !bootImage.empty() ? bootImage : (bus == Bus::Spi ? "sbl.bin" : "sbl_i2c.bin");
    args.insert(args.begin(), {"--flash", firmwarePath(image)});
    process_ = std::make_unique<vboard::BoardProcess>(vboardPath(), args);
    ctl_ = std::make_unique<vboard::BoardClient>(process_->socketPath());
    std::vector<uint8_t> f = flash;
    // Missing bytes become erased flash and anything beyond 32 KB is cut, so the write below
    // replaces the complete content the process started with.
    f.resize(0x8000, 0xFF);
    ctl_->flashWrite(0, f);
    // The environment is shared by the whole test process, so a second board built while this one
    // lives replaces the path, and either destructor removes the variable.
    setenv("QVTBRIDGE_SOCKET", process_->socketPath().c_str(), 1);
    dev_ = QVTBRIDGE_Open(0);
    if (dev_ == nullptr) {
        throw std::runtime_error("bridge device not found on the board");
    }
    GPIO_SetPortInDir(dev_, 1, kIrqBit);
    openPort(bus == Bus::Spi ? kSpiHz : kI2cHz);
    // Start from the new flash content, as a host does after a power-up: first let the
    // firmware come up (the boot loader serving, or an application started).
    const uint64_t since = now();
    ctl_->powerOnReset();
    // The result is ignored on purpose: false means that the LED stayed off, which is normal when
    // the flash starts an application.
    waitServing(since);
}

// Counters are read first, while the board is still connected, and the port is closed before the
// device it belongs to. `ctl_` and then `process_` are destroyed after this body, in reverse order
// of declaration.
HostBoard::~HostBoard() {
    checkVerdict();
    closePort();
    if (dev_ != nullptr) {
        QVTBRIDGE_Close(dev_);
    }
    unsetenv("QVTBRIDGE_SOCKET");
}

// Overwrites `port_`, so an open port must be closed first, as `setBusRate` does.
void HostBoard::openPort(uint32_t hz) {
    if (bus_ == Bus::Spi) {
        BridgeSpiConfig cfg{hz, 0x00031E07};
        port_ = SPI_Open(dev_, &cfg, 0);
    } else {
        BridgeI2cConfig cfg{hz, 0};
        port_ = I2C_Open(dev_, &cfg, 0);
    }
    if (port_ == nullptr) {
        throw std::runtime_error("cannot open the bridge's bus port");
    }
}

void HostBoard::closePort() {
    if (port_ != nullptr) {
        if (bus_ == Bus::Spi) {
            SPI_Close(port_);
        } else {
            I2C_Close(port_);
        }
        // Cleared so that a second close does nothing. If reopening throws in `setBusRate`, the
        // destructor therefore does not close the old port again.
        port_ = nullptr;
    }
}

void HostBoard::setBusRate(uint32_t hz) {
    closePort();
    openPort(hz);
}

bool HostBoard::tryWrite(const std::vector<uint8_t>& bytes) {
    if (bus_ == Bus::Spi) {
        // SPI receives a byte for each one sent, so a buffer of equal size is needed even though
        // its content is dropped.
        std::vector<uint8_t> rx(bytes.size());
        BridgeSpiXfer x{static_cast<uint16_t>(bytes.size()), 0x0F00, bytes.data(), rx.data()};
        return SPI_Transfer(port_, &x) == static_cast<int32_t>(bytes.size());
    }
    BridgeI2cXfer x{static_cast<uint16_t>(bytes.size()), 0, 1, kI2cAddr, bytes.data(), nullptr};
    return I2C_FastXfer(port_, &x) > 0;
}

// The expectation is non-fatal, so the test runs on after a failure; callers use the result to
// stop early.
bool HostBoard::write(const std::vector<uint8_t>& bytes) {
    const bool ok = tryWrite(bytes);
    EXPECT_TRUE(ok) << busName(bus_) << " write of " << bytes.size() << " bytes";
    return ok;
}

// Both SPI units are summed because the variant can be served on either one.
uint64_t HostBoard::spiUnderruns() {
    const auto c = ctl_->counters();
    return c.at("spi0Underruns") + c.at("spi1Underruns");
}

void HostBoard::checkVerdict() {
    // Every other underrun happened while the host wrote (requests, or a test's own transfers).
    try {
        const auto c = ctl_->counters();
        // With 5 underruns in total and 2 of them during reads, 3 are declared as expected. The 2
        // from reads are not, since there the firmware should have had its response ready.
        verdict_.expectUnderruns(c.at("spi0Underruns") + c.at("spi1Underruns") - readUnderruns_);
        verdict_.check(qvt_test::CounterMap(c.begin(), c.end()), "board process");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "board process: counters unreadable at the end of the test: " << e.what();
    }
}

std::vector<uint8_t> HostBoard::read(size_t n) {
    std::vector<uint8_t> rx(n, 0);
    if (bus_ == Bus::Spi) {
        BridgeSpiXfer x{static_cast<uint16_t>(n), 0x0F00, nullptr, rx.data()};
        // The difference around the transfer assigns underruns to this read; `checkVerdict` relies
        // on it to tell them from those of writes.
        const uint64_t before = spiUnderruns();
        EXPECT_EQ(SPI_Transfer(port_, &x), static_cast<int32_t>(n)) << "SPI read";
        readUnderruns_ += spiUnderruns() - before;
    } else {
        BridgeI2cXfer x{0, static_cast<uint16_t>(n), 1, kI2cAddr, nullptr, rx.data()};
        EXPECT_GT(I2C_FastXfer(port_, &x), 0) << "I2C read";
    }
    return rx;
}

bool HostBoard::irqLow() {
    // Starts with all bits set, so a failed port read that leaves it unchanged counts as a high
    // line, not as an answer.
    uint32_t v = 0xFFFFFFFF;
    EXPECT_EQ(GPIO_ReadPort(dev_, 1, &v), 0);
    return (v & kIrqBit) == 0;
}

bool HostBoard::waitIrq(uint64_t timeoutCycles) {
    const uint64_t end = now() + timeoutCycles;
    for (;;) {
        if (irqLow()) {
            return true;
        }
        // `run` returns the absolute cycle, hence the comparison with `end`. The line may have
        // fallen during the last step, so it is looked at once more before giving up.
        if (ctl_->run(kPollStep) >= end) {
            return irqLow();
        }
    }
}

std::optional<std::vector<uint8_t>> HostBoard::exchange(const std::vector<uint8_t>& request,
                                                        size_t respLen, uint64_t timeoutCycles) {
    // A failed write skips the wait, so an empty result means either a refused transfer or no IRQ.
    if (!write(request) || !waitIrq(timeoutCycles)) {
        return std::nullopt;
    }
    return read(respLen);
}

bool HostBoard::unanswered(const std::vector<uint8_t>& request, uint64_t waitCycles) {
    if (!write(request) || waitIrq(waitCycles)) {
        return false;
    }
    // The boot loader takes the next transfer as the read of the absent response; the
    // WHO_AM_I after it is answered.
    if (!write({0xA0}) || waitIrq(waitCycles)) {
        return false;
    }
    // This last answer shows that the boot loader is still alive, so the earlier silence was a
    // refusal and not a hang.
    const auto r = exchange({0xA0}, 4);
    return r && *r == resp::header(0xA0, 0);
}

std::vector<uint8_t> HostBoard::flash(uint32_t offset, uint32_t length) {
    return ctl_->flashRead(offset, length);
}

void HostBoard::powerOnReset() {
    ctl_->powerOnReset();
}

void HostBoard::holdIrqLow(bool hold) {
    if (hold) {
        // The output level is set before the direction, so the pin never drives high against the
        // firmware. Letting go works the other way round: input first, then the level.
        GPIO_ClearPin(dev_, 1, 2);
        GPIO_SetPortOutDir(dev_, 1, kIrqBit);
    } else {
        GPIO_SetPortInDir(dev_, 1, kIrqBit);
        GPIO_SetPin(dev_, 1, 2);
    }
}

void HostBoard::resetHoldingIrq(bool systemReset) {
    holdIrqLow(true);
    const uint64_t since = now();
    if (systemReset) {
        ctl_->systemReset();
    } else {
        ctl_->powerOnReset();
    }
    // The line stays low until the boot loader serves or the wait runs out, so its reset-time
    // check finds it low; it is released in both cases.
    waitServing(since);
    holdIrqLow(false);
}

bool HostBoard::waitServing(uint64_t since) {
    const uint64_t end = since + kResetWait;
    while (!ledOnSince(since)) {
        if (ctl_->run(kPollStep) >= end) {
            return false;
        }
    }
    ctl_->run(30'000);
    return true;
}

bool HostBoard::resident() {
    // Uses `tryWrite` because a refused transfer is a valid outcome here and must not fail the
    // test.
    if (!tryWrite({0xA0}) || !waitIrq()) {
        return false;
    }
    return read(4) == resp::header(0xA0, 0);
}

// Counts level changes, not full blinks: the default 4 toggles are two on-off periods. The count
// is taken again after the deadline to include changes from the last step.
bool HostBoard::ledBlinks(size_t toggles, uint64_t cycles) {
    const uint64_t since = now();
    const uint64_t end = since + cycles;
    while (ledChangesSince(since) < toggles) {
        if (ctl_->run(300'000) >= end) {
            return ledChangesSince(since) >= toggles;
        }
    }
    return true;
}

bool HostBoard::ledOnSince(uint64_t since) {
    for (const auto& e : ctl_->pinRecord(kLedPin, since)) {
        // The LED is lit by a low level. One low entry is enough, so the result remains true after
        // the LED goes off again.
        if (!e.level) {
            return true;
        }
    }
    return false;
}

size_t HostBoard::ledChangesSince(uint64_t since) {
    return ctl_->pinRecord(kLedPin, since).size();
}

uint64_t HostBoard::now() {
    return ctl_->status().cycle;
}

}  // namespace boardtest
