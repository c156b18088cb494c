#pragma once
// The D-MAX console's serial messages: STX (0x02), a type byte, the payload, ETX (0x03), in both
// directions. The console reports the input channel routed to each of its twelve faders, the
// faders' volumes and bit masks of its GO (fader start), PFL, NEXT and OPT keys; the program
// asks for names and levels and sets the GO lamps and PFL.
//
// The reader below cuts a byte stream into messages however the serial line splits it; the
// decoder turns one message into what the console reported. Neither holds a lock or a thread:
// the remote feeds them on its own queue thread.
#include "classes/enums/enum_types.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

// Input channels that carry commands, and the console's faders and OPT keys.
inline constexpr int DMAX_INPUT_MIN = 1;
inline constexpr int DMAX_INPUT_MAX = 32;
inline constexpr int DMAX_FADER_COUNT = 12;
inline constexpr int DMAX_OPT_COUNT = 32;
// A volume of this value is 0 dB.
inline constexpr int DMAX_VOLUME_0DB = 12288;

inline constexpr char DMAX_STX = 0x02;
inline constexpr char DMAX_ETX = 0x03;

// The message types.
inline constexpr char DMAX_TYPE_VOLUME = 0x01;
inline constexpr char DMAX_TYPE_ROUTING = 'M';
inline constexpr char DMAX_TYPE_GO = 'K';
inline constexpr char DMAX_TYPE_PFL = '3';
inline constexpr char DMAX_TYPE_NEXT = 'I';
inline constexpr char DMAX_TYPE_OPT = '_';
inline constexpr char DMAX_TYPE_QUERY = '?';
inline constexpr char DMAX_TYPE_BITS = '!';
inline constexpr char DMAX_TYPE_NAME = 'N';

// Bytes waiting for an ETX beyond this are thrown away: a line that never sends one (a console
// at the wrong speed, noise) would otherwise make the remote hold ever more. The longest message
// of a known type has 11 bytes.
inline constexpr int DMAX_MAX_PENDING = 1024;

// The frames the program sends.
QByteArray DMAXFrame(char iType, const QByteArray& iPayload);
// The name query of fader iFader: STX 'N' fader ETX.
QByteArray DMAXNameQuery(int iFader);
// The level query of fader iFader: STX 0x02 0x00 fader ETX.
QByteArray DMAXLevelQuery(int iFader);
// The GO lamps: STX 'K' 0x01, the mask twice (high byte first), ETX; bit f-1 is fader f.
QByteArray DMAXGoFrame(std::uint16_t iMask);
// PFL: STX '3' 0x01, the mask twice, ETX.
QByteArray DMAXPFLFrame(std::uint16_t iMask);

// Cuts received bytes into messages (the type byte and the payload, without STX and ETX).
class TDMAXFrameReader {
public:
    // The messages complete after iData, in order; bytes before an STX are dropped once an ETX
    // has arrived, as is everything held when it outgrows DMAX_MAX_PENDING without an ETX. A
    // frame of a type with a known length that does not end there ends at the first ETX, unless
    // another STX comes first: then it was cut short and is dropped.
    std::vector<QByteArray> Feed(const QByteArray& iData);
    void Clear() { fBuffer.clear(); }
    qsizetype Pending() const { return fBuffer.size(); }
    // Bytes dropped so far (noise before an STX, an overlong wait for an ETX).
    qsizetype Dropped() const { return fDropped; }

private:
    QByteArray fBuffer;
    qsizetype fDropped = 0;
};

// What one message reported.
struct TDMAXEvent {
    enum TKind { ekNone, ekVolume, ekRouting, ekGo, ekPFL, ekNext, ekOPT };
    TKind Kind = ekNone;
    int Fader = 0;        // ekVolume, ekRouting
    int Channel = 0;      // ekRouting
    int Volume = 0;       // ekVolume: the larger of the two values
    std::uint16_t Mask = 0;  // the key masks
    bool operator==(const TDMAXEvent&) const = default;
};

// A message the console sends as the program understands it; ekNone for one it does not act on
// (a type it does not know, "?" and "!", a payload too short, a PFL message whose first byte is
// not 0x01). The fader of a routing or volume message is not checked here.
TDMAXEvent DMAXDecode(const QByteArray& iMessage);

// 20 log10(iVolume / 12288) with two decimals and "." (-200.00 for 0).
QString DMAXDecibelText(int iVolume);

// The configuration key of a key's command: "FaderOn5", "OPTOff12".
QString DMAXCommandKey(DMAXTypes::TDMAXKey iKey, bool iOn, int iChannel);
