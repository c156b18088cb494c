#pragma once
// S101 framing of Ember+: a frame is BOF (0xFE), the escaped message and its CRC, EOF (0xFF).
// Every byte from 0xF8 up inside a frame is sent as CE (0xFD) followed by the byte XOR 0x20.
// The CRC is the reflected CRC-16 (polynomial 0x8408, initial 0xFFFF, final xor 0xFFFF),
// sent least significant byte first; over a message and its CRC it gives 0xF0B8.
//
// A message starts with slot, message type (0x0E: Ember), command and version (0x01). Command
// 0x00 carries Glow: flags (0x80 first package, 0x40 last, 0x20 empty), DTD (0x01: Glow), the
// count of application bytes (2) and the Glow DTD version (minor, major), then the BER bytes.
// Commands 0x01 and 0x02 are the keep-alive request and response.
//
// Thread rules: none; a decoder belongs to the connection that feeds it.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <functional>

namespace S101 {
inline constexpr uint8_t BOF = 0xFE;
inline constexpr uint8_t EOF_ = 0xFF;
inline constexpr uint8_t CE = 0xFD;
inline constexpr uint8_t XOR = 0x20;
inline constexpr uint8_t INVALID = 0xF8;  // bytes from here up never stand unescaped in a frame
inline constexpr uint8_t MESSAGE_EMBER = 0x0E;
inline constexpr uint8_t COMMAND_EMBER = 0x00;
inline constexpr uint8_t COMMAND_KEEPALIVE_REQUEST = 0x01;
inline constexpr uint8_t COMMAND_KEEPALIVE_RESPONSE = 0x02;
inline constexpr uint8_t VERSION = 0x01;
inline constexpr uint8_t FLAG_FIRST = 0x80;
inline constexpr uint8_t FLAG_LAST = 0x40;
inline constexpr uint8_t FLAG_EMPTY = 0x20;
inline constexpr uint8_t DTD_GLOW = 0x01;
inline constexpr uint8_t GLOW_VERSION_MINOR = 0x1F;
inline constexpr uint8_t GLOW_VERSION_MAJOR = 0x02;
inline constexpr int EMBER_HEADER_SIZE = 9;  // slot .. version, flags, DTD, 2, minor, major
inline constexpr uint16_t CRC_RESIDUE = 0xF0B8;
// A frame longer than this (unescaped) is refused; our own packages stay far below it.
inline constexpr int MAX_FRAME_SIZE = 65536;
// A message of several packages longer than this is refused.
inline constexpr int MAX_MESSAGE_SIZE = 16 * 1024 * 1024;
}  // namespace S101

// The reflected CRC-16 (polynomial 0x8408) over the bytes, running from iCrc (start with 0xFFFF); the sent CRC is its inverse.
uint16_t S101Crc(const uint8_t* iData, qsizetype iSize, uint16_t iCrc = 0xFFFF);

// One frame around a message: BOF, escaped message and CRC, EOF.
QByteArray S101Frame(const QByteArray& iMessage);
// How many bytes a byte takes inside a frame (1, or 2 when escaped).
inline int S101EscapedSize(uint8_t iByte) { return iByte >= S101::INVALID ? 2 : 1; }

// Splits a byte stream into messages: each complete frame whose CRC is right reaches OnMessage
// (without its CRC); a broken frame reaches OnError with the reason, and the search goes on
// at the next BOF. Bytes may arrive in any pieces.
class TS101Decoder {
public:
    std::function<void(const QByteArray& iMessage)> OnMessage;
    std::function<void(const QString& iError)> OnError;

    explicit TS101Decoder(int iMaxFrameSize = S101::MAX_FRAME_SIZE) : fMaxFrameSize(iMaxFrameSize) { }
    void Feed(const uint8_t* iData, qsizetype iSize);
    void Reset();

private:
    void Fail(const QString& iError);

    QByteArray fFrame;
    int fMaxFrameSize;
    bool fInFrame = false;
    bool fEscape = false;
};
