#include "remote/sas/sas_protocol.h"

#include "classes/texts/value_text.h"  // ERangeError

#include <QtCore/QString>

using namespace Qt::Literals::StringLiterals;

QByteArray SASEncodeFrame(std::uint16_t iCode, const QByteArray& iData)
{
    QByteArray body;
    if (iCode > 0xFF)
        body.append(char(iCode >> 8));
    body.append(char(iCode & 0xFF));
    body.append(iData);
    if (body.size() > 0xFF)
        throw ERangeError(u"SAS: A frame body of %1 bytes is longer than 255"_s.arg(body.size()));
    std::uint8_t sum = 0;
    for (char c : body)
        sum = std::uint8_t(sum + std::uint8_t(c));
    QByteArray frame;
    frame.reserve(body.size() + 3);
    frame.append(SAS_STX);
    frame.append(char(body.size()));
    frame.append(body);
    frame.append(char(std::uint8_t(0x100 - sum)));
    return frame;
}

namespace {

// Whether a whole frame with a right check starts at iAt.
bool SoundFrameAt(const QByteArray& iBuffer, qsizetype iAt)
{
    if (iBuffer.size() - iAt < 2 || iBuffer[iAt] != SAS_STX)
        return false;
    const int length = std::uint8_t(iBuffer[iAt + 1]);
    if (length == 0 || iBuffer.size() - iAt < length + 3)
        return false;
    std::uint8_t sum = 0;
    for (int i = 0; i <= length; ++i)
        sum = std::uint8_t(sum + std::uint8_t(iBuffer[iAt + 2 + i]));
    return sum == 0;
}

// Whether a whole frame with a right check starts anywhere after iAt.
bool SoundFrameAfter(const QByteArray& iBuffer, qsizetype iAt)
{
    for (qsizetype next = iBuffer.indexOf(SAS_STX, iAt + 1); next >= 0; next = iBuffer.indexOf(SAS_STX, next + 1))
        if (SoundFrameAt(iBuffer, next))
            return true;
    return false;
}

}  // namespace

std::vector<TSASReceived> TSASFrameReader::Feed(const QByteArray& iBytes)
{
    fBuffer.append(iBytes);
    std::vector<TSASReceived> result;
    qsizetype at = 0;
    for (;;) {
        const qsizetype stx = fBuffer.indexOf(SAS_STX, at);
        if (stx < 0) {
            at = fBuffer.size();
            break;
        }
        at = stx;
        const bool whole = fBuffer.size() - at >= 2 && fBuffer.size() - at >= std::uint8_t(fBuffer[at + 1]) + 3;
        if (!whole) {
            // Behind a wrong frame, an STX may be one of its data bytes, whose LEN would hold back
            // the sound frames after it: it gives way to a sound frame further on.
            if (fResync && SoundFrameAfter(fBuffer, at)) {
                ++at;
                continue;
            }
            break;
        }
        const int length = std::uint8_t(fBuffer[at + 1]);
        if (!SoundFrameAt(fBuffer, at)) {
            // A wrong check, or an empty body, which carries no code. Only the frame where a frame
            // was due is answered: the STXs inside it are no frames the console sent.
            if (!fResync) {
                TSASReceived received;
                received.Answer = SAS_NAK;
                received.Raw = fBuffer.mid(at, length + 3);
                result.push_back(std::move(received));
                fResync = true;
            }
            ++at;
            continue;
        }
        fResync = false;
        TSASReceived received;
        received.Ok = true;
        received.Raw = fBuffer.mid(at, length + 3);
        received.Frame.Code = std::uint8_t(fBuffer[at + 2]);
        received.Frame.Data = fBuffer.mid(at + 3, length - 1);
        if ((received.Frame.Code & 0x80) && !received.Frame.Data.isEmpty()) {
            received.Frame.Code = std::uint16_t(received.Frame.Code * 256 + std::uint8_t(received.Frame.Data[0]));
            received.Frame.Data.remove(0, 1);
        }
        result.push_back(std::move(received));
        at += length + 3;
    }
    fBuffer.remove(0, at);
    return result;
}

QString SASHexBytes(const QByteArray& iBytes) { return QString::fromLatin1(iBytes.toHex(' ').toUpper()); }
