// The DHD message protocol against byte vectors worked out by hand from the framing rules: the
// logic message 0x0123 on in a TCP packet, a firmware 5/6/7 frame and an RM3200D frame; the
// CRC-15's check value; packets and frames split across reads and several in one read; a table
// of bad frames, each refused with its answer while the frames after it still parse (among them
// the checksums 0x08 and 0x0A, which the framing cannot escape); and the catalogue's builders.
#include "remote/dhd/dhd_protocol.h"

#include <gtest/gtest.h>

#include <QtCore/QList>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;

namespace {

QByteArray Hex(const char* iText) { return QByteArray::fromHex(QByteArray(iText).replace(' ', "")); }

const TDHDMessage kLogic0123On{0x110E0000, Hex("01 23 01")};

// The same message in the firmware framing (checksum 0x32) and on the RM3200D (short ID,
// CRC-15 0x1B73).
const char* const kLogicSerialFrame = "02 0A 23 0A 31 0A 2E 0A 20 0A 20 0A 21 23 0A 21 32 08";
const char* const kLogicRM3200DFrame = "02 30 0A 20 0A 21 0A 2E 0A 21 23 0A 21 73 03";
// Logic 43 off has the checksum 0x08, logic 43 on 0x0A, logic 21 on 0x02.
const char* const kChecksum08Frame = "02 0A 23 0A 31 0A 2E 0A 20 0A 20 0A 20 2B 0A 20 08 08";
const char* const kChecksum0AFrame = "02 0A 23 0A 31 0A 2E 0A 20 0A 20 0A 20 2B 0A 21 0A 08";
const char* const kChecksum02Frame = "02 0A 23 0A 31 0A 2E 0A 20 0A 20 0A 20 0A 35 0A 21 02 08";

// "OK id data" or "ERR answer" per outcome, compared as one list.
QStringList Outcomes(const std::vector<TDHDReceived>& iReceived)
{
    QStringList result;
    for (const TDHDReceived& r : iReceived) {
        if (r.Ok)
            result << u"OK %1 %2 %3"_s.arg(r.Message.ID, 8, 16, QChar(u'0')).arg(DHDHexBytes(r.Message.Data)).arg(int(r.Answer));
        else {
            EXPECT_FALSE(r.Error.isEmpty());
            result << u"ERR %1"_s.arg(int(r.Answer));
        }
    }
    return result;
}

template <typename Reader>
std::vector<TDHDReceived> FeedInPieces(Reader& ioReader, const QByteArray& iBytes, int iPiece)
{
    std::vector<TDHDReceived> all;
    for (qsizetype at = 0; at < iBytes.size(); at += iPiece) {
        auto some = ioReader.Feed(iBytes.mid(at, iPiece));
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

}  // namespace

TEST(DHDProtocolTest, LogicMessageInEveryFraming)
{
    EXPECT_EQ(DHDLogicMessage(ctFirmware7, 0x0123, true), kLogic0123On);
    EXPECT_EQ(DHDEncodeTCPPacket(kLogic0123On), Hex("03 00 11 0E 00 00 01 23 01 00 00 00 00 00 00 00"));
    EXPECT_EQ(DHDEncodeSerialFrame(kLogic0123On), Hex(kLogicSerialFrame));
    const TDHDMessage shortLogic = DHDLogicMessage(ctRM3200D, 0x0123, true);
    EXPECT_EQ(shortLogic.ID, 0x010Eu);
    EXPECT_EQ(DHDEncodeRM3200DFrame(shortLogic), Hex(kLogicRM3200DFrame));

    // Each decodes back to its message, acknowledged on the serial lines.
    TDHDTCPPacketReader tcp;
    EXPECT_EQ(Outcomes(tcp.Feed(DHDEncodeTCPPacket(kLogic0123On))), QStringList{u"OK 110e0000 01 23 01 0"_s});
    TDHDSerialFrameReader serial;
    EXPECT_EQ(Outcomes(serial.Feed(Hex(kLogicSerialFrame))), QStringList{u"OK 110e0000 01 23 01 6"_s});
    TDHDRM3200DFrameReader rm;
    EXPECT_EQ(Outcomes(rm.Feed(Hex(kLogicRM3200DFrame))), QStringList{u"OK 0000010e 01 23 01 6"_s});
}

TEST(DHDProtocolTest, ChecksumsAndEscaping)
{
    // The CAN CRC-15's catalogue check value 0x059E is defined over "123456789" taken most
    // significant bit first; this register takes each byte least significant bit first, so the
    // same value comes out of the bytes with their bits reversed.
    QByteArray reversed;
    for (const char c : QByteArray("123456789")) {
        std::uint8_t b = std::uint8_t(c), r = 0;
        for (int i = 0; i < 8; ++i)
            r = std::uint8_t(r | (((b >> i) & 1) << (7 - i)));
        reversed.append(char(r));
    }
    EXPECT_EQ(DHDCrc15(reversed), 0x059E);
    EXPECT_EQ(DHDChecksum(Hex("03 11 0E 00 00 01 23 01")), 0x32);

    EXPECT_EQ(DHDEscape(Hex("00 1F 20 0A 41")), Hex("0A 20 0A 3F 20 0A 2A 41"));
    QByteArray plain;
    EXPECT_TRUE(DHDUnescape(Hex("0A 20 0A 3F 20 41"), plain));
    EXPECT_EQ(plain, Hex("00 1F 20 41"));
    EXPECT_FALSE(DHDUnescape(Hex("41 0A"), plain));
    EXPECT_FALSE(DHDUnescape(Hex("0A 1F"), plain));
}

TEST(DHDProtocolTest, DataLongerThanEightBytesIsRefused)
{
    const TDHDMessage tooLong{DHD_ID_LOGIC, QByteArray(9, char(1))};
    for (auto encode : {&DHDEncodeTCPPacket, &DHDEncodeSerialFrame, &DHDEncodeRM3200DFrame}) {
        try {
            encode(tooLong);
            ADD_FAILURE() << "nine data bytes encoded";
        } catch (const EDHDError& e) {
            EXPECT_EQ(e.Message(), u"Data is too long."_s);
        }
    }
    EXPECT_EQ(DHDEncodeTCPPacket({DHD_ID_LOGIC, QByteArray(8, char(1))}).size(), DHD_TCP_PACKET_SIZE);
}

TEST(DHDProtocolTest, TCPPacketsSplitJoinedAndBad)
{
    const QByteArray first = DHDEncodeTCPPacket(kLogic0123On);
    const QByteArray second = DHDEncodeTCPPacket({0x11030000, Hex("10 05 FF 38")});
    // A packet claiming 9 data bytes.
    const QByteArray bad = Hex("09 00 11 0E 00 00 01 23 01 00 00 00 00 00 00 00");
    const QByteArray stream = first + bad + second + first;
    const QStringList expected{u"OK 110e0000 01 23 01 0"_s, u"ERR 0"_s, u"OK 11030000 10 05 FF 38 0"_s,
                               u"OK 110e0000 01 23 01 0"_s};

    for (int piece : {1, 5, 16, 17, int(stream.size())}) {
        SCOPED_TRACE(piece);
        TDHDTCPPacketReader reader;
        EXPECT_EQ(Outcomes(FeedInPieces(reader, stream, piece)), expected);
        EXPECT_EQ(reader.Pending(), 0);
    }
    // Bytes of an unfinished packet wait.
    TDHDTCPPacketReader reader;
    EXPECT_TRUE(reader.Feed(first.left(10)).empty());
    EXPECT_EQ(reader.Pending(), 10);
    EXPECT_EQ(Outcomes(reader.Feed(first.mid(10))), QStringList{u"OK 110e0000 01 23 01 0"_s});
}

TEST(DHDProtocolTest, SerialFramesWithEveryChecksumAcrossReads)
{
    // Garbage, the frames whose checksum the framing cannot escape, and a plain one.
    const QByteArray stream = Hex("FF 08 41") + Hex(kChecksum08Frame) + Hex(kChecksum0AFrame) + Hex(kChecksum02Frame)
        + Hex(kLogicSerialFrame);
    const QStringList expected{u"OK 110e0000 00 2B 00 6"_s, u"OK 110e0000 00 2B 01 6"_s, u"OK 110e0000 00 15 01 6"_s,
                               u"OK 110e0000 01 23 01 6"_s};
    for (int piece : {1, 2, 7, 18, int(stream.size())}) {
        SCOPED_TRACE(piece);
        TDHDSerialFrameReader reader;
        EXPECT_EQ(Outcomes(FeedInPieces(reader, stream, piece)), expected);
        EXPECT_EQ(reader.Pending(), 0);
    }
}

TEST(DHDProtocolTest, BadSerialFramesAreRefusedAndTheNextStillParses)
{
    struct Case {
        const char* Name;
        QByteArray Bad;
        QStringList Outcome;
    };
    const QByteArray good = Hex(kLogicSerialFrame);
    const QString goodOutcome = u"OK 110e0000 01 23 01 6"_s;
    QByteArray wrongChecksum = good;
    wrongChecksum[wrongChecksum.size() - 2] = char(0x33);
    const Case cases[] = {
        {"wrong checksum", wrongChecksum, {u"ERR 5"_s, goodOutcome}},
        // Payload 09 11 0E 00 00 and nine data bytes would be needed.
        {"length above eight", Hex("02 0A 29 0A 31 0A 2E 0A 20 0A 20 41 41 41 41 41 41 41 41 41 00 08"),
         {u"ERR 5"_s, goodOutcome}},
        // Length 3 announced, one data byte sent.
        {"length short", Hex("02 0A 23 0A 31 0A 2E 0A 20 0A 20 41 50 08"), {u"ERR 5"_s, goodOutcome}},
        {"escape before the checksum", Hex("02 0A 23 0A 31 0A 2E 0A 20 0A 0A 41 08"), {u"ERR 5"_s, goodOutcome}},
        {"too short", Hex("02 41 42 08"), {u"ERR 0"_s, goodOutcome}},
        // A frame cut off by the start of the next one.
        {"cut off", Hex("02 0A 23 0A 31 0A 2E"), {u"ERR 0"_s, goodOutcome}},
        // Noise after a start byte that never ends (a wrong baud rate): dropped, never hoarded.
        {"no end", Hex("02") + QByteArray(200, 'A'), {u"ERR 0"_s, goodOutcome}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDHDSerialFrameReader reader;
        EXPECT_EQ(Outcomes(reader.Feed(c.Bad + good)), c.Outcome);
        EXPECT_EQ(reader.Pending(), 0);
        // Fed a byte at a time the outcome is the same.
        TDHDSerialFrameReader slow;
        EXPECT_EQ(Outcomes(FeedInPieces(slow, c.Bad + good, 1)), c.Outcome);
    }
    // However long the noise, what waits for an end stays within one frame's length.
    TDHDSerialFrameReader noisy;
    for (int read = 0; read < 1000; ++read)
        noisy.Feed(read == 0 ? Hex("02") + QByteArray(99, 'A') : QByteArray(100, 'A'));
    EXPECT_LE(noisy.Pending(), 64);
    EXPECT_EQ(Outcomes(noisy.Feed(good)), QStringList{goodOutcome});
}

TEST(DHDProtocolTest, RM3200DFramesGoodAndBad)
{
    const QByteArray good = Hex(kLogicRM3200DFrame);
    const QString goodOutcome = u"OK 0000010e 01 23 01 6"_s;
    QByteArray wrongCrc = good;
    wrongCrc[wrongCrc.size() - 2] = char(0x74);
    struct Case {
        const char* Name;
        QByteArray Bad;
        QStringList Outcome;
    };
    const Case cases[] = {
        {"wrong CRC", wrongCrc, {u"ERR 5"_s, goodOutcome}},
        {"length mismatch", Hex("02 20 0A 20 0A 21 0A 2E 41 03"), {u"ERR 5"_s, goodOutcome}},
        {"too short", Hex("02 41 42 03"), {u"ERR 5"_s, goodOutcome}},
        {"escape at the end", Hex("02 30 41 41 41 0A 03"), {u"ERR 5"_s, goodOutcome}},
        // The console's own answers and bytes outside a packet are passed over.
        {"answers and noise", Hex("06 05 41 03 42"), {goodOutcome}},
        // A start followed by noise that never ends: dropped once it is longer than any frame.
        {"no end", Hex("02") + QByteArray(200, 'A'), {u"ERR 0"_s, goodOutcome}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDHDRM3200DFrameReader reader;
        EXPECT_EQ(Outcomes(reader.Feed(c.Bad + good)), c.Outcome);
        TDHDRM3200DFrameReader slow;
        EXPECT_EQ(Outcomes(FeedInPieces(slow, c.Bad + good, 1)), c.Outcome);
    }
}

TEST(DHDProtocolTest, CatalogueOnTheRM3200D)
{
    // Messages the RM3200D does not know are refused before anything is built.
    const std::function<void()> unsupported[] = {
        [] { DHDFaderLevelMessage(ctRM3200D, 1, -500); },
        [] { DHDLogicRequestMessage(ctRM3200D, 12); },
        [] { DHDOutputRoutingMessage(ctRM3200D, 1, 2); },
        [] { DHDFaderOnRequestMessage(ctRM3200D, 1); },
        [] { DHDChannelInputNumberRequestMessage(ctRM3200D, 1); },
    };
    for (const auto& call : unsupported) {
        try {
            call();
            ADD_FAILURE() << "built for the RM3200D";
        } catch (const EDHDError& e) {
            EXPECT_EQ(e.Message(), u"Unsupported command"_s);
        }
    }
    EXPECT_EQ(DHDFaderLevelMessage(ctFirmware7, 3, -500), (TDHDMessage{0x11030000, Hex("00 03 FE 0C")}));
    EXPECT_EQ(DHDOutputRoutingMessage(ctFirmware6, 0x01020304, 7),
              (TDHDMessage{0x01F50000, Hex("01 02 03 04 00 00 00 07")}));
    EXPECT_EQ(DHDPFLMessage(ctRM3200D, 4096 + 5, true, false), (TDHDMessage{0x0116, Hex("10 05 01 00")}));
    EXPECT_EQ(DHDFaderOnMessage(ctFirmware5, 2, true), (TDHDMessage{0x11020000, Hex("00 02 01")}));
    EXPECT_EQ(DHDAllPFLOffMessage(ctFirmware7), (TDHDMessage{0x11160000, {}}));
    EXPECT_EQ(DHDMonitorChannelMessage(ctRM3200D, 1, 2, 3), (TDHDMessage{0x0100, Hex("00 01 02 00 00 03")}));
    EXPECT_EQ(DHDLevelNotificationMessage(lnChannel).at(0), (TDHDMessage{0x11030000, Hex("02")}));
    EXPECT_TRUE(DHDLevelNotificationMessage(lnNone).empty());
}

TEST(DHDProtocolTest, ChannelDisplayTexts)
{
    const auto fw7 = DHDChannelDisplayMessages(ctFirmware7, 0x1005, u"ABCDEFGHIJKLMNOPQRST"_s);
    ASSERT_EQ(fw7.size(), 4u);
    EXPECT_EQ(fw7[0], (TDHDMessage{0x11140000, QByteArray(Hex("10 05 00 00")) + "ABCD"}));
    EXPECT_EQ(fw7[3], (TDHDMessage{0x11140000, QByteArray(Hex("10 05 03 00")) + "MNOP"}));
    const auto fw5 = DHDChannelDisplayMessages(ctFirmware5, 2, u"ABCDEFGH"_s);
    ASSERT_EQ(fw5.size(), 1u);
    EXPECT_EQ(fw5[0].Data, QByteArray(Hex("00 02 00 00")) + "ABCD");
    const auto rm = DHDChannelDisplayMessages(ctRM3200D, 2, u"Ab"_s);
    ASSERT_EQ(rm.size(), 1u);
    EXPECT_EQ(rm[0], (TDHDMessage{0x0114, QByteArray(Hex("00 02")) + "Ab  "}));
    // Segment 2 of a short label is blank; a character outside the 8-bit set is "?".
    const auto umlaut = DHDChannelDisplayMessages(ctFirmware6, 1, u"K\u00f6ln\u20ac\u4e2d"_s);
    EXPECT_EQ(umlaut[1].Data.mid(4), QByteArray("\x80?  "));
    EXPECT_EQ(umlaut[2].Data.mid(4), QByteArray("    "));
}

TEST(DHDProtocolTest, IncomingLogicsAndLevels)
{
    struct Case {
        TDHDConsoleType Type;
        TDHDMessage Message;
        bool Taken;
        int Address;
        bool On;
    };
    const Case cases[] = {
        {ctFirmware7, {0x110E0000, Hex("01 23 01")}, true, 0x123, true},
        {ctFirmware5, {0x110E0000, Hex("0F FF 00")}, true, 4095, false},
        {ctFirmware7, {0x110E0000, Hex("00 00 01")}, false, 0, false},   // address 0
        {ctFirmware7, {0x010E, Hex("00 05 01")}, false, 0, false},       // short ID off the RM3200D
        {ctRM3200D, {0x050E, Hex("00 05 02")}, true, 5, false},          // anything but 1 is off
        {ctRM3200D, {0x070E, Hex("00 05 01")}, true, 5, true},
        {ctRM3200D, {0x010E, Hex("00 05")}, false, 0, false},            // two data bytes
        {ctRM3200D, {0x110E0000, Hex("00 05 01")}, false, 0, false},     // long ID on the RM3200D
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DHDHexBytes(c.Message.Data).toStdString());
        int address = 0;
        bool on = false;
        EXPECT_EQ(DHDParseLogic(c.Type, c.Message, address, on), c.Taken);
        if (c.Taken) {
            EXPECT_EQ(address, c.Address);
            EXPECT_EQ(on, c.On);
        }
    }
    TDHDLevelReport report;
    ASSERT_TRUE(DHDParseLevelReport({0x11030000, Hex("10 05 FE 0C")}, report));
    EXPECT_TRUE(report.ChannelBased);
    EXPECT_EQ(report.Number, 5);
    EXPECT_DOUBLE_EQ(report.Level, -5.0);
    ASSERT_TRUE(DHDParseLevelReport({0x11030000, Hex("00 02 00 64")}, report));
    EXPECT_FALSE(report.ChannelBased);
    EXPECT_DOUBLE_EQ(report.Level, 1.0);
    EXPECT_FALSE(DHDParseLevelReport({0x11030000, Hex("10 05 FE")}, report));
}

TEST(DHDProtocolTest, EachReadPacketCarriesItsOwnBytes)
{
    // A refused packet is logged with its bytes: they must be its own, not the whole read it
    // arrived in.
    const QByteArray tcpGood = DHDEncodeTCPPacket(kLogic0123On);
    const QByteArray tcpBad = Hex("09 00 11 0E 00 00 01 23 01 00 00 00 00 00 00 00");
    QByteArray serialBad = Hex(kLogicSerialFrame);
    serialBad[serialBad.size() - 2] = char(0x33);  // checksum
    const QByteArray rmBad = Hex("02 20 0A 20 0A 21 0A 2E 41 03");
    struct Case {
        const char* Name;
        std::function<std::vector<TDHDReceived>(const QByteArray&)> Feed;
        QList<QByteArray> Frames;
        QList<bool> Ok;
    };
    TDHDTCPPacketReader tcp;
    TDHDSerialFrameReader serial;
    TDHDRM3200DFrameReader rm;
    const Case cases[] = {
        {"TCP", [&](const QByteArray& b) { return tcp.Feed(b); }, {tcpGood, tcpBad, tcpGood}, {true, false, true}},
        {"serial", [&](const QByteArray& b) { return serial.Feed(b); },
         {Hex(kLogicSerialFrame), serialBad, Hex(kChecksum08Frame)}, {true, false, true}},
        // An unfinished frame cut short by the next start is refused with the bytes dropped.
        {"serial cut short", [&](const QByteArray& b) { return serial.Feed(b); },
         {Hex("02 0A 23 0A 31"), Hex(kLogicSerialFrame)}, {false, true}},
        {"RM3200D", [&](const QByteArray& b) { return rm.Feed(b); },
         {Hex(kLogicRM3200DFrame), rmBad, Hex(kLogicRM3200DFrame)}, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray chunk;
        for (const QByteArray& frame : c.Frames)
            chunk += frame;
        const std::vector<TDHDReceived> received = c.Feed(chunk);
        ASSERT_EQ(received.size(), std::size_t(c.Frames.size()));
        for (qsizetype i = 0; i < c.Frames.size(); ++i) {
            EXPECT_EQ(received[std::size_t(i)].Ok, c.Ok[i]) << i;
            EXPECT_EQ(DHDHexBytes(received[std::size_t(i)].Raw), DHDHexBytes(c.Frames[i])) << i;
        }
    }
}
