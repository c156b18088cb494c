// The WebSocket frame reader and writer, the write queue and the endpoint's set, on a
// transport that records what would go on the wire.
#include "webserver/websocket/ws_connection.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Stands in for a socket. The callbacks from Make() capture this, so a recorder must stay at its
// address and outlive the connection that uses it.
struct TRecordingTransport {
    QByteArray Written;
    // The amount the connection is told is still unsent. Tests set it to 1 << 30 to hold packets
    // in the queue, then to 0 and call Flush() to let them out.
    std::int64_t Pending = 0;
    // Only a count: a flush request writes nothing here, so a test that wants bytes in Written has
    // to call Flush() itself.
    int FlushRequests = 0;
    int CloseRequests = 0;

    TWSTransport Make()
    {
        return {[this](const QByteArray& d) { Written += d; }, [this] { return Pending; },
                [this] { ++FlushRequests; }, [this] { ++CloseRequests; }};
    }
};

// Builds a frame as a client would send it. The first byte is given whole, so a test can leave out
// FIN: 0x01 starts a text message, 0x80 is the final continuation.
QByteArray Masked(std::uint8_t iFirstByte, const QByteArray& iPayload)
{
    const std::uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
    TSimpleWSPacket packet{std::uint8_t(iFirstByte & 0x0F), iPayload};
    QByteArray frame = EncodeWSFrame(packet, mask);
    // The encoder sets FIN by itself, so its first byte is replaced to get fragments and malformed
    // control frames.
    frame[0] = char(iFirstByte);
    return frame;
}

// Decodes the server's unmasked frames.
std::vector<TSimpleWSPacket> Frames(QByteArray iWire)
{
    std::vector<TSimpleWSPacket> result;
    while (iWire.size() >= 2) {
        // The low seven bits are either the length itself or a marker, 126 or 127, for a longer
        // field that follows. No mask key is skipped, and the input must end on a frame boundary.
        std::uint64_t length = std::uint8_t(iWire[1]) & 0x7F;
        int at = 2;
        if (length == 126) {
            // Lengths are big-endian: 126 arrives as 00 7E, giving (0 << 8) | 126.
            length = (std::uint64_t(std::uint8_t(iWire[2])) << 8) | std::uint8_t(iWire[3]);
            at = 4;
        } else if (length == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | std::uint8_t(iWire[2 + i]);
            at = 10;
        }
        result.push_back({std::uint8_t(iWire[0] & 0x0F), iWire.mid(at, qsizetype(length))});
        iWire.remove(0, at + qsizetype(length));
    }
    return result;
}

class WebSocketTest : public ::testing::Test {
protected:
    // Declared before fConnection so that it is destroyed after it; the connection's callbacks
    // point into this object.
    TRecordingTransport fWire;
    std::unique_ptr<TSimpleWSConnection> fConnection =
        std::make_unique<TSimpleWSConnection>(fWire.Make(), nullptr, QStringLiteral("127.0.0.1"), 5000);
    std::vector<TSimpleWSPacket> fReceived;
    QStringList fTexts;

    void SetUp() override
    {
        // A text message reaches both handlers, so it is counted in fReceived as well as in
        // fTexts.
        fConnection->OnPacketReceived = [this](TSimpleWSConnection*, const TSimpleWSPacket& p) { fReceived.push_back(p); };
        fConnection->OnTextDataReceived = [this](TSimpleWSConnection*, const QString& t) { fTexts << t; };
    }
    // Takes a copy because the connection's Feed() works on a caller's buffer. Whatever is left in
    // the copy is lost on return, so pass whole frames here; the byte-by-byte test keeps its own
    // buffer instead.
    TSimpleWSConnection::TReadResult Feed(QByteArray iBytes)
    {
        return fConnection->Feed(iBytes);
    }
};

}  // namespace

