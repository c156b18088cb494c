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
        if (fBuffer.size() - at < 2)
            break;
        const int length = std::uint8_t(fBuffer[at + 1]);
        if (fBuffer.size() - at < length + 3)
            break;
        std::uint8_t sum = 0;
        for (int i = 0; i <= length; ++i)
            sum = std::uint8_t(sum + std::uint8_t(fBuffer[at + 2 + i]));
        TSASReceived received;
        if (sum != 0 || length == 0) {
            // An empty body carries no code: as wrong as a bad check.
            received.Answer = SAS_NAK;
            received.Raw = fBuffer.mid(at, length + 3);
            result.push_back(std::move(received));
            ++at;
            continue;
        }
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
