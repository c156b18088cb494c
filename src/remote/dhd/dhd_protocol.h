#pragma once
// The DHD consoles' message protocol: a message is a 32-bit ID and 0 to 8 data bytes, carried
// in fixed 16-byte TCP packets, in the serial framing of the firmware 5, 6 and 7 consoles
// (escaped payload, additive checksum, acknowledged) or in the RM3200D's serial framing
// (escaped payload with a CRC-15, acknowledged, short IDs). Encoders build the bytes to send;
// the readers take whatever bytes arrived, in chunks of any size, and give back every complete
// message in order, each bad frame as a refusal with its reason and the answer the console
// gets, so that one bad frame never costs the frames after it. The catalogue builds the
// messages the remote sends and reads the ones it receives. Nothing here is thread-safe by
// itself: a reader belongs to one remote, fed on that remote's queue.
#include "classes/enums/enum_types.h"
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

// "Data is too long.", "Unsupported command".
SENDALON_EXCEPTION(EDHDError, Exception);

inline constexpr int DHD_MAX_DATA = 8;
inline constexpr int DHD_TCP_PACKET_SIZE = 16;
inline constexpr char DHD_ACK = 0x06;
inline constexpr char DHD_NAK = 0x05;

struct TDHDMessage {
    std::uint32_t ID = 0;
    QByteArray Data;  // 0..8 bytes

    bool operator==(const TDHDMessage&) const = default;
};

// One outcome of a reader: a message, or a refused frame with the reason. Answer is what the
// console gets back on a serial line (DHD_ACK, DHD_NAK, or 0 for nothing).
struct TDHDReceived {
    bool Ok = false;
    TDHDMessage Message;
    QString Error;
    char Answer = 0;
    // The bytes of this packet or frame as they came, framing included: a log line of a
    // refused one shows it alone, not the rest of the chunk it arrived in.
    QByteArray Raw;
};

// ---------------------------------------------------------------------------------------------
// Framing

// Every byte below 0x20 as 0x0A and the byte + 0x20.
QByteArray DHDEscape(const QByteArray& iBytes);
// The reverse; false for a 0x0A at the end or followed by a byte below 0x20.
bool DHDUnescape(const QByteArray& iBytes, QByteArray& oBytes);
// The firmware 5/6/7 checksum: per byte, ((sum + (b XOR 0xAA)) mod 256) * 2 mod 256.
std::uint8_t DHDChecksum(const QByteArray& iPayload);
// The CAN bus CRC-15 (polynomial 0x4599, initial 0), each byte's bits least significant first.
std::uint16_t DHDCrc15(const QByteArray& iBytes);

// EDHDError "Data is too long." for more than 8 data bytes.
QByteArray DHDEncodeTCPPacket(const TDHDMessage& iMessage);
QByteArray DHDEncodeSerialFrame(const TDHDMessage& iMessage);
QByteArray DHDEncodeRM3200DFrame(const TDHDMessage& iMessage);

// Space-separated two-digit upper-case hexadecimal bytes, as received data are logged.
QString DHDHexBytes(const QByteArray& iBytes);

// 16-byte packets, however the bytes are split across reads. A packet claiming more than 8
// data bytes is dropped with a refusal; the packets after it still count.
class TDHDTCPPacketReader {
public:
    std::vector<TDHDReceived> Feed(const QByteArray& iBytes);
    void Clear() { fBuffer.clear(); }
    qsizetype Pending() const noexcept { return fBuffer.size(); }

private:
    QByteArray fBuffer;
};

// The firmware 5/6/7 serial framing: 0x02, escaped payload, checksum byte (never escaped, so
// it may be any value, 0x08 and 0x0A among them), 0x08. Bytes before a 0x02 are skipped; an
// incomplete frame cut short by a new 0x02 is dropped and the new one read; the bytes of a
// frame not yet complete wait for the next chunk.
class TDHDSerialFrameReader {
public:
    std::vector<TDHDReceived> Feed(const QByteArray& iBytes);
    void Clear() { fBuffer.clear(); }
    qsizetype Pending() const noexcept { return fBuffer.size(); }

private:
    QByteArray fBuffer;
};

