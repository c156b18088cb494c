// The codec against bytes written by hand from the layout in docs/architecture.md ("Ember+"),
// round trips through our own output and reader, and a table of broken input that is refused
// while the frames after it are still decoded.
#include "platform/emberplus/codec/ember_ber.h"
#include "platform/emberplus/codec/ember_glow.h"
#include "platform/emberplus/codec/ember_s101.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks the Ember+ codec at three levels: S101 framing, BER elements and Glow messages. Expected
// bytes are mostly spelled out by hand, so the writer and the reader are each held to the layout
// and not merely to one another; round trips cover the wider range of values. Glow bytes get a
// package header and a frame from the helpers, then go through a recording reader whose callbacks
// copy what arrives into vectors for the tests to inspect. Output is built in a fixed order: init,
// begin package, write elements, finish package, then read the framed bytes. The broken-input
// tests put a good frame or element behind the bad one, so that recovery is tested together with
// refusal.
QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray bytes;
    for (int byte : iBytes) {
        bytes.append(char(byte));
    }
    return bytes;
}

// Stops at the first zero byte, since the length comes from the C string. Data that may hold a
// zero has to go through Bytes.
QByteArray Text(const char* iText) { return QByteArray(iText); }

// A Glow message in one package: the header of an Ember package, then the BER bytes.
QByteArray GlowMessage(const QByteArray& iBer, uint8_t iFlags = 0xC0)
{
    // The flags land at index 4 of the message, where the long-package test looks for them. 0x80
    // marks the first package, 0x00 a middle one and 0x40 the last; the default 0xC0 sets both
    // bits, so the message is first and last at once.
    return Bytes({0x00, 0x0E, 0x00, 0x01, iFlags, 0x01, 0x02, 0x1F, 0x02}) + iBer;
}

// The framing comes from S101Frame, which is itself under test. A framing mistake shared by writer
// and reader would not show in tests built on this helper, which is why the keep-alive test spells
// out whole frames in bytes.
QByteArray GlowFrame(const QByteArray& iBer, uint8_t iFlags = 0xC0) { return S101Frame(GlowMessage(iBer, iFlags)); }

// The arguments of one node callback. Fields is a mask of GlowFieldFlag bits naming the fields
// that were present. The path reaches the callback as pointer and length, so it is copied into a
// vector that does not depend on the reader's memory once the callback has returned.
struct TReceivedNode {
    SGlowNode Node;
    uint32_t Fields;
    std::vector<int32_t> Path;
};
struct TReceivedParameter {
    SGlowParameter Parameter;
    uint32_t Fields;
    std::vector<int32_t> Path;
};
// There is no field mask here, nor in the matrix and connection records, because those callbacks
// do not pass one.
struct TReceivedCommand {
    SGlowCommand Command;
    std::vector<int32_t> Path;
};
struct TReceivedMatrix {
    SGlowMatrix Matrix;
    std::vector<int32_t> Path;
};
struct TReceivedConnection {
    SGlowConnection Connection;
    std::vector<int32_t> Path;
};

// A reader whose callbacks keep what arrives.
class TRecordingReader {
public:
    // The callbacks capture this, so the object must stay where it was constructed for as long as
    // fReader can call them. The tests keep it as a local variable and do not copy it.
    TRecordingReader()
    {
        glowReader_init(
            fReader,
            [this](const SGlowNode& iNode, uint32_t iFields, const int32_t* iPath, int iLength) {
                Nodes.push_back({iNode, iFields, std::vector<int32_t>(iPath, iPath + iLength)});
            },
            [this](const SGlowParameter& iParameter, uint32_t iFields, const int32_t* iPath, int iLength) {
                // An empty ThrowOn turns this off; otherwise a parameter with exactly that
                // identifier is refused. The throw comes before push_back, so a refused parameter
                // leaves no entry in Parameters.
                if (!ThrowOn.isEmpty() && ThrowOn == iParameter.identifier) {
                    throw EBerError(QStringLiteral("handler refused %1").arg(QString::fromUtf8(iParameter.identifier)));
                }
                Parameters.push_back({iParameter, iFields, std::vector<int32_t>(iPath, iPath + iLength)});
            },
            [this](const SGlowCommand& iCommand, const int32_t* iPath, int iLength) {
                Commands.push_back({iCommand, std::vector<int32_t>(iPath, iPath + iLength)});
            },
            nullptr, 1290);
        // Matrix, connection and other-package callbacks are members of the reader and are
        // assigned after glowReader_init, unlike the node, parameter and command callbacks passed
        // to it.
        fReader.onMatrix = [this](const SGlowMatrix& iMatrix, const int32_t* iPath, int iLength) {
            Matrices.push_back({iMatrix, std::vector<int32_t>(iPath, iPath + iLength)});
        };
        fReader.onConnection = [this](const SGlowConnection& iConnection, const int32_t* iPath, int iLength) {
            Connections.push_back({iConnection, std::vector<int32_t>(iPath, iPath + iLength)});
        };
        // The package arrives with its escapes resolved and without frame bytes or CRC; its first
        // byte is the slot. The constructor with a length copies the bytes, zeros included.
        fReader.onOtherPackage = [this](const uint8_t* iPackage, int iLength) {
            Others.push_back(QByteArray(reinterpret_cast<const char*>(iPackage), iLength));
        };
    }
    ~TRecordingReader() { glowReader_free(fReader); }

    // May be called repeatedly with arbitrary pieces of a stream, as the reader keeps an
    // unfinished frame for the next call. The result holds the errors of this call, so a caller
    // feeding pieces has to collect them itself.
    std::vector<SEmberError> Read(const QByteArray& iBytes)
    {
        return glowReader_readBytes(fReader, reinterpret_cast<const uint8_t*>(iBytes.constData()), iBytes.size());
    }

    std::vector<TReceivedNode> Nodes;
    std::vector<TReceivedParameter> Parameters;
    std::vector<TReceivedCommand> Commands;
    std::vector<TReceivedMatrix> Matrices;
    std::vector<TReceivedConnection> Connections;
    std::vector<QByteArray> Others;
    // Has to be set before Read, because the parameter callback compares against it during the
    // decode.
    QByteArray ThrowOn;

private:
    SGlowReader fReader;
};

