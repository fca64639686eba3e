// Frames and payload encoding of the board's socket protocol.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "vboard/wire.h"

namespace {

using vboard::wire::DecodeError;
using vboard::wire::Reader;
using vboard::wire::Writer;

// Checks the byte layout that Writer and Reader share, then sends frames through a local socket
// pair to see how recvFrame treats good, malformed and cut-off input. Decoding errors surface as
// DecodeError, whereas a stream that cannot continue makes recvFrame return false.
TEST(Wire, FieldsRoundTripLittleEndian) {
    Writer w;
    w.u8(0x12).u16(0x3456).u32(0x789ABCDE).u64(0x0102030405060708ull).str("ab");
    // Low byte first: 0x3456 becomes 56 34. The string carries a four-byte length, here 2, and no
    // terminator.
    const std::vector<uint8_t> expect = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78,
                                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                                         0x01, 2,    0,    0,    0,    'a',  'b'};
    EXPECT_EQ(w.data(), expect);
    Reader r(w.data());
    EXPECT_EQ(r.u8(), 0x12);
    EXPECT_EQ(r.u16(), 0x3456);
    EXPECT_EQ(r.u32(), 0x789ABCDEu);
    EXPECT_EQ(r.u64(), 0x0102030405060708ull);
    EXPECT_EQ(r.str(), "ab");
    EXPECT_NO_THROW(r.end());
}

TEST(Wire, ShortPayloadsAndOverlongByteCountsAreRejected) {
    // The first two cases are too short even for the four-byte count.
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {1, 2, 3},
        {5, 0, 0, 0, 1, 2},           // 5 bytes announced, 2 present
        {0xFF, 0xFF, 0xFF, 0xFF, 0},  // length that would wrap a position
    };
    for (const auto& c : cases) {
        Reader r(c);
        EXPECT_THROW(r.bytes(), DecodeError);
    }
    const std::vector<uint8_t> two = {1, 2};
    Reader trailing(two);
    trailing.u8();
    // One of the two bytes is still unread, and end() accepts only a fully consumed payload.
    EXPECT_THROW(trailing.end(), DecodeError);
}

TEST(Wire, FramesPassASocketAndBadLengthsEndTheStream) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(vboard::wire::sendFrame(sv[0], 0x20, {1, 2, 3}));
    uint8_t code = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(vboard::wire::recvFrame(sv[1], code, payload));
    EXPECT_EQ(code, 0x20);
    EXPECT_EQ(payload, (std::vector<uint8_t>{1, 2, 3}));
    struct Case {
        std::vector<uint8_t> raw;
    } bad[] = {{{0, 0, 0, 0}}, {{0x01, 0x00, 0x20, 0x00}}};  // empty, beyond 1 MB
    // The second length is 0x00200001, or 2097153 bytes. Only the four length bytes are sent while
    // the peer stays open, so recvFrame has to refuse on the length alone; waiting for a body
    // would hang the test.
    for (const auto& c : bad) {
        ASSERT_EQ(write(sv[0], c.raw.data(), c.raw.size()), static_cast<ssize_t>(c.raw.size()));
        EXPECT_FALSE(vboard::wire::recvFrame(sv[1], code, payload));
    }
    close(sv[0]);
    EXPECT_FALSE(vboard::wire::recvFrame(sv[1], code, payload)) << "peer closed";
    close(sv[1]);
}

TEST(Wire, BufferGrowsWithTheBytesThatArriveNotTheAnnouncedLength) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A frame of the largest length, then one byte of it, then the peer leaves.
    const std::vector<uint8_t> raw = {0x00, 0x00, 0x10, 0x00, 0x37, 0xAA};
    ASSERT_EQ(write(sv[0], raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    // Bytes already sent stay readable after the close. The receiver gets them and then meets the
    // end of the stream instead of blocking for the rest of 1048576 bytes.
    close(sv[0]);
    uint8_t code = 0;
    std::vector<uint8_t> payload;
    EXPECT_FALSE(vboard::wire::recvFrame(sv[1], code, payload));
    // Capacity is checked, not size, because it reveals memory reserved in advance.
    EXPECT_LT(payload.capacity(), 4096u) << "not the announced megabyte";
    close(sv[1]);
}

}  // namespace