// The RM3200D serial framing, byte by byte: 0x02 opens a packet, 0x03 closes it, the
// console's 0x05 and 0x06 are ignored, bytes outside a packet are dropped.
class TDHDRM3200DFrameReader {
public:
    std::vector<TDHDReceived> Feed(const QByteArray& iBytes);
    void Clear()
    {
        fPacketBuffer.clear();
        fInsidePacket = false;
    }

private:
    QByteArray fPacketBuffer;
    bool fInsidePacket = false;
};

// ---------------------------------------------------------------------------------------------
// The catalogue
//
// Builders take the console type: the RM3200D gets the short ID of a message it knows; one it
// does not know raises EDHDError "Unsupported command". Channel numbers of the playout's own
// messages address a console channel c as 4096 + c and a fader f (from 1) as f - 1.

inline constexpr std::uint32_t DHD_ID_MONITOR_CHANNEL = 0x11000000;
inline constexpr std::uint32_t DHD_ID_FADER_ON = 0x11020000;
inline constexpr std::uint32_t DHD_ID_FADER_LEVEL = 0x11030000;
inline constexpr std::uint32_t DHD_ID_CHANNEL_INPUT = 0x110D0000;
inline constexpr std::uint32_t DHD_ID_LOGIC = 0x110E0000;
inline constexpr std::uint32_t DHD_ID_CHANNEL_DISPLAY = 0x11140000;
inline constexpr std::uint32_t DHD_ID_PFL = 0x11160000;
inline constexpr std::uint32_t DHD_ID_OUTPUT_ROUTING = 0x01F50000;

TDHDMessage DHDMonitorChannelMessage(DHDTypes::TDHDConsoleType iType, int iLeft, int iNumber, int iRight);
TDHDMessage DHDFaderOnMessage(DHDTypes::TDHDConsoleType iType, int iChannel, bool iOn);
TDHDMessage DHDFaderOnRequestMessage(DHDTypes::TDHDConsoleType iType, int iFader);
// iLevel in 1/100 dB.
TDHDMessage DHDFaderLevelMessage(DHDTypes::TDHDConsoleType iType, int iFader, int iLevel);
TDHDMessage DHDFaderLevelRequestMessage(DHDTypes::TDHDConsoleType iType, int iFader);
// Always the long ID; lnNone sends nothing (an empty result).
std::vector<TDHDMessage> DHDLevelNotificationMessage(DHDTypes::TDHDLevelNotification iMode);
TDHDMessage DHDChannelInputNumberMessage(DHDTypes::TDHDConsoleType iType, int iFader, int iChannel);
TDHDMessage DHDChannelInputNumberRequestMessage(DHDTypes::TDHDConsoleType iType, int iFader);
TDHDMessage DHDLogicMessage(DHDTypes::TDHDConsoleType iType, int iAddress, bool iOn);
TDHDMessage DHDLogicRequestMessage(DHDTypes::TDHDConsoleType iType, int iAddress);
// Pieces of 4 characters padded with blanks, in the console's 8-bit character set: firmware 6
// and 7 four messages (16 characters), firmware 5 one with a segment header, the RM3200D one.
std::vector<TDHDMessage> DHDChannelDisplayMessages(DHDTypes::TDHDConsoleType iType, int iChannel, const QString& iText);
TDHDMessage DHDChannelDisplayResetMessage(DHDTypes::TDHDConsoleType iType, int iChannel);
TDHDMessage DHDPFLMessage(DHDTypes::TDHDConsoleType iType, int iChannel, bool iOn, bool iAutoMute);
TDHDMessage DHDAllPFLOffMessage(DHDTypes::TDHDConsoleType iType);
TDHDMessage DHDOutputRoutingMessage(DHDTypes::TDHDConsoleType iType, std::uint32_t iOutput, std::uint32_t iInput);

// An incoming logic: ID 0x110E0000 on the firmware consoles, or 0x010E, 0x050E or 0x070E with
// exactly 3 data bytes on the RM3200D; the address 1..4095 (else false: ignored).
bool DHDParseLogic(DHDTypes::TDHDConsoleType iType, const TDHDMessage& iMessage, int& oAddress, bool& oOn);

struct TDHDLevelReport {
    bool ChannelBased = false;  // else fader-based
    int Number = 0;             // the channel number, or the fader index from 0
    double Level = 0;           // dB
};
// ID 0x11030000 with exactly 4 data bytes, any console type.
bool DHDParseLevelReport(const TDHDMessage& iMessage, TDHDLevelReport& oReport);