// Gives "code: text" for each error, joined by semicolons, as the message of a failed expectation.
// Without errors the result is an empty string.
QString ErrorTexts(const std::vector<SEmberError>& iErrors)
{
    QStringList texts;
    for (const SEmberError& error : iErrors) {
        texts << QStringLiteral("%1: %2").arg(int(error.code)).arg(error.text);
    }
    return texts.join(QStringLiteral("; "));
}

// The byte tables keep one BER element a line.
// clang-format off
// QualifiedParameter 1.2.3 "gain", value 2^40, access readWrite, type integer; definite lengths.
const QByteArray kGainParameterBer = Bytes({
    0x60, 0x2D, 0x6B, 0x2B, 0xA0, 0x29, 0x69, 0x27,
    0xA0, 0x05, 0x0D, 0x03, 0x01, 0x02, 0x03,
    0xA1, 0x1E, 0x31, 0x1C,
    0xA0, 0x06, 0x0C, 0x04, 'g', 'a', 'i', 'n',
    0xA2, 0x08, 0x02, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xA5, 0x03, 0x02, 0x01, 0x03,
    0xAD, 0x03, 0x02, 0x01, 0x01,
});

// QualifiedNode 1.2 "studio", "Studio A", online; with definite lengths as our output writes it.
const QByteArray kStudioNodeBer = Bytes({
    0x60, 0x2B, 0x6B, 0x29, 0xA0, 0x27, 0x6A, 0x25,
    0xA0, 0x04, 0x0D, 0x02, 0x01, 0x02,
    0xA1, 0x1D, 0x31, 0x1B,
    0xA0, 0x08, 0x0C, 0x06, 's', 't', 'u', 'd', 'i', 'o',
    0xA1, 0x0A, 0x0C, 0x08, 'S', 't', 'u', 'd', 'i', 'o', ' ', 'A',
    0xA3, 0x03, 0x01, 0x01, 0xFF,
});

// The same node with indefinite lengths, as other providers often send.
const QByteArray kStudioNodeIndefiniteBer = Bytes({
    0x60, 0x80, 0x6B, 0x80, 0xA0, 0x80, 0x6A, 0x80,
    0xA0, 0x04, 0x0D, 0x02, 0x01, 0x02,
    0xA1, 0x80, 0x31, 0x80,
    0xA0, 0x08, 0x0C, 0x06, 's', 't', 'u', 'd', 'i', 'o',
    0xA1, 0x0A, 0x0C, 0x08, 'S', 't', 'u', 'd', 'i', 'o', ' ', 'A',
    0xA3, 0x03, 0x01, 0x01, 0xFF,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
});

// clang-format on

// A gain parameter frame that must still arrive after broken input.
QByteArray GoodFrame() { return GlowFrame(kGainParameterBer); }

}  // namespace

TEST(EmberS101, CrcAndKeepAliveFramesMatchTheLayout)
{
    // The check value of the reflected CRC-16 (polynomial 0x8408, initial 0xFFFF, final xor) over "123456789".
    const QByteArray check = Text("123456789");
    // S101Crc returns the register before the final xor, so the complement is taken here. The ~
    // works on a type at least as wide as int and sets the upper bits too; without the cast to 16
    // bits the value would not equal 0x906E.
    EXPECT_EQ(uint16_t(~S101Crc(reinterpret_cast<const uint8_t*>(check.constData()), check.size())), 0x906E);

    uint8_t buffer[512];
    // The returned length counts the whole frame, start and end bytes included: 8 for this one.
    // The last argument is the slot, which follows the start byte.
    int length = emberFraming_writeKeepAliveRequest(buffer, sizeof buffer, 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), length),
              Bytes({0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFF}));
    // The response's CRC starts with 0xFC, which is escaped.
    length = emberFraming_writeKeepAliveResponse(buffer, sizeof buffer, 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), length),
              Bytes({0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}));
    // Slot 0xFE and the CRC's 0xFD both go out escaped.
    length = emberFraming_writeKeepAliveRequest(buffer, sizeof buffer, 0xFE);
    // An escaped byte goes out as 0xFD followed by the byte xor 0x20: slot 0xFE becomes FD DE and
    // the CRC byte 0xFD becomes FD DD. Two escapes make the frame 10 bytes long instead of 8.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), length),
              Bytes({0xFE, 0xFD, 0xDE, 0x0E, 0x01, 0x01, 0xFD, 0xDD, 0x3D, 0xFF}));
    // The request for slot 0 takes 8 bytes, so 7 is the largest size that must fail. The result is
    // 0 and not a shortened frame, which a receiver would refuse.
    EXPECT_EQ(emberFraming_writeKeepAliveRequest(buffer, 7, 0), 0) << "a buffer too small gets nothing";

    // Received keep-alives reach the other-package callback unescaped, starting at the slot.
    TRecordingReader reader;
    // Both frames are passed in one call, so the reader has to go on after the first end byte and
    // call back once for each frame.
    const auto errors = reader.Read(Bytes({0xFE, 0xFD, 0xDE, 0x0E, 0x01, 0x01, 0xFD, 0xDD, 0x3D, 0xFF})
                                    + Bytes({0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}));
    EXPECT_TRUE(errors.empty()) << ErrorTexts(errors).toStdString();
    ASSERT_EQ(reader.Others.size(), 2u);
    EXPECT_EQ(reader.Others[0], Bytes({0xFE, 0x0E, 0x01, 0x01}));
    EXPECT_EQ(reader.Others[1], Bytes({0x00, 0x0E, 0x02, 0x01}));
}

