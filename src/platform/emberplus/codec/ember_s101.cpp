/*
 * Wraps messages into S101 frames and picks them out of a byte stream again. S101Frame computes
 * the CRC with S101Crc, then escapes message and CRC alike; TS101Decoder undoes the escapes byte
 * by byte, gathers the result in fFrame and runs the same CRC over it at EOF. The decoder's state
 * lasts between Feed calls, so a frame may be split anywhere. Whether a frame ends in a message or
 * an error, Reset runs before the callback.
 */
#include "platform/emberplus/codec/ember_s101.h"

uint16_t S101Crc(const uint8_t* iData, qsizetype iSize, uint16_t iCrc)
{
    uint16_t crc = iCrc;
    for (qsizetype i = 0; i < iSize; ++i) {
        crc ^= iData[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
        }
    }
    return crc;
}

namespace {

void AppendEscaped(QByteArray& oFrame, uint8_t iByte)
{
    // 0xFE becomes 0xFD 0xDE, while 0xF7 goes out as it is.
    if (iByte >= S101::INVALID) {
        oFrame.append(char(S101::CE));
        oFrame.append(char(iByte ^ S101::XOR));
    } else {
        oFrame.append(char(iByte));
    }
}

}  // namespace

QByteArray S101Frame(const QByteArray& iMessage)
{
    const auto* data = reinterpret_cast<const uint8_t*>(iMessage.constData());
    const uint16_t crc = uint16_t(~S101Crc(data, iMessage.size()));
    QByteArray frame;
    frame.reserve(iMessage.size() + iMessage.size() / 8 + 8);
    frame.append(char(S101::BOF));
    for (qsizetype i = 0; i < iMessage.size(); ++i) {
        AppendEscaped(frame, data[i]);
    }
    // The CRC bytes can be 0xF8 or above too: a CRC of 0x12FE is sent as 0xFD 0xDE 0x12.
    AppendEscaped(frame, uint8_t(crc & 0xFF));
    AppendEscaped(frame, uint8_t(crc >> 8));
    frame.append(char(S101::EOF_));
    return frame;
}

void TS101Decoder::Reset()
{
    fFrame.clear();
    fInFrame = false;
    fEscape = false;
}

void TS101Decoder::Fail(const QString& iError)
{
    // Resets first, so that OnError finds the decoder waiting for a BOF; the rest of the broken
    // frame is then skipped.
    Reset();
    if (OnError) {
        OnError(iError);
    }
}

void TS101Decoder::Feed(const uint8_t* iData, qsizetype iSize)
{
    for (qsizetype i = 0; i < iSize; ++i) {
        const uint8_t byte = iData[i];
        // Tested before the escape state, so a BOF starts a new frame even straight after a CE.
        // Two BOFs in a row raise no error, as nothing was gathered between them.
        if (byte == S101::BOF) {
            if (fInFrame && !fFrame.isEmpty()) {
                Fail(QStringLiteral("S101 frame cut off by the next frame"));
            }
            fFrame.clear();
            fInFrame = true;
            fEscape = false;
            continue;
        }
        if (!fInFrame) {
            continue;  // bytes between frames carry nothing
        }
        if (byte == S101::EOF_) {
            if (fEscape) {
                Fail(QStringLiteral("S101 frame ends inside an escape"));
                continue;
            }
            if (fFrame.size() < 3) {  // at least one byte and the CRC
                Fail(QStringLiteral("S101 frame too short (%1 bytes)").arg(fFrame.size()));
                continue;
            }
            const auto* data = reinterpret_cast<const uint8_t*>(fFrame.constData());
            if (S101Crc(data, fFrame.size()) != S101::CRC_RESIDUE) {
                Fail(QStringLiteral("S101 frame with a wrong CRC"));
                continue;
            }
            // Taken out before Reset empties fFrame; 10 gathered bytes give a message of 8.
            QByteArray message = fFrame.left(fFrame.size() - 2);
            Reset();
            if (OnMessage) {
                OnMessage(message);
            }
            continue;
        }
        if (fEscape) {
            if (byte >= S101::INVALID) {
                Fail(QStringLiteral("S101 escape followed by 0x%1").arg(byte, 2, 16, QLatin1Char('0')));
                continue;
            }
            fFrame.append(char(byte ^ S101::XOR));
            fEscape = false;
        } else if (byte == S101::CE) {
            fEscape = true;
            continue;
        } else if (byte >= S101::INVALID) {
            Fail(QStringLiteral("S101 frame holds the unescaped byte 0x%1").arg(byte, 2, 16, QLatin1Char('0')));
            continue;
        } else {
            fFrame.append(char(byte));
        }
        // The limit counts unescaped bytes, the two CRC bytes included.
        if (fFrame.size() > fMaxFrameSize) {
            Fail(QStringLiteral("S101 frame longer than %1 bytes").arg(fMaxFrameSize));
        }
    }
}