TEST(WebSocketHandshake, AcceptValueAndRefusals)
{
    EXPECT_EQ(WSAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    // The key is good here, so the refusal comes from version 8 alone, and the answer names the
    // version that is supported.
    auto old = TSimpleWSServer::Handshake("8", "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(old.Status, 426);
    EXPECT_FALSE(old.Accepted);
    ASSERT_EQ(old.Headers.size(), 1);
    EXPECT_EQ(old.Headers[0], std::make_pair(QByteArray("Sec-WebSocket-Version"), QByteArray("13")));
    auto noKey = TSimpleWSServer::Handshake("13", "");
    EXPECT_EQ(noKey.Status, 400);
    EXPECT_EQ(noKey.Body, QByteArray("Sec-WebSocket-Key header missing"));
    auto good = TSimpleWSServer::Handshake("13", "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(good.Status, 101);
    EXPECT_TRUE(good.Accepted);
}

TEST(WebSocketFrames, LengthForms)
{
    // Each length sits at the edge of a form: 125 still fits the second byte, 126 needs two more
    // bytes, and 65536 needs eight, so its frame is 10 + 65536 = 65546 bytes.
    const struct { int Length; int HeaderSize; std::uint8_t Marker; } cases[] = {
        {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const auto& c : cases) {
        const QByteArray frame = EncodeWSFrame({1, QByteArray(c.Length, 'x')});
        EXPECT_EQ(frame.size(), c.HeaderSize + c.Length) << c.Length;
        // FIN (0x80) together with opcode 1 for text.
        EXPECT_EQ(std::uint8_t(frame[0]), 0x81) << c.Length;
        // An exact match also shows that the mask bit is clear, since no key was passed.
        EXPECT_EQ(std::uint8_t(frame[1]), c.Marker) << c.Length;
        auto decoded = Frames(frame);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0].Payload.size(), c.Length);
    }
}

TEST_F(WebSocketTest, FragmentedMaskedTextArrivesOnceEvenInPieces)
{
    const QByteArray wire = Masked(0x01, "Hello, ") + Masked(0x80, "world");
    // Byte by byte: the reader must keep its place inside headers and payloads.
    QByteArray buffer;
    // One buffer is kept across all calls, 13 + 11 = 24 bytes in total, so most calls end inside a
    // header, a key or a payload. Each must report Open, meaning that more input is awaited.
    for (char byte : wire) {
        buffer.append(byte);
        ASSERT_EQ(fConnection->Feed(buffer), TSimpleWSConnection::TReadResult::Open);
    }
    ASSERT_EQ(fTexts, QStringList{QStringLiteral("Hello, world")});
    EXPECT_EQ(fReceived.size(), 1u);
}

TEST_F(WebSocketTest, ProtocolViolations)
{
    const struct { const char* Name; QByteArray Wire; } cases[] = {
        {"text without FIN, then binary", Masked(0x01, "a") + Masked(0x82, "b")},
        {"control frame without FIN", Masked(0x09, "x")},
        {"control payload over 8192 bytes", Masked(0x89, QByteArray(8193, 'p'))},
    };
    for (const auto& c : cases) {
        // A new connection for each case, so that the state left by one violation cannot cause the
        // next.
        TRecordingTransport wire;
        TSimpleWSConnection connection(wire.Make(), nullptr, QString(), 0);
        QByteArray buffer = c.Wire;
        EXPECT_EQ(connection.Feed(buffer), TSimpleWSConnection::TReadResult::Violation) << c.Name;
        EXPECT_FALSE(connection.ViolationText().isEmpty()) << c.Name;
    }
}

TEST_F(WebSocketTest, MessageSizeCapDropsWithoutClosing)
{
    const QByteArray exact(int(TSimpleWSConnection::cMaxPayloadSize), 'e');
    ASSERT_EQ(Feed(Masked(0x82, exact)), TSimpleWSConnection::TReadResult::Open);
    ASSERT_EQ(fReceived.size(), 1u);
    EXPECT_EQ(fReceived[0].Payload.size(), exact.size());
    // One byte more, split over two fragments: dropped, and the connection reads on.
    ASSERT_EQ(Feed(Masked(0x02, QByteArray(600000, 'a')) + Masked(0x80, QByteArray(448577, 'b'))),
              TSimpleWSConnection::TReadResult::Open);
    EXPECT_EQ(fReceived.size(), 1u);
    // The dropped message must leave no state behind, or this new text would be taken for part of
    // it.
    ASSERT_EQ(Feed(Masked(0x81, "after")), TSimpleWSConnection::TReadResult::Open);
    EXPECT_EQ(fTexts, QStringList{QStringLiteral("after")});
    EXPECT_EQ(fWire.CloseRequests, 0);
}

TEST_F(WebSocketTest, PongOvertakesQueuedPackets)
{
    fWire.Pending = 1 << 30;  // the socket is full: nothing goes out yet
    fConnection->SendPacket(TSimpleWSPacket::NewText(QStringLiteral("queued")));
    // 0x89 is a ping. Feed() queues the pong itself, but the full socket holds it back along with
    // the text.
    ASSERT_EQ(Feed(Masked(0x89, "P")), TSimpleWSConnection::TReadResult::Open);
    EXPECT_TRUE(fWire.Written.isEmpty());
    fWire.Pending = 0;
    fConnection->Flush();
    auto frames = Frames(fWire.Written);
    ASSERT_EQ(frames.size(), 2u);
    // Opcode 10 is the pong. It was queued second yet leaves first, and it carries the ping's
    // payload back.
    EXPECT_EQ(frames[0].Opcode, 10);
    EXPECT_EQ(frames[0].Payload, QByteArray("P"));
    EXPECT_EQ(frames[1].Opcode, 1);
    EXPECT_EQ(frames[1].Payload, QByteArray("queued"));
}

TEST_F(WebSocketTest, CloseAnswersEmptyCloseAndDiscardsQueue)
{
    fWire.Pending = 1 << 30;
    fConnection->SendPacket(TSimpleWSPacket::NewText(QStringLiteral("never sent")));
    ASSERT_EQ(Feed(Masked(0x88, "")), TSimpleWSConnection::TReadResult::Closed);
    fWire.Pending = 0;
    fConnection->Flush();
    auto frames = Frames(fWire.Written);
    // Only the close reply is left; the text queued before it has been thrown away.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Opcode, 8);
    EXPECT_TRUE(frames[0].Payload.isEmpty());
}

TEST_F(WebSocketTest, SlowReaderIsClosedInsteadOfGrowingTheQueue)
{
    fWire.Pending = 1 << 30;  // the peer takes nothing
    const TSimpleWSPacket megabyte{2, QByteArray(1 << 20, 'm')};
    // Eight packets, 8 MiB of payload, may wait without a close. The ninth goes over the limit.
    for (int i = 0; i < 8; ++i)
        fConnection->SendPacket(megabyte);
    EXPECT_EQ(fWire.CloseRequests, 0);
    fConnection->SendPacket(megabyte);
    EXPECT_EQ(fWire.CloseRequests, 1);
    // Nothing more is queued once closed.
    fConnection->SendPacket(megabyte);
    EXPECT_EQ(fWire.CloseRequests, 1);
    fWire.Pending = 0;
    fConnection->Flush();
    // The socket has room again, so an empty wire shows that the waiting packets were discarded.
    EXPECT_TRUE(fWire.Written.isEmpty());
}

TEST(WebSocketEndpoint, BroadcastExceptAndSendToRemoved)
{
    TSimpleWSServer endpoint;
    TRecordingTransport a, b, c;
    // The endpoint owns a connection once it is added and frees it in Remove(), so the test never
    // deletes one.
    auto* ca = new TSimpleWSConnection(a.Make(), nullptr, QString(), 1);
    auto* cb = new TSimpleWSConnection(b.Make(), nullptr, QString(), 2);
    auto* cc = new TSimpleWSConnection(c.Make(), nullptr, QString(), 3);
    QList<int> closed;
    // The handler reads the port, so Remove() must call it before the connection is freed.
    endpoint.OnConnectionClosed = [&](TSimpleWSServer*, TSimpleWSConnection* x) { closed << x->Port(); };
    endpoint.Add(ca);
    endpoint.Add(cb);
    endpoint.Add(cc);
    endpoint.Broadcast(TSimpleWSPacket::NewText(QStringLiteral("all but b")), cb);
    EXPECT_EQ(a.FlushRequests, 1);
    EXPECT_EQ(b.FlushRequests, 0);
    EXPECT_EQ(c.FlushRequests, 1);
    endpoint.Remove(cc);
    EXPECT_EQ(closed, QList<int>{3});
    // The pointer now dangles and may serve only as a value to look up in the set; it must not be
    // dereferenced before it is found there.
    endpoint.SendTo(cc, TSimpleWSPacket::NewText(QStringLiteral("gone")));  // a freed connection: ignored
    EXPECT_EQ(c.FlushRequests, 1);
    EXPECT_EQ(endpoint.Count(), 2);
    endpoint.DisconnectAll();
    EXPECT_EQ(a.CloseRequests, 1);
    EXPECT_EQ(b.CloseRequests, 1);
    // The recorders and the closed list are destroyed before the endpoint, so the remaining
    // connections are removed while their callbacks still have valid targets.
    endpoint.Remove(ca);
    endpoint.Remove(cb);
}

// A client masks every frame with a key of its own that the C library's sequence does not give:
// with the generator seeded alike before each frame, the two keys still differ.
TEST(WebSocketClientFrames, EachFrameIsMaskedWithAFreshUnpredictableKey)
{
    QList<QByteArray> keys;
    for (int i = 0; i < 2; ++i) {
        TRecordingTransport wire;
        // The last argument makes this the client's side, which masks what it sends.
        TSimpleWSConnection connection(wire.Make(), nullptr, QString(), 0, true);
        std::srand(1);
        connection.SendPacket(TSimpleWSPacket::NewText(QStringLiteral("hello")));
        connection.Flush();
        // Two header bytes, four key bytes and five of text. The check stops the test before the
        // indexing below could run past the end.
        ASSERT_GE(wire.Written.size(), 6 + 5);
        EXPECT_EQ(std::uint8_t(wire.Written[1]) & 0x80, 0x80) << "the mask bit";
        const QByteArray key = wire.Written.mid(2, 4);
        QByteArray text = wire.Written.mid(6, 5);
        // XOR with the same key undoes the mask. The key repeats every four bytes, so the fifth
        // letter uses key[0] again.
        for (int b = 0; b < text.size(); ++b)
            text[b] = char(text[b] ^ key[b % 4]);
        EXPECT_EQ(text, QByteArray("hello"));
        keys << key;
    }
    EXPECT_NE(keys[0], keys[1]);
}