// The message holds each byte value once, so the whole escape range and its lower neighbour 0xF7
// are covered by a single frame.
TEST(EmberS101, EveryByteFromF8UpIsEscapedAndComesBack)
{
    QByteArray message;
    for (int byte = 0; byte < 256; ++byte) {
        message.append(char(byte));
    }
    const QByteArray frame = S101Frame(message);
    // The loop leaves out the first and last positions, which hold the start and end bytes.
    // Between them 0xFE and 0xFF must not occur at all, and of the values from 0xF8 up 0xFD alone
    // may appear, as the escape byte.
    for (qsizetype i = 1; i + 1 < frame.size(); ++i) {
        EXPECT_LT(uint8_t(frame[i]), 0xFE) << "position " << i;
        if (uint8_t(frame[i]) >= 0xF8) {
            EXPECT_EQ(uint8_t(frame[i]), 0xFD) << "position " << i;
        }
    }
    // The start byte sits at index 0 and the 248 values 0x00 to 0xF7 go out unchanged at indexes 1
    // to 248, so the first escape pair begins at 249, which is 1 + 0xF8.
    EXPECT_EQ(frame.indexOf(Bytes({0xFD, 0xD8})), 1 + 0xF8) << "0xF8 becomes FD D8";

    std::vector<QByteArray> messages;
    TS101Decoder decoder;
    decoder.OnMessage = [&](const QByteArray& iMessage) { messages.push_back(iMessage); };
    // Noise before the frame is skipped; bytes arrive one at a time.
    const QByteArray stream = Bytes({0x12, 0x34}) + frame + frame;
    // Feed gets one byte at a time, so an escape byte and the byte it applies to always come in
    // separate calls. The decoder has to remember a pending escape as well as the partial message.
    for (char byte : stream) {
        decoder.Feed(reinterpret_cast<const uint8_t*>(&byte), 1);
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], message);
    EXPECT_EQ(messages[1], message);
}

