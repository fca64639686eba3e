/*
 * Streams an IR pattern file to the sensor hub in fixed 128-byte requests and prints the message
 * the hub has learned. loadAndSend replaces the stored pattern and sends its first chunk; each
 * sendIrChunk call then continues at sentCount_ until that reaches patternSize_. Both build the
 * chunk under busLock and release the lock before transmit runs the exchange. The learn commands
 * are single exchanges that leave the pattern alone.
 */
#include "ir_blaster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "hostemu_files.h"
#include "le_bytes.h"

namespace {

constexpr size_t IR_ID_MAX = 9;
constexpr size_t IR_PATTERN_MAX = 0xFFFF;  // size and sent count are 16-bit
// 56 values of two bytes, starting at byte 12, end at byte 123 and so fit the 128-byte reply.
constexpr size_t IR_LEARN_VALUES_MAX = 56;
constexpr size_t IR_VALUES_OFS = 12;

bool isDecimalId(const std::string& id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A long result is cut at HOST_FILE_NAME_MAX, suffix included. The ID is not checked here:
// loadAndSend builds the name first so that its messages can quote it.
std::string IrBlaster::patternFileName(const std::string& id) {
    std::string name = std::string(IR_PATTERN_PREFIX) + id + ".bin";
    if (name.size() > HOST_FILE_NAME_MAX) {
        name.resize(HOST_FILE_NAME_MAX);
    }
    return name;
}

// Returns 0 on every path; the result of the first chunk's exchange is dropped.
int IrBlaster::loadAndSend() {
    env_.in.getChar();  // the newline after the key
    env_.out.print("Input IR pattern ID (decimal number): ");
    const auto line = env_.in.readLine(IR_ID_MAX);
    if (!line) {
        return 0;
    }
    const std::string name = patternFileName(line->text);
    env_.out.print("\n\r\t\tfile name ='%s'\n\r", name.c_str());
    // Only digits reach the file name, so a typed ID can never leave the pattern folder.
    if (line->tooLong || !isDecimalId(line->text)) {
        env_.out.error("hostemu: the pattern ID must be 1 to %zu decimal digits\n", IR_ID_MAX);
        env_.out.print("Unable to open file %s \n\r", name.c_str());
        return 0;
    }
    auto file = openInputFile(env_, name);
    if (!file) {
        return 0;
    }
    if (file->length > IR_PATTERN_MAX) {
        env_.out.error("hostemu: IR pattern of %llu bytes exceeds %zu\n",
                       static_cast<unsigned long long>(file->length), IR_PATTERN_MAX);
        env_.out.print("Unable to open file %s \n\r", name.c_str());
        return 0;
    }
    std::vector<uint8_t> data(static_cast<size_t>(file->length));
    const size_t got = readBytes(file->file.get(), data.data(), data.size());
    env_.out.print("readSize=%d\n\r", static_cast<int>(got));
    file->file.reset();

    std::optional<IrMessage> first;
    {
        // Data, size and sent count change under one lock, so the capture thread cannot pair the
        // new pattern with the old offset. Whatever was left of the previous pattern is dropped.
        std::lock_guard lock(env_.transport.context().busLock);
        pattern_ = std::move(data);
        patternSize_ = static_cast<uint16_t>(pattern_.size());
        sentCount_ = 0;
        first = takeNextChunk();
    }
    transmit(first);
    return 0;
}

int IrBlaster::sendIrChunk() {
    std::optional<IrMessage> msg;
    {
        std::lock_guard lock(env_.transport.context().busLock);
        msg = takeNextChunk();
    }
    return transmit(msg);
}

// A 300-byte pattern goes out as 120, 120 and 60 bytes at offsets 0, 120 and 240; the next call
// finds nothing remaining and returns empty.
std::optional<IrBlaster::IrMessage> IrBlaster::takeNextChunk() {
    const int remaining = static_cast<int>(patternSize_) - static_cast<int>(sentCount_);
    if (remaining <= 0) {
        env_.out.print("IR TX: no data to send.\n");
        return std::nullopt;
    }
    const uint16_t chunk = static_cast<uint16_t>(std::min<int>(remaining, IR_CHUNK_MAX));
    // Zeroed first because transmit sends all 128 bytes, even when the last chunk fills only part
    // of them.
    IrMessage msg{};
    msg[0] = QVTSH_IR_BLASTER_TX;
    store16le(&msg[4], sentCount_);
    store16le(&msg[6], chunk);
    std::memcpy(&msg[IR_MSG_HDR_SZ], pattern_.data() + sentCount_, chunk);
    env_.out.print("Sending 'QVTSH_IR_BLASTER_TX', cmd=%d, offset= %d, size=%d, TxSize = %d\r\n",
                   QVTSH_IR_BLASTER_TX, sentCount_, chunk, chunk + static_cast<int>(IR_MSG_HDR_SZ));
    // A chunk counts as sent even when its exchange fails: the hub asks for the next one.
    sentCount_ = static_cast<uint16_t>(sentCount_ + chunk);
    return msg;
}

int32_t IrBlaster::transmit(const std::optional<IrMessage>& msg) {
    if (!msg) {
        return 0;
    }
    const int32_t res = env_.transport.shExchange(msg->data(), msg->size(), nullptr, 0, 1);
    env_.out.print("IR Tx sent!\r\n");
    return res;
}

int IrBlaster::learnStart() {
    const uint8_t cmd = QVTSH_IR_LEARN_START;
    return env_.transport.shExchange(&cmd, 1, nullptr, 0, 1);
}

int IrBlaster::learnRead() {
    const uint8_t cmd = QVTSH_IR_LEARN_READ;
    std::array<uint8_t, IR_MSG_SZ> reply{};
    // The reply starts zeroed, and results other than a missing board still go on to the printout.
    const int32_t res = env_.transport.shExchange(&cmd, 1, reply.data(), reply.size(), 1);
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    env_.out.print("IR learn data: cmd=%d, offset=%d, size=%d\n\r", reply[0], load16le(&reply[4]),
                   load16le(&reply[6]));
    const uint16_t count = load16le(&reply[10]);
    env_.out.print("IRmsg.freq = %d, IRmsg.count = %d\n\r", load16le(&reply[8]), count);
    // The count comes from the hub, so it is clamped before it is used as an index: the last value
    // read starts at 12 + 2 * 55 = 122.
    const size_t shown = std::min<size_t>(count, IR_LEARN_VALUES_MAX);
    for (size_t i = 0; i < shown; ++i) {
        if (i % 8 == 0) {
            env_.out.print("data = ");
        }
        const int value = load16le(&reply[IR_VALUES_OFS + 2 * i]);
        // Eight values to a line; ten values give one full line and a second line with two.
        env_.out.print(i % 8 == 7 ? "%05d\n\r" : "%05d ", value);
    }
    env_.out.print("\n\r");
    return res;
}
