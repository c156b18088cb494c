#pragma once
// The SAS consoles' byte protocol, the same in both directions and on both transports: STX
// (0x02), LEN (the number of body bytes), the body (the code, then its data), CHK (the byte that
// makes body plus CHK add up to 0 modulo 256). A code above 255 goes out as two bytes, high byte
// first; the high byte of every two-byte code has bit 7 set, which is how a receiver tells them
// apart. Each frame received is answered with ACK (0x06) when its check is right, else NAK
// (0x15); nobody waits for these answers.
#include <QtCore/QByteArray>

#include <cstdint>
#include <vector>

// The codes, as scripts name them.
enum TSASCode : std::uint16_t {
    SAS_GET_DEVSTATUS = 1,
    SAS_DEVSTATUS = 2,
    SAS_GET_FADERSTATUS = 3,
    SAS_FADERSTATUS = 4,
    SAS_GET_SAS_INPUTROUTING = 5,
    SAS_INPUTROUTING = 6,
    SAS_SELECT_SOURCE = 7,
    SAS_SOURCE_SELECTED = 8,
    SAS_DESELECT_SOURCE = 9,
    SAS_SOURCE_DESELECTED = 10,
    SAS_SET_FADER_INPUT_GAIN = 11,
    SAS_BUTTON_PUSHED = 12,
    SAS_BUTTON_RELEASED = 13,
    SAS_SET_FADER_LEVEL = 14,
    SAS_SET_SAS_INPUTROUTING = 15,
    SAS_SET_DISPLAY = 16,
    SAS_SET_FADER_DISPLAY_1 = 17,
    SAS_SET_FADER_DISPLAY_2 = 18,
    SAS_SET_BUTTONTEXT = 19,
    SAS_SET_BUTTONLIGHT = 20,
    SAS_SET_FADER_READY = 21,
    SAS_SET_PRELISTEN1_ON = 22,
    SAS_SET_PRELISTEN1_OFF = 23,
    SAS_CHANNEL_BUTTON_PUSHED = 25,
    SAS_SET_CHANNEL_BUTTONLIGHT = 26,
    SAS_SET_CHANNEL_BUTTONTEXT = 27,
    SAS_STOP_PLAYTIME = 28,
    SAS_START_PLAYTIME = 29,
    SAS_GET_FADER_LEVEL = 30,
    SAS_FADER_LEVEL = 31,
    SAS_RESET_FADER_READY = 32,
    SAS_SET_GPI = 33,
    SAS_GPI_EVENT = 34,
    SAS_SET_PROTOCOL = 35,
    SAS_SOURCE_STATUS = 36,
    SAS_NEXT_SOURCE = 37,
    SAS_SET_NEXT_BUTTONLIGHT = 38,
    SAS_ACCESS_FADER = 39,
    SAS_SET_FADER_AUX_MODE = 40,
    SAS_DESKSTATUS = 41,
    SAS_SET_ZI = 42,
    SAS_GET_FADER_INPUT_GAIN = 43,
    SAS_FADER_INPUT_GAIN = 44,
    SAS_SET_FADER_START = 45,
    SAS_SET_NEXT_TEXT = 46,
    SAS_SET_PRELISTEN2_ON = 47,
    SAS_SET_PRELISTEN2_OFF = 48,
    SAS_GET_FADER_LEVEL_MANUAL = 49,
    SAS_FADER_LEVEL_MANUAL = 50,
    SAS_INIT_DOWNLOAD = 96,
    SAS_NEED_DOWNLOAD = 97,
    SAS_START_DOWNLOAD = 98,
    SAS_ERROR_DOWNLOAD = 99,
    SAS_PROGRAM_STARTED = 100,
    SAS_SEND_SES_STATUS = 112,
    SAS_REQUEST_SES_STATUS = 113,
    SAS_RESET = 114,
    SAS_SET_OUTPUT_KS = 128,
    SAS_OUTPUT_KS = 129,
    SAS_EXT_SET_CHANNEL_ON = 32770,
};

inline constexpr char SAS_STX = 0x02;
inline constexpr char SAS_ACK = 0x06;
inline constexpr char SAS_NAK = 0x15;

// The frame of one command. A body longer than 255 bytes cannot be framed: ERangeError.
QByteArray SASEncodeFrame(std::uint16_t iCode, const QByteArray& iData);

struct TSASFrame {
    std::uint16_t Code = 0;
    QByteArray Data;
    bool operator==(const TSASFrame&) const = default;
};

// What one frame found in the input gave: its answer (ACK or NAK) and, when the check was right,
// the command.
struct TSASReceived {
    char Answer = SAS_ACK;
    bool Ok = false;
    TSASFrame Frame;
    QByteArray Raw;  // the frame's bytes as they arrived
};

// Splits the bytes of one direction into frames. Bytes before an STX are skipped (the ACK and NAK
// answers to our own frames among them); a frame not yet whole waits for the next bytes.
//
// A frame whose check is wrong is answered with NAK, and only its STX is dropped: the search for
// the next frame starts right behind it. The wrong frame may be a stray 0x02 inside other data or
// a frame cut by noise, and keeping it in the buffer would leave every later frame stuck behind
// it; its LEN cannot be trusted either, so nothing past the STX is skipped on its word. Until
// the next sound frame, the 0x02 bytes found inside the wrong one are tried quietly (no further
// NAK for them), and one whose LEN reaches beyond the bytes at hand gives way when a sound frame
// stands further on.
class TSASFrameReader {
public:
    std::vector<TSASReceived> Feed(const QByteArray& iBytes);
    void Clear()
    {
        fBuffer.clear();
        fResync = false;
    }
    // Bytes waiting for the rest of their frame.
    qsizetype Pending() const { return fBuffer.size(); }

private:
    QByteArray fBuffer;
    bool fResync = false;  // after a wrong frame, until the next sound one
};

// "05 F6 00 02": the bytes as two-digit upper-case hexadecimal, separated by blanks.
QString SASHexBytes(const QByteArray& iBytes);