TEST(EmberBer, IntegersRealsAndPathsMatchTheEncodingRules)
{
    struct TIntegerCase {
        int64_t Value;
        QByteArray Encoded;
    };
    // Integers take the fewest octets of two's complement that keep the sign. 127 fits in 7F, but
    // 128 needs a leading 00, because 80 alone reads as -128; -129 likewise needs FF 7F. The two
    // int64 limits use the full eight octets.
    const std::vector<TIntegerCase> integers = {
        {0, Bytes({0x02, 0x01, 0x00})},
        {127, Bytes({0x02, 0x01, 0x7F})},
        {128, Bytes({0x02, 0x02, 0x00, 0x80})},
        {-128, Bytes({0x02, 0x01, 0x80})},
        {-129, Bytes({0x02, 0x02, 0xFF, 0x7F})},
        {int64_t(1) << 40, Bytes({0x02, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {std::numeric_limits<int64_t>::max(), Bytes({0x02, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {std::numeric_limits<int64_t>::min(), Bytes({0x02, 0x08, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const TIntegerCase& c : integers) {
        TBerWriter writer;
        writer.WriteInteger(c.Value);
        EXPECT_EQ(writer.Bytes(), c.Encoded) << c.Value;
        TBerReader reader(c.Encoded);
        // Next takes the element's tag and length, and the Read call then interprets its content.
        // The hand-written bytes are read here, not the writer's output.
        EXPECT_EQ(reader.ReadInteger(reader.Next()), c.Value);
    }

    struct TRealCase {
        double Value;
        QByteArray Encoded;
    };
    // Finite values other than zero are stored as sign, power of two and an odd mantissa. 0.5 is 1
    // * 2^-1, hence exponent FF and mantissa 01; -2.0 is 1 * 2^1 with the sign bit turning 80 into
    // C0; 3.0 is 3 * 2^0. Zero has no content octets, and the infinities are one special octet
    // each.
    const std::vector<TRealCase> reals = {
        {0.0, Bytes({0x09, 0x00})},
        {0.5, Bytes({0x09, 0x03, 0x80, 0xFF, 0x01})},
        {-2.0, Bytes({0x09, 0x03, 0xC0, 0x01, 0x01})},
        {3.0, Bytes({0x09, 0x03, 0x80, 0x00, 0x03})},
        {std::numeric_limits<double>::infinity(), Bytes({0x09, 0x01, 0x40})},
        {-std::numeric_limits<double>::infinity(), Bytes({0x09, 0x01, 0x41})},
    };
    for (const TRealCase& c : reals) {
        TBerWriter writer;
        writer.WriteReal(c.Value);
        EXPECT_EQ(writer.Bytes(), c.Encoded) << c.Value;
        TBerReader reader(c.Encoded);
        EXPECT_EQ(reader.ReadReal(reader.Next()), c.Value);
    }
    // Reals written by others: base 16 with a scale factor, and the decimal form.
    TBerReader base16(Bytes({0x09, 0x03, 0xA4, 0x01, 0x03}));  // 3 * 2^1 * 16^1
    EXPECT_EQ(base16.ReadReal(base16.Next()), 96.0);
    // The first content octet, 0x03, selects the decimal form and the other four are the ASCII
    // text "1.25", which makes the length 5.
    TBerReader decimal(Bytes({0x09, 0x05, 0x03, '1', '.', '2', '5'}));
    EXPECT_EQ(decimal.ReadReal(decimal.Next()), 1.25);
    // Values that strain the binary form: 0.1 needs a long mantissa, and 5e-324 is the smallest
    // positive double. The comparison is exact, so a loss in the last bit fails.
    for (double value : {0.1, -1e300, 5e-324, 123456.789, std::nan("")}) {
        TBerWriter writer;
        writer.WriteReal(value);
        TBerReader reader(writer.Bytes());
        const double back = reader.ReadReal(reader.Next());
        // NaN compares unequal to itself, so EXPECT_EQ would fail even after a correct round trip.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(back));
        } else {
            EXPECT_EQ(back, value);
        }
    }

    TBerWriter writer;
    // Path numbers are written in groups of 7 bits, with the top bit set on all octets of a number
    // but its last. 127 still fits in 7F, 128 becomes 81 00, and 0x7FFFFFFF takes five octets, 87
    // FF FF FF 7F. Together that is 1 + 1 + 2 + 5 = 9 octets of content.
    writer.WriteRelativeOid({1, 127, 128, 0x7FFFFFFF});
    EXPECT_EQ(writer.Bytes(), Bytes({0x0D, 0x09, 0x01, 0x7F, 0x81, 0x00, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}));
    TBerReader reader(writer.Bytes());
    EXPECT_EQ(reader.ReadRelativeOid(reader.Next()), (std::vector<int32_t> {1, 127, 128, 0x7FFFFFFF}));

    // Long lengths and high tag numbers.
    TBerWriter longWriter;
    // Tag numbers from 31 up do not fit in the first octet, so 40 follows as 0x28 after BF. The
    // 300 characters need a 4-byte header of their own (04 82 01 2C), so the outer length is 304,
    // or 0x130, written as 82 01 30.
    longWriter.Begin(TBerTag::Context(40));
    longWriter.WriteOctets(QByteArray(300, 'x'));
    longWriter.End();
    EXPECT_EQ(longWriter.Bytes().left(7), Bytes({0xBF, 0x28, 0x82, 0x01, 0x30, 0x04, 0x82}));
    TBerReader longReader(longWriter.Bytes());
    // The string lies inside the context element, so the outer element is fetched first and Inner
    // then gives the element in its content.
    const TBerElement element = longReader.Next();
    EXPECT_EQ(element.Tag, TBerTag::Context(40));
    EXPECT_EQ(longReader.ReadString(longReader.Inner(element)), QByteArray(300, 'x'));
}

// Writer and reader are compared with the same hand-written frame separately, so an error made
// alike in both cannot cancel out.
TEST(EmberGlow, QualifiedParameterMatchesHandWrittenBytesBothWays)
{
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    SGlowParameter parameter;
    parameter.identifier = "gain";
    parameter.value.flag = GlowParameterType_Integer;
    parameter.value.integer = int64_t(1) << 40;
    parameter.access = GlowAccess_ReadWrite;
    parameter.type = GlowParameterType_Integer;
    parameter.description = "not written: its bit is not set";
    const int32_t path[] = {1, 2, 3};
    // The path is passed beside the parameter, and the mask alone decides which fields are
    // written. A field that is filled in but missing from the mask stays out of the bytes.
    glow_writeQualifiedParameter(
        output, parameter, GlowFieldFlag_Identifier | GlowFieldFlag_Value | GlowFieldFlag_Access | GlowFieldFlag_Type,
        path, 3);
    // The result is the number of framed bytes, start and end bytes, escapes and CRC included.
    const int length = glowOutput_finishPackage(output);
    EXPECT_EQ(length, output.framed.size());
    EXPECT_EQ(output.framed, GoodFrame());

    TRecordingReader reader;
    const auto errors = reader.Read(GoodFrame());
    EXPECT_TRUE(errors.empty()) << ErrorTexts(errors).toStdString();
    ASSERT_EQ(reader.Parameters.size(), 1u);
    const TReceivedParameter& received = reader.Parameters[0];
    EXPECT_EQ(received.Path, (std::vector<int32_t> {1, 2, 3}));
    // The mask lists what was in the message, so the description bit has to stay clear. A receiver
    // relies on this to tell a field that was not sent from one that was sent with a default
    // value.
    EXPECT_EQ(received.Fields,
              uint32_t(GlowFieldFlag_Identifier | GlowFieldFlag_Value | GlowFieldFlag_Access | GlowFieldFlag_Type));
    EXPECT_EQ(received.Parameter.identifier, "gain");
    EXPECT_EQ(received.Parameter.value.flag, GlowParameterType_Integer);
    EXPECT_EQ(received.Parameter.value.integer, int64_t(1) << 40) << "a value wider than 32 bits is held";
    EXPECT_EQ(received.Parameter.access, GlowAccess_ReadWrite);
}

TEST(EmberGlow, QualifiedNodeMatchesHandWrittenBytesInBothLengthForms)
{
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    SGlowNode node;
    node.identifier = "studio";
    node.description = "Studio A";
    node.isOnline = true;
    // Set on purpose: the mask below has no bit for it and kStudioNodeBer has no element for it,
    // so the written bytes must not depend on it.
    node.isRoot = true;
    const int32_t path[] = {1, 2};
    glow_writeQualifiedNode(output, node, GlowFieldFlag_Identifier | GlowFieldFlag_Description | GlowFieldFlag_IsOnline,
                            path, 2);
    glowOutput_finishPackage(output);
    EXPECT_EQ(output.framed, GlowFrame(kStudioNodeBer));

    // The reader has to give the same node for both forms. In the indefinite one six levels are
    // open (60, 6B, A0, 6A, A1, 31), and each is closed by a pair of zero octets, hence the twelve
    // zeros at its end. The output above is compared with the definite form alone.
    for (const QByteArray& ber : {kStudioNodeBer, kStudioNodeIndefiniteBer}) {
        TRecordingReader reader;
        const auto errors = reader.Read(GlowFrame(ber));
        EXPECT_TRUE(errors.empty()) << ErrorTexts(errors).toStdString();
        ASSERT_EQ(reader.Nodes.size(), 1u);
        EXPECT_EQ(reader.Nodes[0].Path, (std::vector<int32_t> {1, 2}));
        EXPECT_EQ(reader.Nodes[0].Fields,
                  uint32_t(GlowFieldFlag_Identifier | GlowFieldFlag_Description | GlowFieldFlag_IsOnline));
        EXPECT_EQ(reader.Nodes[0].Node.identifier, "studio");
        EXPECT_EQ(reader.Nodes[0].Node.description, "Studio A");
        EXPECT_TRUE(reader.Nodes[0].Node.isOnline);
    }
}

TEST(EmberGlow, CommandsMatchHandWrittenBytes)
{
    struct TCase {
        std::vector<int32_t> Path;
        EGlowElementType Type;
        QByteArray Ber;
    };
    // With an empty path the command stands directly in the root collection. With a path it is
    // wrapped as a child of a qualified element, and the type picks that wrapper: the last two
    // cases differ in a single octet, 6A for a node and 69 for a parameter.
    const std::vector<TCase> cases = {
        {{},
         GlowElementType_Node,
         Bytes({0x60, 0x0B, 0x6B, 0x09, 0xA0, 0x07, 0x62, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x20})},
        {{1, 2}, GlowElementType_Node, Bytes({0x60, 0x19, 0x6B, 0x17, 0xA0, 0x15, 0x6A, 0x13, 0xA0,
                                              0x04, 0x0D, 0x02, 0x01, 0x02, 0xA2, 0x0B, 0x64, 0x09,
                                              0xA0, 0x07, 0x62, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x20})},
        {{1, 2}, GlowElementType_Parameter, Bytes({0x60, 0x19, 0x6B, 0x17, 0xA0, 0x15, 0x69, 0x13, 0xA0,
                                                   0x04, 0x0D, 0x02, 0x01, 0x02, 0xA2, 0x0B, 0x64, 0x09,
                                                   0xA0, 0x07, 0x62, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x20})},
    };
    for (const TCase& c : cases) {
        SGlowOutput output;
        glowOutput_init(output, 2048, 0);
        glowOutput_beginPackage(output, true);
        // For the empty path data() may be a null pointer, so the length of 0 has to be what the
        // writer goes by.
        glow_writeQualifiedCommand(output, SGlowCommand {GlowCommandType_GetDirectory, 0}, c.Path.data(),
                                   int(c.Path.size()), c.Type);
        glowOutput_finishPackage(output);
        EXPECT_EQ(output.framed, GlowFrame(c.Ber)) << c.Path.size();

        TRecordingReader reader;
        const auto errors = reader.Read(output.framed);
        EXPECT_TRUE(errors.empty()) << ErrorTexts(errors).toStdString();
        ASSERT_EQ(reader.Commands.size(), 1u);
        EXPECT_EQ(reader.Commands[0].Command.number, GlowCommandType_GetDirectory);
        // The path is that of the element the command is addressed to, whether a node or a
        // parameter carried it.
        EXPECT_EQ(reader.Commands[0].Path, c.Path);
    }
}

TEST(EmberGlow, MatrixWithConnectionsFromHandWrittenBytes)
{
    // clang-format off
    const QByteArray ber = Bytes({
        0x60, 0x58, 0x6B, 0x56, 0xA0, 0x54, 0x71, 0x52,
        0xA0, 0x03, 0x0D, 0x01, 0x03,
        0xA1, 0x20, 0x31, 0x1E,
        0xA0, 0x08, 0x0C, 0x06, 'r', 'o', 'u', 't', 'e', 'r',
        0xA2, 0x03, 0x02, 0x01, 0x00,
        0xA3, 0x03, 0x02, 0x01, 0x00,
        0xA4, 0x03, 0x02, 0x01, 0x04,
        0xA5, 0x03, 0x02, 0x01, 0x08,
        0xA5, 0x29, 0x30, 0x27,
        0xA0, 0x12, 0x70, 0x10, 0xA0, 0x03, 0x02, 0x01, 0x01, 0xA1, 0x04, 0x0D, 0x02, 0x02, 0x05, 0xA2, 0x03, 0x02, 0x01, 0x00,
        0xA0, 0x11, 0x70, 0x0F, 0xA0, 0x03, 0x02, 0x01, 0x02, 0xA1, 0x03, 0x0D, 0x01, 0x07, 0xA2, 0x03, 0x02, 0x01, 0x01,
    });
    // clang-format on
    TRecordingReader reader;
    // The matrix is one element on the wire but gives several callbacks: one for the matrix itself
    // and one for each connection inside it.
    const auto errors = reader.Read(GlowFrame(ber));
    EXPECT_TRUE(errors.empty()) << ErrorTexts(errors).toStdString();
    ASSERT_EQ(reader.Matrices.size(), 1u);
    // Refers into reader.Matrices, so nothing may be read with this reader while the reference is
    // in use, as a push_back could move the elements.
    const SGlowMatrix& matrix = reader.Matrices[0].Matrix;
    EXPECT_EQ(reader.Matrices[0].Path, std::vector<int32_t> {3});
    EXPECT_EQ(matrix.identifier, "router");
    EXPECT_EQ(matrix.type, GlowMatrixType_OneToN);
    EXPECT_EQ(matrix.addressingMode, GlowMatrixAddressingMode_Linear);
    EXPECT_EQ(matrix.targetCount, 4);
    EXPECT_EQ(matrix.sourceCount, 8);
    ASSERT_EQ(reader.Connections.size(), 2u);
    // A connection holds just its target, sources and operation; the path it is reported with is
    // that of its matrix. The sources are packed like a path, as a relative OID, so 2 and 5 take
    // two octets.
    EXPECT_EQ(reader.Connections[0].Path, std::vector<int32_t> {3});
    EXPECT_EQ(reader.Connections[0].Connection.target, 1);
    EXPECT_EQ(reader.Connections[0].Connection.sources, (std::vector<int32_t> {2, 5}));
    EXPECT_EQ(reader.Connections[0].Connection.operation, GlowConnectionOperation_Absolute);
    EXPECT_EQ(reader.Connections[1].Connection.target, 2);
    EXPECT_EQ(reader.Connections[1].Connection.sources, std::vector<int32_t> {7});
    EXPECT_EQ(reader.Connections[1].Connection.operation, GlowConnectionOperation_Connect);
}

// Sends one parameter of each kind with all fields in a single package and compares field by
// field. Here the reader is fed our own output, so the exact bytes are left to the tests with
// hand-written ones.
TEST(EmberGlow, ParametersOfEveryKindRoundTrip)
{
    std::vector<SGlowParameter> sent;
    // iFill sets value and default value for the kind; the other fields are the same for each
    // parameter. The identifier takes its number from the count before the push, so it matches the
    // index used later: p0, p1 and so on.
    auto add = [&](EGlowParameterType iType, auto iFill) {
        SGlowParameter parameter;
        parameter.identifier = QByteArray("p") + QByteArray::number(int(sent.size()));
        parameter.description = "Ünïcode description";
        parameter.value.flag = iType;
        parameter.type = iType;
        parameter.defaultValue.flag = iType;
        iFill(parameter);
        // Each value carries its own kind in its flag. An integer minimum and a real maximum are
        // therefore sent with all parameters, whatever the parameter's own type is.
        parameter.minimum = {GlowParameterType_Integer, std::numeric_limits<int64_t>::min(), 0};
        parameter.maximum = {GlowParameterType_Real, 0, 1.5};
        parameter.access = GlowAccess_Write;
        parameter.format = "%d dB";
        parameter.enumeration = "off\non";
        parameter.factor = 10;
        parameter.isOnline = false;
        parameter.formula = "$/10";
        parameter.step = 2;
        parameter.streamIdentifier = 7;
        sent.push_back(parameter);
    };
    add(GlowParameterType_Integer, [](SGlowParameter& p) {
        p.value.integer = std::numeric_limits<int64_t>::max();
        p.defaultValue.integer = -5;
    });
    add(GlowParameterType_Real, [](SGlowParameter& p) {
        p.value.real = -0.1;
        p.defaultValue.real = 1e-300;
    });
    add(GlowParameterType_String, [](SGlowParameter& p) {
        // The trailing 0xFF is not valid UTF-8. It has to come back unchanged, which fails if the
        // codec converts strings on the way instead of passing their bytes through. Being an
        // end-of-frame byte, it must also be escaped.
        p.value.string = "Grüße\xff";
        p.defaultValue.string = "";
    });
    add(GlowParameterType_Boolean, [](SGlowParameter& p) { p.value.boolean = true; });
    add(GlowParameterType_Enum, [](SGlowParameter& p) {
        p.value.integer = 3;
        p.defaultValue.integer = 1;
    });
    add(GlowParameterType_Trigger, [](SGlowParameter&) {});
    // A zero octet, which would end a C string, and the start, end and escape bytes of the
    // framing, all as plain data.
    add(GlowParameterType_Octets, [](SGlowParameter& p) { p.value.octets = Bytes({0x00, 0xFE, 0xFF, 0xFD}); });

    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    for (size_t i = 0; i < sent.size(); ++i) {
        const int32_t path[] = {0, int32_t(i)};
        glow_writeQualifiedParameter(output, sent[i], GlowFieldFlag_All, path, 2);
    }
    glowOutput_finishPackage(output);

    TRecordingReader reader;
    const auto errors = reader.Read(output.framed);
    EXPECT_TRUE(errors.empty()) << ErrorTexts(errors).toStdString();
    ASSERT_EQ(reader.Parameters.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const SGlowParameter& a = sent[i];
        const SGlowParameter& b = reader.Parameters[i].Parameter;
        SCOPED_TRACE(int(a.type));
        // Expects the low 15 bits and the stream identifier's bit, written out and not taken from
        // GlowFieldFlag_All.
        EXPECT_EQ(reader.Parameters[i].Fields, 0x7FFFu | GlowFieldFlag_StreamIdentifier)
            << std::hex << reader.Parameters[i].Fields;
        EXPECT_EQ(b.identifier, a.identifier);
        EXPECT_EQ(b.description, a.description);
        EXPECT_EQ(b.value.flag, a.value.flag);
        // All members of the value are compared, not just the one its flag selects. The others
        // were left at their defaults when sent, so this also shows that the reader leaves them
        // alone.
        EXPECT_EQ(b.value.integer, a.value.integer);
        EXPECT_EQ(b.value.real, a.value.real);
        EXPECT_EQ(b.value.string, a.value.string);
        EXPECT_EQ(b.value.boolean, a.value.boolean);
        EXPECT_EQ(b.value.octets, a.value.octets);
        EXPECT_EQ(b.defaultValue.flag, a.defaultValue.flag);
        EXPECT_EQ(b.defaultValue.integer, a.defaultValue.integer);
        EXPECT_EQ(b.defaultValue.real, a.defaultValue.real);
        EXPECT_EQ(b.minimum.integer, a.minimum.integer);
        EXPECT_EQ(b.maximum.real, a.maximum.real);
        EXPECT_EQ(b.access, a.access);
        EXPECT_EQ(b.format, a.format);
        EXPECT_EQ(b.enumeration, a.enumeration);
        EXPECT_EQ(b.factor, a.factor);
        EXPECT_EQ(b.isOnline, a.isOnline);
        EXPECT_EQ(b.formula, a.formula);
        EXPECT_EQ(b.step, a.step);
        EXPECT_EQ(b.type, a.type);
        EXPECT_EQ(b.streamIdentifier, a.streamIdentifier);
    }
}

TEST(EmberGlow, PackageLongerThanAFrameGoesOutInSeveralAndArrivesInPieces)
{
    SGlowOutput output;
    glowOutput_init(output, 512, 0);
    glowOutput_beginPackage(output, true);
    for (int32_t i = 0; i < 200; ++i) {
        SGlowParameter parameter;
        parameter.identifier = QByteArray("level") + QByteArray::number(i);
        parameter.value.flag = GlowParameterType_Integer;
        // The LL suffix keeps the product in 64 bits; in 32 bits it would wrap. For i = 199 the
        // value is 0xC6FFFFFF39.
        parameter.value.integer = 0xFFFFFFFFLL * i;  // many 0xFF bytes to escape
        const int32_t path[] = {5, i};
        glow_writeQualifiedParameter(output, parameter, GlowFieldFlag_Identifier | GlowFieldFlag_Value, path, 2);
    }
    glowOutput_finishPackage(output);

    // Split into frames: none longer than the package size, flags first, middle ..., last.
    std::vector<QByteArray> messages;
    TS101Decoder decoder;
    decoder.OnMessage = [&](const QByteArray& iMessage) { messages.push_back(iMessage); };
    qsizetype start = 0;
    for (qsizetype i = 0; i < output.framed.size(); ++i) {
        // Escaping keeps 0xFF out of the frame's inside, so each one found here ends a frame. The
        // length from start counts the escapes and both frame bytes, and has to stay within the
        // 512 given to glowOutput_init.
        if (uint8_t(output.framed[i]) == 0xFF) {
            EXPECT_LE(i + 1 - start, 512);
            start = i + 1;
        }
    }
    decoder.Feed(reinterpret_cast<const uint8_t*>(output.framed.constData()), output.framed.size());
    // With at least four messages the second is neither the first nor the last, so its flags must
    // be those of a middle package.
    ASSERT_GT(messages.size(), 3u);
    EXPECT_EQ(uint8_t(messages.front()[4]), 0x80);
    EXPECT_EQ(uint8_t(messages[1][4]), 0x00);
    EXPECT_EQ(uint8_t(messages.back()[4]), 0x40);

    TRecordingReader reader;
    std::vector<SEmberError> errors;
    // Pieces of 7 bytes pay no regard to where frames begin or end, and the root collection runs
    // through all the frames. The reader therefore has to carry its state across calls and across
    // packages. At the end mid returns what is left, which may be shorter.
    for (qsizetype i = 0; i < output.framed.size(); i += 7) {
        const auto some = reader.Read(output.framed.mid(i, 7));
        errors.insert(errors.end(), some.begin(), some.end());
    }
    EXPECT_TRUE(errors.empty()) << ErrorTexts(errors).toStdString();
    ASSERT_EQ(reader.Parameters.size(), 200u);
    EXPECT_EQ(reader.Parameters[199].Parameter.value.integer, 0xFFFFFFFFLL * 199);
    EXPECT_EQ(reader.Parameters[199].Path, (std::vector<int32_t> {5, 199}));
}

TEST(EmberGlow, NestedElementsGetTheirParentsPath)
{
    // Node 1 { node 4 { parameter 2 "x" = true }, command getDirectory }, non-qualified.
    // clang-format off
    const QByteArray ber = Bytes({
        0x60, 0x2C, 0x6B, 0x2A, 0xA0, 0x28, 0x63, 0x26,
        0xA0, 0x03, 0x02, 0x01, 0x01,
        0xA2, 0x1F, 0x64, 0x1D,
        0xA0, 0x12, 0x63, 0x10, 0xA0, 0x03, 0x02, 0x01, 0x04,
        0xA2, 0x09, 0x64, 0x07, 0xA0, 0x05, 0x61, 0x03, 0xA0, 0x01, 0x02, // parameter 2 with a cut number
        0xA0, 0x07, 0x62, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x20,
    });
    // clang-format on
    TRecordingReader reader;
    const auto errors = reader.Read(GlowFrame(ber));
    // The inner parameter is broken (its number has no content): it alone is refused.
    ASSERT_EQ(errors.size(), 1u) << ErrorTexts(errors).toStdString();
    EXPECT_EQ(errors[0].code, EmberError_Element);
    ASSERT_EQ(reader.Nodes.size(), 2u);
    // A non-qualified element carries just its own number; the reader puts the parent's path in
    // front, giving 1 and then 1.4. The parent is reported before its child. Neither node has
    // contents here, yet both are reported.
    EXPECT_EQ(reader.Nodes[0].Path, std::vector<int32_t> {1});
    EXPECT_EQ(reader.Nodes[1].Path, (std::vector<int32_t> {1, 4}));
    // The command comes after the broken parameter in the stream and belongs to the outer node.
    // Its arrival with path 1 shows that the reader left node 4 correctly after the refusal.
    ASSERT_EQ(reader.Commands.size(), 1u);
    EXPECT_EQ(reader.Commands[0].Path, std::vector<int32_t> {1});
}

TEST(EmberGlow, BrokenInputIsRefusedAndTheNextFrameStillArrives)
{
    const QByteArray good = GoodFrame();
    QByteArray badCrc = good;
    // The last byte is the end of the frame, so the one before it belongs to the CRC. Changing one
    // bit there leaves the message itself intact; good keeps its own bytes, as QByteArray detaches
    // on this write.
    badCrc[badCrc.size() - 2] = char(uint8_t(badCrc[badCrc.size() - 2]) ^ 0x01);
    // A second, good parameter "b" beside an element that cannot be read.
    auto withSibling = [](const QByteArray& iBadItem) {
        // Path 9 with the identifier "bad", the name looked for at the end of the loop. It stands
        // behind the unreadable item, so it arrives only if the reader skips exactly that item.
        const QByteArray goodItem = Bytes({0xA0, 0x12, 0x69, 0x10, 0xA0, 0x03, 0x0D, 0x01, 0x09, 0xA1,
                                           0x09, 0x31, 0x07, 0xA0, 0x05, 0x0C, 0x03, 'b',  'a',  'd'});
        QByteArray collection = iBadItem + goodItem;
        TBerWriter writer;
        writer.Begin(TBerTag::Application(0));
        writer.Begin(TBerTag::Application(11));
        // WriteRaw adds the items as they are, while Begin and End work out the lengths around
        // them. The enclosing levels are thus well formed and the fault is confined to the item.
        writer.WriteRaw(collection);
        writer.End();
        writer.End();
        return GlowFrame(writer.Take());
    };
    // One row of the table. Code is the kind of the first error expected, which also tells the
    // level at which the input is refused: frame, message or single element.
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        EEmberErrorCode Code;
        size_t ParametersBeforeGood;  // parameters delivered from the broken input itself
        const char* Text = nullptr;  // the reason, where it is not clear from the code alone
    };
    // Framing and message errors discard everything in the input, so nothing is delivered from it.
    // The Root cut at 30 bytes still has a whole identifier, yet must give no parameter. Element
    // errors cost one element, so the sibling arrives and the count is 1. The numeric limits are
    // passed by the smallest step: the path number 88 80 80 80 00 is 2^31, one above 0x7FFFFFFF,
    // and the factor is 2^32, which needs a 33rd bit.
    const std::vector<TCase> cases = {
        {"wrong CRC", badCrc, EmberError_Framing, 0},
        {"frame cut off by the next BOF", good.left(20), EmberError_Framing, 0},
        {"frame too short", Bytes({0xFE, 0x00, 0xFF}), EmberError_Framing, 0},
        {"escape before EOF", Bytes({0xFE, 0x00, 0x0E, 0x01, 0x01, 0xFD, 0xFF}), EmberError_Framing, 0},
        {"escape before 0xF8", Bytes({0xFE, 0x00, 0xFD, 0xF8, 0xFF}), EmberError_Framing, 0},
        {"unescaped 0xF9", Bytes({0xFE, 0x00, 0xF9, 0x0E, 0x01, 0x01, 0xFF}), EmberError_Framing, 0},
        {"message too short", S101Frame(Bytes({0x00, 0x0E})), EmberError_Message, 0},
        {"package header cut off", S101Frame(Bytes({0x00, 0x0E, 0x00, 0x01, 0xC0})), EmberError_Message, 0},
        {"unknown DTD", S101Frame(Bytes({0x00, 0x0E, 0x00, 0x01, 0xC0, 0x07, 0x00})), EmberError_Message, 0},
        {"package without its first", GlowFrame(kGainParameterBer, 0x40), EmberError_Message, 0},
        {"Root longer than the message", GlowFrame(kGainParameterBer.left(30)), EmberError_Message, 0},
        // A length of 2 in nine octets, followed by its two content octets: refused for its form.
        {"length of nine bytes", GlowFrame(Bytes({0x60, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x61, 0x00})),
         EmberError_Message, 0, "Malformed BER: length too large"},
        {"indefinite length never ended", GlowFrame(kStudioNodeIndefiniteBer.left(kStudioNodeIndefiniteBer.size() - 2)),
         EmberError_Message, 0},
        {"no Root", GlowFrame(Bytes({0x61, 0x00})), EmberError_Message, 0},
        // Every level closed again: refused for its depth alone.
        {"nested too deeply",
         GlowFrame(Bytes({0x60, 0x80}) + Bytes({0xA0, 0x80}).repeated(1000) + Bytes({0x00, 0x00}).repeated(1001)),
         EmberError_Message, 0, "Malformed BER: nested too deeply"},
        {"integer wider than 64 bits",
         withSibling(Bytes({0xA0, 0x18, 0x69, 0x16, 0xA0, 0x03, 0x0D, 0x01, 0x08, 0xA1, 0x0F, 0x31, 0x0D,
                            0xA2, 0x0B, 0x02, 0x09, 1,    0,    0,    0,    0,    0,    0,    0,    0})),
         EmberError_Element, 1},
        {"path number wider than 31 bits",
         withSibling(Bytes({0xA0, 0x0B, 0x69, 0x09, 0xA0, 0x07, 0x0D, 0x05, 0x88, 0x80, 0x80, 0x80, 0x00})),
         EmberError_Element, 1},
        {"factor wider than 32 bits",
         withSibling(Bytes({0xA0, 0x14, 0x69, 0x12, 0xA0, 0x03, 0x0D, 0x01, 0x08, 0xA1, 0x0B,
                            0x31, 0x09, 0xA8, 0x07, 0x02, 0x05, 1,    0,    0,    0,    0})),
         EmberError_Element, 1},
        {"value of a constructed type",
         withSibling(Bytes(
             {0xA0, 0x0F, 0x69, 0x0D, 0xA0, 0x03, 0x0D, 0x01, 0x08, 0xA1, 0x06, 0x31, 0x04, 0xA2, 0x02, 0x30, 0x00})),
         EmberError_Element, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new reader for each case, so that state left by one broken input cannot affect the
        // next.
        TRecordingReader reader;
        // Broken and good bytes go in together, so the reader has to find the good frame within
        // the same call. The cut-off frame depends on this: the start byte of the good one is what
        // ends it.
        const auto errors = reader.Read(c.Bytes + good);
        ASSERT_FALSE(errors.empty());
        // Just the first error is fixed; the reader may report more for the same input.
        EXPECT_EQ(errors[0].code, c.Code) << ErrorTexts(errors).toStdString();
        if (c.Text) {
            EXPECT_TRUE(errors[0].text.contains(QLatin1String(c.Text))) << ErrorTexts(errors).toStdString();
        }
        // The extra one is the gain parameter of the good frame. The exact count also catches a
        // broken element that is delivered in spite of its error.
        ASSERT_EQ(reader.Parameters.size(), c.ParametersBeforeGood + 1) << ErrorTexts(errors).toStdString();
        EXPECT_EQ(reader.Parameters.back().Parameter.identifier, "gain");
        EXPECT_EQ(reader.Parameters.back().Parameter.value.integer, int64_t(1) << 40);
        if (c.ParametersBeforeGood == 1) {
            EXPECT_EQ(reader.Parameters[0].Parameter.identifier, "bad");
        }
    }
}

TEST(EmberGlow, ACallbackThatThrowsIsReportedAfterTheDecodeAndTheNextElementArrives)
{
    std::vector<std::pair<int, QString>> reported;
    // The error function is installed through a free function and not tied to this reader. It
    // captures the local vector by reference, so it has to be removed before the test returns.
    ember_init([&](int iCode, const QString& iText) { reported.emplace_back(iCode, iText); }, nullptr);
    TRecordingReader reader;
    reader.ThrowOn = "p0";
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    for (int32_t i = 0; i < 2; ++i) {
        SGlowParameter parameter;
        parameter.identifier = QByteArray("p") + QByteArray::number(i);
        const int32_t path[] = {i};
        glow_writeQualifiedParameter(output, parameter, GlowFieldFlag_Identifier, path, 1);
    }
    glowOutput_finishPackage(output);
    const auto errors = reader.Read(output.framed);
    // Done before the assertions, because a failing ASSERT leaves the test at once and would keep
    // a function installed that refers to a destroyed vector.
    ember_init(nullptr, nullptr);

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, EmberError_Callback);
    // The reader catches the exception, puts the callback's name in front of its text and returns
    // it as an error, so Read does not throw.
    EXPECT_EQ(errors[0].text, QStringLiteral("OnGlowParameter: handler refused p0"));
    // p0 was refused before it could be recorded, and p1 from the same package still arrived. An
    // exception in a callback costs one element, not the rest of the package.
    ASSERT_EQ(reader.Parameters.size(), 1u);
    EXPECT_EQ(reader.Parameters[0].Parameter.identifier, "p1");
    ASSERT_EQ(reported.size(), 1u) << "the installed error function hears of it once the decode is done";
    EXPECT_EQ(reported[0].second, errors[0].text);
}

// Misuse shows as an EBerError exception, which the caller can catch, and the output stays usable
// afterwards.
TEST(EmberGlow, OutputMisuseFailsAnAssertion)
{
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    SGlowNode node;
    const int32_t path[] = {1};
    EXPECT_THROW(glow_writeQualifiedNode(output, node, GlowFieldFlag_All, path, 1), EBerError) << "outside a package";
    glowOutput_beginPackage(output, true);
    // A qualified node needs at least one path number. The empty path is accepted for commands,
    // which can stand directly in the root collection.
    EXPECT_THROW(glow_writeQualifiedNode(output, node, GlowFieldFlag_All, path, 0), EBerError) << "the root";
    // The refused write must not have left partial bytes in the package, otherwise it would not
    // count as empty here.
    EXPECT_EQ(glowOutput_finishPackage(output), 0) << "an empty package sends nothing";
}
