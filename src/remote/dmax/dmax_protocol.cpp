#include "remote/dmax/dmax_protocol.h"

#include "classes/enums/enum_conv.h"

#include <algorithm>
#include <bit>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The payload length of a message type; -1 for a type without a fixed one ("!" counts the bits
// of its first payload byte, an unknown type ends at the first ETX).
int PayloadLength(char iType)
{
    switch (iType) {
    case DMAX_TYPE_VOLUME:
        return 6;
    case DMAX_TYPE_ROUTING:
        return 2;
    case DMAX_TYPE_GO:
    case DMAX_TYPE_PFL:
    case DMAX_TYPE_NEXT:
    case DMAX_TYPE_OPT:
        return 5;
    case DMAX_TYPE_QUERY:
        return 1;
    default:
        return -1;
    }
}

int Byte(const QByteArray& iBytes, qsizetype iIndex) { return std::uint8_t(iBytes.at(iIndex)); }

QByteArray MaskFrame(char iType, std::uint16_t iMask)
{
    const char hi = char(iMask >> 8), lo = char(iMask & 0xFF);
    const char payload[] = {char(0x01), hi, lo, hi, lo};
    return DMAXFrame(iType, QByteArray(payload, sizeof payload));
}

}  // namespace

QByteArray DMAXFrame(char iType, const QByteArray& iPayload)
{
    QByteArray frame;
    frame.reserve(iPayload.size() + 3);
    frame.append(DMAX_STX);
    frame.append(iType);
    frame.append(iPayload);
    frame.append(DMAX_ETX);
    return frame;
}

QByteArray DMAXNameQuery(int iFader) { return DMAXFrame(DMAX_TYPE_NAME, QByteArray(1, char(iFader))); }

QByteArray DMAXLevelQuery(int iFader)
{
    const char payload[] = {char(0x00), char(iFader)};
    return DMAXFrame(0x02, QByteArray(payload, sizeof payload));
}

QByteArray DMAXGoFrame(std::uint16_t iMask) { return MaskFrame(DMAX_TYPE_GO, iMask); }

QByteArray DMAXPFLFrame(std::uint16_t iMask) { return MaskFrame(DMAX_TYPE_PFL, iMask); }

std::vector<QByteArray> TDMAXFrameReader::Feed(const QByteArray& iData)
{
    std::vector<QByteArray> messages;
    fBuffer += iData;
    while (!fBuffer.isEmpty() && fBuffer.contains(DMAX_ETX)) {
        const qsizetype start = fBuffer.indexOf(DMAX_STX);
        if (start < 0) {
            fDropped += fBuffer.size();
            fBuffer.clear();
            break;
        }
        fDropped += start;
        fBuffer.remove(0, start);
        if (fBuffer.size() < 2)
            break;
        const char type = fBuffer.at(1);
        int length = PayloadLength(type);
        if (type == DMAX_TYPE_BITS) {
            if (fBuffer.size() < 3)
                break;
            length = std::popcount(std::uint8_t(fBuffer.at(2)));
        }
        qsizetype end;  // the frame's ETX
        if (length >= 0) {
            if (fBuffer.size() < length + 3)
                break;
            end = fBuffer.at(length + 2) == DMAX_ETX ? length + 2 : fBuffer.indexOf(DMAX_ETX, 1);
            // Not ended where its type says, and the next frame's STX comes before any ETX: the
            // line lost this frame's end. Read as far as the first ETX, it would take the
            // next frame's bytes for its mask (a GO frame cut after two bytes and a routing frame
            // make a GO of fader 2); it is dropped and the next frame read whole instead.
            if (end != length + 2) {
                const qsizetype next = fBuffer.indexOf(DMAX_STX, 2);
                if (next >= 0 && (end < 0 || next < end)) {
                    fDropped += next;
                    fBuffer.remove(0, next);
                    continue;
                }
            }
        } else {
            end = fBuffer.indexOf(DMAX_ETX, 1);
        }
        if (end < 0)
            break;  // an ETX before the STX only: wait for this frame's
        messages.push_back(fBuffer.mid(1, end - 1));
        fBuffer.remove(0, end + 1);
    }
    if (fBuffer.size() > DMAX_MAX_PENDING) {
        fDropped += fBuffer.size();
        fBuffer.clear();
    }
    return messages;
}

TDMAXEvent DMAXDecode(const QByteArray& iMessage)
{
    TDMAXEvent event;
    if (iMessage.isEmpty())
        return event;
    // p(n) is payload byte n, counted from 1 after the type byte.
    const qsizetype payload = iMessage.size() - 1;
    const auto p = [&](int n) { return Byte(iMessage, n); };
    const auto mask = [&] { return std::uint16_t(p(2) * 256 + p(3)); };
    switch (iMessage.at(0)) {
    case DMAX_TYPE_ROUTING:
        if (payload >= 2)
            event = {TDMAXEvent::ekRouting, p(1), p(2)};
        break;
    case DMAX_TYPE_GO:
        if (payload >= 3)
            event = {TDMAXEvent::ekGo, 0, 0, 0, mask()};
        break;
    case DMAX_TYPE_VOLUME:
        if (payload >= 6)
            event = {TDMAXEvent::ekVolume, p(2), 0, std::max(p(3) * 256 + p(4), p(5) * 256 + p(6))};
        break;
    case DMAX_TYPE_PFL:
        if (payload >= 3 && p(1) == 0x01)
            event = {TDMAXEvent::ekPFL, 0, 0, 0, mask()};
        break;
    case DMAX_TYPE_NEXT:
        if (payload >= 3)
            event = {TDMAXEvent::ekNext, 0, 0, 0, mask()};
        break;
    case DMAX_TYPE_OPT:
        if (payload >= 3)
            event = {TDMAXEvent::ekOPT, 0, 0, 0, mask()};
        break;
    default:
        break;
    }
    return event;
}

QString DMAXDecibelText(int iVolume)
{
    if (iVolume <= 0)
        return u"-200.00"_s;
    QString text = QString::number(20.0 * std::log10(double(iVolume) / DMAX_VOLUME_0DB), 'f', 2);
    // A hair below 0 dB rounds to "-0.00", which no reader expects.
    if (text == u"-0.00"_s)
        text = u"0.00"_s;
    return text;
}

QString DMAXCommandKey(DMAXTypes::TDMAXKey iKey, bool iOn, int iChannel)
{
    return TEnum<DMAXTypes::TDMAXKey>::ToKey(iKey) + (iOn ? u"On"_s : u"Off"_s) + QString::number(iChannel);
}
