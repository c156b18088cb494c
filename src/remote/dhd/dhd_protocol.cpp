/*
 * Turns console messages into bytes for three wire formats and back, and builds or interprets the
 * individual messages. Outgoing, a catalogue function picks an ID through PickID and packs
 * big-endian data, and an encoder wraps the result for one transport. Incoming, a reader's Feed
 * appends a chunk to its own buffer, cuts out what is complete and returns outcomes in arrival
 * order, which the parse functions then interpret. Readers report bad input as refusals instead of
 * throwing, while building and encoding throw EDHDError. State between calls lives only in the
 * readers, so one reader must see one byte stream, in order.
 */
#include "remote/dhd/dhd_protocol.h"

#include "classes/texts/text_encoding.h"

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;

namespace {

constexpr char kSerialStart = 0x02;
constexpr char kSerialEnd = 0x08;
constexpr char kRM3200DStart = 0x02;
constexpr char kRM3200DEnd = 0x03;
// The escape byte is itself below 0x20, so a data byte of 0x0A travels as 0x0A 0x2A.
constexpr char kEscape = 0x0A;
// No sound frame is longer: a start, every byte of the longest payload escaped, a checksum and
// an end, with room to spare. Bytes beyond it without an end are noise on the line (a wrong
// baud rate, another device): kept, they would grow without bound and be searched again on
// every read.
constexpr qsizetype kMaxPendingFrame = 64;

// The unsigned type matters: where char is signed, a byte from 0x80 up would turn negative and
// spoil the shifts and comparisons built on it. The index is not checked here, so callers test the
// size first.
std::uint8_t Byte(const QByteArray& iBytes, qsizetype iIndex) { return std::uint8_t(iBytes[iIndex]); }

// Runs before an encoder writes anything. The limit keeps the length within the RM3200D's four-bit
// field and the TCP packet's padding count positive.
void CheckDataLength(const TDHDMessage& iMessage)
{
    if (iMessage.Data.size() > DHD_MAX_DATA)
        throw EDHDError(u"Data is too long."_s);
}

// The ID's bits 24..28 (or 24..27 for the RM3200D, with the length above them), then 16..23,
// 8..15 and 0..7.
void AppendID(QByteArray& ioBytes, std::uint32_t iID)
{
    // The top ID byte is left to the caller, which must append it first, because its upper bits
    // differ between the framings.
    ioBytes.append(char((iID >> 16) & 0xFF));
    ioBytes.append(char((iID >> 8) & 0xFF));
    ioBytes.append(char(iID & 0xFF));
}

// Needs four readable bytes from iAt. iTopMask removes whatever shares the first byte with the ID:
// 0x0F cuts off the RM3200D's length, 0x1F keeps the five ID bits of the serial framing, and 0xFF
// keeps the whole byte for TCP.
std::uint32_t ReadID(const QByteArray& iBytes, qsizetype iAt, std::uint32_t iTopMask)
{
    return ((Byte(iBytes, iAt) & iTopMask) << 24) | (std::uint32_t(Byte(iBytes, iAt + 1)) << 16)
        | (std::uint32_t(Byte(iBytes, iAt + 2)) << 8) | Byte(iBytes, iAt + 3);
}

TDHDReceived Accepted(TDHDMessage iMessage, char iAnswer, QByteArray iRaw)
{
    return TDHDReceived{true, std::move(iMessage), QString(), iAnswer, std::move(iRaw)};
}

TDHDReceived Refused(const QString& iError, char iAnswer, QByteArray iRaw)
{
    return TDHDReceived{false, TDHDMessage{}, iError, iAnswer, std::move(iRaw)};
}

// High byte first, low 16 bits only. Negative values go out in two's complement: -1000 is 0xFC18
// and becomes FC 18, which DHDParseLevelReport turns back with its int16 cast.
void AppendWord(QByteArray& ioBytes, int iValue)
{
    ioBytes.append(char((iValue >> 8) & 0xFF));
    ioBytes.append(char(iValue & 0xFF));
}

QByteArray Words(std::initializer_list<int> iWords)
{
    QByteArray bytes;
    for (int w : iWords)
        AppendWord(bytes, w);
    return bytes;
}

// The RM3200D's short ID for a message it knows; "Unsupported command" for the others.
std::uint32_t PickID(TDHDConsoleType iType, std::uint32_t iLongID, std::uint32_t iShortID)
{
    if (iType != ctRM3200D)
        return iLongID;
    // Zero is the catalogue's mark for a message without a short ID, so it can never serve as a
    // real one.
    if (iShortID == 0)
        throw EDHDError(u"Unsupported command"_s);
    return iShortID;
}

// The outcome of reading one firmware 5/6/7 frame from the 0x02 at 0 to the 0x08 at iEnd.
struct TSerialFrameCheck {
    TDHDReceived Result;
    // The payload is complete without the byte before iEnd, and its checksum is 0x08: the 0x08
    // at iEnd is then the checksum, and the frame ends one byte later.
    bool ChecksumMayBeEnd = false;
};

// Expects the start byte at index 0 and iEnd inside the buffer. It only judges the bytes; removing
// them is left to Feed, which may call it a second time with a later end.
TSerialFrameCheck CheckSerialFrame(const QByteArray& iBuffer, qsizetype iEnd)
{
    TSerialFrameCheck check;
    const QByteArray raw = iBuffer.left(iEnd + 1);
    {
        // Reads everything between start and iEnd as payload, as if the checksum were the byte at
        // iEnd. This comes before the length test below because five payload bytes would put such
        // a checksum at index 6, which that test refuses.
        QByteArray whole;
        if (DHDUnescape(iBuffer.mid(1, iEnd - 1), whole) && whole.size() >= 5 && DHDChecksum(whole) == 0x08)
            check.ChecksumMayBeEnd = std::uint8_t(whole[0]) + 5 == whole.size();
    }
    // Start, at least five payload bytes, checksum, end.
    if (iEnd < 7) {
        // The smallest frame is 1 + 5 + 1 + 1 = 8 bytes, so its end is at index 7 or later.
        // Anything shorter gets no answer, whereas the refusals further down send a NAK.
        check.Result = Refused(u"Frame too short"_s, 0, raw);
        return check;
    }
    QByteArray payload;
    // Stops before the checksum at iEnd - 1. That byte is sent unescaped, and a checksum of 0x0A
    // would otherwise look like an escape with nothing after it.
    if (!DHDUnescape(iBuffer.mid(1, iEnd - 2), payload)) {
        check.Result = Refused(u"Bad escape sequence"_s, DHD_NAK, raw);
        return check;
    }
    if (payload.size() < 5) {
        check.Result = Refused(u"Frame too short"_s, DHD_NAK, raw);
        return check;
    }
    const int length = Byte(payload, 0);
    if (length > DHD_MAX_DATA) {
        check.Result = Refused(u"Data length %1 above %2"_s.arg(length).arg(DHD_MAX_DATA), DHD_NAK, raw);
        return check;
    }
    // One length byte, four ID bytes and the data: a length of 3 requires exactly 8 unescaped
    // bytes.
    if (payload.size() != length + 5) {
        check.Result = Refused(
            u"Frame of %1 bytes for %2 data bytes"_s.arg(payload.size()).arg(length), DHD_NAK, raw);
        return check;
    }
    // Calculated over the unescaped payload, as DHDEncodeSerialFrame does; summing the escaped
    // bytes would give another value.
    const std::uint8_t expected = DHDChecksum(payload);
    const std::uint8_t received = Byte(iBuffer, iEnd - 1);
    if (expected != received) {
        check.Result = Refused(u"Checksum error (received %1, expected %2)"_s
                                   .arg(received, 2, 16, QChar(u'0'))
                                   .arg(expected, 2, 16, QChar(u'0'))
                                   .toUpper(),
                               DHD_NAK, raw);
        return check;
    }
    check.Result = Accepted(TDHDMessage{ReadID(payload, 1, 0x1F), payload.mid(5)}, DHD_ACK, raw);
    return check;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Framing

QByteArray DHDEscape(const QByteArray& iBytes)
{
    QByteArray result;
    result.reserve(iBytes.size() * 2);
    for (const char c : iBytes) {
        // Compared as unsigned, since a signed char from 0x80 up would count as below 0x20. After
        // escaping, the only byte below 0x20 left is 0x0A, so the start, end, ACK and NAK values
        // cannot occur inside: 0x03 becomes 0A 23.
        if (std::uint8_t(c) < 0x20) {
            result.append(kEscape);
            result.append(char(std::uint8_t(c) + 0x20));
        } else
            result.append(c);
    }
    return result;
}

// The two arguments must be different arrays, because the output is cleared before the input is
// read. On false, oBytes holds just the part decoded so far and must not be used.
bool DHDUnescape(const QByteArray& iBytes, QByteArray& oBytes)
{
    oBytes.clear();
    oBytes.reserve(iBytes.size());
    for (qsizetype i = 0; i < iBytes.size(); ++i) {
        // Other bytes below 0x20 are accepted as they are, although DHDEscape would not have
        // produced them.
        if (iBytes[i] != kEscape) {
            oBytes.append(iBytes[i]);
            continue;
        }
        if (i + 1 >= iBytes.size() || Byte(iBytes, i + 1) < 0x20)
            return false;
        oBytes.append(char(Byte(iBytes, i + 1) - 0x20));
        ++i;
    }
    return true;
}

std::uint8_t DHDChecksum(const QByteArray& iPayload)
{
    // For the payload 00 00 the sum goes 0xAA doubled to 0x54, then 0xFE doubled to 0xFC. The
    // doubling comes last, so the result is even, and it can equal the start or end byte, which
    // the serial reader has to allow for. An empty payload gives 0.
    unsigned sum = 0;
    for (const char c : iPayload)
        sum = (((sum + (std::uint8_t(c) ^ 0xAAu)) & 0xFFu) * 2u) & 0xFFu;
    return std::uint8_t(sum);
}

std::uint16_t DHDCrc15(const QByteArray& iBytes)
{
    std::uint16_t crc = 0;
    for (const char c : iBytes) {
        const std::uint8_t b = std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit) {
            const bool dataBit = (b >> bit) & 1;
            // Must be read before the shift pushes it out; the mask then holds the register to 15
            // bits. For a byte of 0x01 the first bit gives 0x4599 and the second 0x4EAB.
            const bool topBit = (crc >> 14) & 1;
            crc = std::uint16_t((crc << 1) & 0x7FFF);
            if (dataBit != topBit)
                crc ^= 0x4599;
        }
    }
    return crc;
}

// Layout: length, a zero byte, four ID bytes, data from offset 6, then zeros up to 16 bytes.
// Fader-on with three data bytes fills 9 and gets 7 zeros; even 8 data bytes leave 2.
QByteArray DHDEncodeTCPPacket(const TDHDMessage& iMessage)
{
    CheckDataLength(iMessage);
    QByteArray packet;
    packet.reserve(DHD_TCP_PACKET_SIZE);
    packet.append(char(iMessage.Data.size()));
    packet.append(char(0));
    packet.append(char((iMessage.ID >> 24) & 0x1F));
    AppendID(packet, iMessage.ID);
    packet.append(iMessage.Data);
    packet.append(DHD_TCP_PACKET_SIZE - packet.size(), char(0));
    return packet;
}

// The checksum covers the plain payload and is appended after escaping, so it goes out raw. For
// DHDAllPFLOffMessage the payload 00 11 16 00 00 has the checksum 0xCC and the frame is 02 0A 20
// 0A 31 0A 36 0A 20 0A 20 CC 08.
QByteArray DHDEncodeSerialFrame(const TDHDMessage& iMessage)
{
    CheckDataLength(iMessage);
    QByteArray payload;
    payload.append(char(iMessage.Data.size()));
    payload.append(char((iMessage.ID >> 24) & 0x1F));
    AppendID(payload, iMessage.ID);
    payload.append(iMessage.Data);
    QByteArray frame;
    frame.append(kSerialStart);
    frame.append(DHDEscape(payload));
    frame.append(char(DHDChecksum(payload)));
    frame.append(kSerialEnd);
    return frame;
}

QByteArray DHDEncodeRM3200DFrame(const TDHDMessage& iMessage)
{
    CheckDataLength(iMessage);
    QByteArray payload;
    // Length and top ID bits share one byte: three data bytes under the ID 0x010E start with 30 00
    // 01 0E.
    payload.append(char((iMessage.Data.size() << 4) | ((iMessage.ID >> 24) & 0x0F)));
    AppendID(payload, iMessage.ID);
    payload.append(iMessage.Data);
    // Only the low 8 of the 15 CRC bits are sent. They join the payload before escaping, unlike
    // the other serial framing's checksum, because the reader closes a packet at the first 0x03 it
    // meets.
    payload.append(char(DHDCrc15(payload) & 0xFF));
    QByteArray frame;
    frame.append(kRM3200DStart);
    frame.append(DHDEscape(payload));
    frame.append(kRM3200DEnd);
    return frame;
}

QString DHDHexBytes(const QByteArray& iBytes)
{
    return QString::fromLatin1(iBytes.toHex(' ').toUpper());
}

std::vector<TDHDReceived> TDHDTCPPacketReader::Feed(const QByteArray& iBytes)
{
    // Packets carry no start mark, so their borders are counted from the first byte fed. A
    // remainder from an earlier connection would shift all later packets unless Clear is called
    // first.
    fBuffer.append(iBytes);
    std::vector<TDHDReceived> result;
    qsizetype at = 0;
    for (; at + DHD_TCP_PACKET_SIZE <= fBuffer.size(); at += DHD_TCP_PACKET_SIZE) {
        const int length = Byte(fBuffer, at);
        if (length > DHD_MAX_DATA) {
            result.push_back(Refused(u"Data length %1 above %2"_s.arg(length).arg(DHD_MAX_DATA), 0,
                                     fBuffer.mid(at, DHD_TCP_PACKET_SIZE)));
            // The loop header still advances by a whole packet, so the next one is read from its
            // proper border.
            continue;
        }
        result.push_back(Accepted(TDHDMessage{ReadID(fBuffer, at + 2, 0xFF), fBuffer.mid(at + 6, length)}, 0,
                                  fBuffer.mid(at, DHD_TCP_PACKET_SIZE)));
    }
    // Drops the handled packets in one go and keeps the remainder: of 20 bytes, 4 stay for the
    // next call.
    fBuffer.remove(0, at);
    return result;
}

// Each pass of the loop either removes bytes from the front and goes on, or breaks with the
// unfinished frame still buffered. The next call judges that frame again from its start, so
// nothing but the buffer has to be remembered.
std::vector<TDHDReceived> TDHDSerialFrameReader::Feed(const QByteArray& iBytes)
{
    fBuffer.append(iBytes);
    std::vector<TDHDReceived> result;
    for (;;) {
        const qsizetype start = fBuffer.indexOf(kSerialStart);
        if (start < 0) {
            fBuffer.clear();
            break;
        }
        // Puts the start byte at index 0, which the searches below and CheckSerialFrame rely on.
        fBuffer.remove(0, start);
        const qsizetype end = fBuffer.indexOf(kSerialEnd, 1);
        if (end < 0) {
            // An escaped payload never holds 0x02: a second one before any end starts a new
            // frame, and the bytes before it never become one. The last byte may be a
            // checksum of 0x02 still waiting for its end.
            const qsizetype restart = fBuffer.lastIndexOf(kSerialStart, fBuffer.size() - 2);
            // Index 0 is the pending frame's own start and no restart. With a single byte buffered
            // the search position is -1, which Qt takes as the last byte, so that case also gives
            // 0.
            if (restart > 0) {
                result.push_back(Refused(u"Incomplete frame dropped"_s, 0, fBuffer.left(restart)));
                fBuffer.remove(0, restart);
            }
            if (fBuffer.size() > kMaxPendingFrame) {
                result.push_back(Refused(u"Frame too long dropped"_s, 0, fBuffer));
                fBuffer.clear();
            }
            break;
        }
        // The same for a frame the end of which is in: a 0x02 inside it before the checksum.
        const qsizetype restart = end >= 3 ? fBuffer.lastIndexOf(kSerialStart, end - 2) : 0;
        // The test for end >= 3 is needed: with the end at index 1, end - 2 would be -1 and Qt
        // would search back from the end of the whole buffer, possibly finding the start of a
        // later frame.
        if (restart > 0) {
            result.push_back(Refused(u"Incomplete frame dropped"_s, 0, fBuffer.left(restart)));
            fBuffer.remove(0, restart);
            continue;
        }
        TSerialFrameCheck first = CheckSerialFrame(fBuffer, end);
        if (first.Result.Ok) {
            result.push_back(std::move(first.Result));
            fBuffer.remove(0, end + 1);
            continue;
        }
        // A checksum of 0x08 looks like the end: the frame then ends with a second 0x08.
        if (first.ChecksumMayBeEnd) {
            // Neither accepted nor refused yet: the frame stays buffered and is checked again when
            // more bytes come. Refusing it now would lose a good frame whose last byte sits in the
            // next chunk.
            if (end + 1 >= fBuffer.size())
                break;  // its end has not arrived yet
            if (fBuffer[end + 1] == kSerialEnd) {
                // For a frame ending in 08 08 the first attempt took the checksum for the end.
                // Moving the end one byte on puts the first 08 in the checksum's place.
                TSerialFrameCheck second = CheckSerialFrame(fBuffer, end + 1);
                if (second.Result.Ok) {
                    result.push_back(std::move(second.Result));
                    fBuffer.remove(0, end + 2);
                    continue;
                }
            }
        }
        // If the later end did not work either, the first refusal stands. Only the bytes up to the
        // first end go, so a frame following directly is still read.
        result.push_back(std::move(first.Result));
        fBuffer.remove(0, end + 1);
    }
    return result;
}

std::vector<TDHDReceived> TDHDRM3200DFrameReader::Feed(const QByteArray& iBytes)
{
    std::vector<TDHDReceived> result;
    for (const char c : iBytes) {
        // Escaping keeps 0x02, 0x03, ACK and NAK out of a packet's content. A start can therefore
        // open a new packet in any state, and ACK or NAK can be skipped even inside one without
        // losing data. Two starts in a row discard nothing and report nothing.
        if (c == kRM3200DStart) {
            if (fInsidePacket && !fPacketBuffer.isEmpty())
                result.push_back(Refused(u"Incomplete frame dropped"_s, 0, kRM3200DStart + fPacketBuffer));
            fPacketBuffer.clear();
            fInsidePacket = true;
        } else if (c == DHD_NAK || c == DHD_ACK) {
            // The console's answers to our frames: nothing waits for them.
        } else if (c == kRM3200DEnd) {
            if (!fInsidePacket)
                continue;
            fInsidePacket = false;
            const QByteArray raw = kRM3200DStart + fPacketBuffer + kRM3200DEnd;
            QByteArray packet;
            if (!DHDUnescape(fPacketBuffer, packet)) {
                result.push_back(Refused(u"Bad escape sequence"_s, DHD_NAK, raw));
                continue;
            }
            // Length and top ID bits in one byte, three more ID bytes and the CRC byte make five,
            // even without data.
            if (packet.size() < 5) {
                result.push_back(Refused(u"Frame too short"_s, DHD_NAK, raw));
                continue;
            }
            const int length = Byte(packet, 0) >> 4;
            if (length + 5 != packet.size()) {
                result.push_back(Refused(
                    u"Frame of %1 bytes for %2 data bytes"_s.arg(packet.size() - 1).arg(length), DHD_NAK, raw));
                continue;
            }
            // The four-bit length can reach 15, so a packet of matching size may still claim too
            // much: 12 data bytes in 17 pass the size test and are refused here.
            if (length > DHD_MAX_DATA) {
                result.push_back(Refused(u"Data length %1 above %2"_s.arg(length).arg(DHD_MAX_DATA), DHD_NAK, raw));
                continue;
            }
            const QByteArray payload = packet.left(packet.size() - 1);
            const std::uint8_t expected = std::uint8_t(DHDCrc15(payload) & 0xFF);
            const std::uint8_t received = Byte(packet, packet.size() - 1);
            if (expected != received) {
                result.push_back(Refused(u"CRC error (received %1, expected %2)"_s
                                             .arg(received, 2, 16, QChar(u'0'))
                                             .arg(expected, 2, 16, QChar(u'0'))
                                             .toUpper(),
                                         DHD_NAK, raw));
                continue;
            }
            result.push_back(Accepted(TDHDMessage{ReadID(payload, 0, 0x0F), payload.mid(4)}, DHD_ACK, raw));
        } else if (fInsidePacket) {
            fPacketBuffer.append(c);
            // Counts the bytes still escaped. Once the packet is given up, what follows is ignored
            // until the next start byte.
            if (fPacketBuffer.size() > kMaxPendingFrame) {
                result.push_back(Refused(u"Frame too long dropped"_s, 0, kRM3200DStart + fPacketBuffer));
                fPacketBuffer.clear();
                fInsidePacket = false;
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The catalogue

TDHDMessage DHDMonitorChannelMessage(TDHDConsoleType iType, int iLeft, int iNumber, int iRight)
{
    QByteArray data;
    AppendWord(data, iLeft);
    // Only the low 8 bits of the number are sent; left and right get 16 bits each.
    data.append(char(iNumber & 0xFF));
    data.append(char(0));
    AppendWord(data, iRight);
    return {PickID(iType, DHD_ID_MONITOR_CHANNEL, 0x0100), data};
}

TDHDMessage DHDFaderOnMessage(TDHDConsoleType iType, int iChannel, bool iOn)
{
    QByteArray data = Words({iChannel});
    data.append(char(iOn ? 1 : 0));
    return {PickID(iType, DHD_ID_FADER_ON, 0x0102), data};
}

TDHDMessage DHDFaderOnRequestMessage(TDHDConsoleType iType, int iFader)
{
    // Same ID as the on/off message but without the state byte. The zero makes PickID throw for
    // the RM3200D, as in the other requests.
    return {PickID(iType, DHD_ID_FADER_ON, 0), Words({iFader})};
}

TDHDMessage DHDFaderLevelMessage(TDHDConsoleType iType, int iFader, int iLevel)
{
    return {PickID(iType, DHD_ID_FADER_LEVEL, 0), Words({iFader, iLevel})};
}

TDHDMessage DHDFaderLevelRequestMessage(TDHDConsoleType iType, int iFader)
{
    return {PickID(iType, DHD_ID_FADER_LEVEL, 0), Words({iFader})};
}

std::vector<TDHDMessage> DHDLevelNotificationMessage(TDHDLevelNotification iMode)
{
    // The result is a list so that this mode can yield no message at all; the caller just sends
    // what it gets.
    if (iMode == lnNone)
        return {};
    return {TDHDMessage{DHD_ID_FADER_LEVEL, QByteArray(1, char(iMode == lnChannel ? 0x02 : 0x01))}};
}

TDHDMessage DHDChannelInputNumberMessage(TDHDConsoleType iType, int iFader, int iChannel)
{
    return {PickID(iType, DHD_ID_CHANNEL_INPUT, 0x010D), Words({iFader, iChannel})};
}

TDHDMessage DHDChannelInputNumberRequestMessage(TDHDConsoleType iType, int iFader)
{
    return {PickID(iType, DHD_ID_CHANNEL_INPUT, 0), Words({iFader})};
}

TDHDMessage DHDLogicMessage(TDHDConsoleType iType, int iAddress, bool iOn)
{
    QByteArray data = Words({iAddress});
    data.append(char(iOn ? 1 : 0));
    return {PickID(iType, DHD_ID_LOGIC, 0x010E), data};
}

TDHDMessage DHDLogicRequestMessage(TDHDConsoleType iType, int iAddress)
{
    return {PickID(iType, DHD_ID_LOGIC, 0), Words({iAddress})};
}

std::vector<TDHDMessage> DHDChannelDisplayMessages(TDHDConsoleType iType, int iChannel, const QString& iText)
{
    const std::uint32_t id = PickID(iType, DHD_ID_CHANNEL_DISPLAY, 0x0114);
    // Converted before cutting, so that the pieces count bytes of the console's character set and
    // not UTF-16 units.
    const QByteArray text = TextToWindows1252(iText);
    auto piece = [&](int iSegment) {
        // Past the end of the text mid returns nothing and the piece becomes four blanks. "Studio"
        // gives "Stud", "io  " and, on firmware 6 and 7, two blank pieces; characters beyond the
        // last segment are dropped.
        QByteArray chars = text.mid(iSegment * 4, 4);
        chars.append(4 - chars.size(), ' ');
        return chars;
    };
    std::vector<TDHDMessage> messages;
    switch (iType) {
    case ctFirmware7:
    case ctFirmware6:
        // Channel, segment number, a zero and four characters fill exactly the 8 bytes a message
        // may hold, hence the split into segments.
        for (int segment = 0; segment < 4; ++segment) {
            QByteArray data = Words({iChannel});
            data.append(char(segment));
            data.append(char(0));
            data.append(piece(segment));
            messages.push_back({id, data});
        }
        break;
    case ctFirmware5: {
        QByteArray data = Words({iChannel});
        data.append(char(0));
        data.append(char(0));
        data.append(piece(0));
        messages.push_back({id, data});
        break;
    }
    case ctRM3200D: {
        QByteArray data = Words({iChannel});
        data.append(piece(0));
        messages.push_back({id, data});
        break;
    }
    }
    return messages;
}

TDHDMessage DHDChannelDisplayResetMessage(TDHDConsoleType iType, int iChannel)
{
    // The display message's ID with the channel alone and no characters.
    return {PickID(iType, DHD_ID_CHANNEL_DISPLAY, 0x0114), Words({iChannel})};
}

TDHDMessage DHDPFLMessage(TDHDConsoleType iType, int iChannel, bool iOn, bool iAutoMute)
{
    QByteArray data = Words({iChannel});
    data.append(char(iOn ? 1 : 0));
    data.append(char(iAutoMute ? 1 : 0));
    return {PickID(iType, DHD_ID_PFL, 0x0116), data};
}

TDHDMessage DHDAllPFLOffMessage(TDHDConsoleType iType) { return {PickID(iType, DHD_ID_PFL, 0x0116), QByteArray()}; }

TDHDMessage DHDOutputRoutingMessage(TDHDConsoleType iType, std::uint32_t iOutput, std::uint32_t iInput)
{
    QByteArray data;
    // Output first, then input, each as four bytes with the highest first, which again fills all 8
    // data bytes.
    for (std::uint32_t value : {iOutput, iInput})
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(char((value >> shift) & 0xFF));
    return {PickID(iType, DHD_ID_OUTPUT_ROUTING, 0), data};
}

// The output arguments are written only on success, so a caller's values survive an ignored
// message. Firmware consoles may send more than three data bytes; the extra ones are not read.
bool DHDParseLogic(TDHDConsoleType iType, const TDHDMessage& iMessage, int& oAddress, bool& oOn)
{
    if (iType == ctRM3200D) {
        if ((iMessage.ID != 0x010E && iMessage.ID != 0x050E && iMessage.ID != 0x070E) || iMessage.Data.size() != 3)
            return false;
    } else if (iMessage.ID != DHD_ID_LOGIC || iMessage.Data.size() < 3)
        return false;
    const int address = (Byte(iMessage.Data, 0) << 8) | Byte(iMessage.Data, 1);
    if (address < 1 || address > 4095)
        return false;
    oAddress = address;
    // Only a value of 1 counts as on; any other value reads as off.
    oOn = Byte(iMessage.Data, 2) == 1;
    return true;
}

bool DHDParseLevelReport(const TDHDMessage& iMessage, TDHDLevelReport& oReport)
{
    if (iMessage.ID != DHD_ID_FADER_LEVEL || iMessage.Data.size() != 4)
        return false;
    // 0x10 is the high byte of 4096 + c, the form of a console channel number; the low byte is
    // then the channel itself. Data of 10 05 FC 18 means channel 5 at -10 dB.
    oReport.ChannelBased = Byte(iMessage.Data, 0) == 0x10;
    oReport.Number = Byte(iMessage.Data, 1);
    // The int16 cast restores the sign: without it 0xFC18 would read as 645.36 instead of -10.
    oReport.Level = std::int16_t((Byte(iMessage.Data, 2) << 8) | Byte(iMessage.Data, 3)) / 100.0;
    return true;
}
