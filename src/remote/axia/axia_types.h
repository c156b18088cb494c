#pragma once
// The settings of the Axia Livewire GPIO remote and the turn from the device's lines into command
// texts. A Livewire device has GPIO ports 1..24 of five pins each; it reports its GPO ports as
// lines "GPO <port> <five level letters>" and takes "GPI <port> <five letters>" for its GPI
// ports. Every pin has a fixed role (ON, OFF, PREV, START, STOP): a player assigned to a port
// starts on START going low, stops (or pauses) on STOP going low and follows PREV with its PFL;
// every port, pin and level can run a command of its own besides.
//
// The record converts itself to and from the remote's configuration section; the parsing of a
// report and the commands it gives are plain functions, so the remote and its tests share one
// reading of them.
#include "app/instance/instance.h"  // TPlayoutConfig
#include "classes/enums/enum_types.h"
#include "remote/console/console_types.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>

class IConfigValues;

// GPIO ports 1..24 of pins 1..5.
inline constexpr int AXIA_MAX_PORT = 24;
inline constexpr int AXIA_MAX_PIN = 5;

// The pins' roles.
inline constexpr int AXIA_PIN_ON = 1;
inline constexpr int AXIA_PIN_OFF = 2;
inline constexpr int AXIA_PIN_PREV = 3;
inline constexpr int AXIA_PIN_START = 4;
inline constexpr int AXIA_PIN_STOP = 5;

// The name of pin iPin ("ON", "OFF", "PREV", "START", "STOP"); iDefault for any other number.
QString AxiaEventTypeToText(int iPin, const QString& iDefault = {});
// "Low" or "High".
QString AxiaLevelToText(bool iHigh);

struct TAxiaPlayerConfig {
    // The GPIO port (1..24) the player listens to, 0 for none.
    std::int32_t GPIO = 0;
    AxiaTypes::TAxiaPlayerOptions Options{AxiaTypes::apoPFL, AxiaTypes::apoUsePause};

    bool operator==(const TAxiaPlayerConfig&) const = default;
};

// The command of every port, pin and level by [port - 1][pin - 1][high]; empty runs nothing.
using TAxiaEventArray = std::array<std::array<std::array<QString, 2>, AXIA_MAX_PIN>, AXIA_MAX_PORT>;

struct TAxiaRemoteConfigData {
    TPlayerConfigArray<TAxiaPlayerConfig> PlayerConfig{};
    TAxiaEventArray Events{};

    bool operator==(const TAxiaRemoteConfigData&) const = default;

    // The command of port iPort (1..24), pin iPin (1..5) and the level; empty outside the ranges.
    QString Event(int iPort, int iPin, bool iHigh) const;
    void SetEvent(int iPort, int iPin, bool iHigh, const QString& iCommand);

    // The keys of the remote's section (after the inherited ones): per player "GPIO", "PFL" and
    // "UsePause" behind "Player_%d_%d_" for the players iPlayout holds (the others keep their
    // values when read), and each command that is set under pin name, port and level
    // ("START3Low").
    void GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const;
    void SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout);
};

// A GPO report: the port as sent and the five level letters.
struct TAxiaGPOReport {
    int Port = 0;
    QString Levels;
};

// Whether iLine is a GPO report ("GPO", white space, the port's digits, white space, five of the
// letters h, H, l, L; anything after them is ignored). Case-sensitive; a port too long for an
// integer reads as 0.
bool AxiaParseGPOReport(const QString& iLine, TAxiaGPOReport& oReport);

// The commands one line of the device gives, in the order they are to be run: for each pin from
// 1 to 5 whose letter is an upper-case L or H, the configured command of port, pin and level,
// then the player commands of the players on that port in playlist and player order. Nothing
// for a line that is no GPO report or names a port outside 1..24; lower-case letters act on
// nothing.
QStringList AxiaCommandsForLine(const TAxiaRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout,
                                const QString& iLine);

// The five pin letters of a GPI line from a stored state: its first five characters, padded with
// "x"; every character but "H" and "L" becomes "x" (leave the pin as it is).
QString AxiaGPIState(const QString& iState);
// "GPI <port> <five letters>" for port iPort and the state as above.
QString AxiaGPILine(int iPort, const QString& iState);
