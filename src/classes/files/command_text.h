#pragma once
// Fixed texts and small mappings that user interfaces, remotes and log outputs share: the
// command texts of player and cartwall item commands, the display groups and colours of cue
// positions, and the text line and JSON object of a system-log entry. Nothing here keeps state;
// any thread.
#include "classes/texts/colour_text.h"
#include "classes/model/interface.h"
#include "classes/texts/time_text.h"

#include <QtCore/QString>

#include <cstdint>

class IPersistentObject;

namespace SendalonTypes {
enum TPlayerCommand : int;
enum TCartwallItemCommand : int;
enum TCuePositionType : int;
enum TLogCategory : int;
}  // namespace SendalonTypes
using SendalonTypes::TCartwallItemCommand;
using SendalonTypes::TCuePositionType;
using SendalonTypes::TLogCategory;
using SendalonTypes::TPlayerCommand;

// One entry of the system log.
struct TSystemLogEntry {
    std::int64_t SeqNo = 0;      // running number given by the system log
    TDateTime Timestamp = 0;     // when the entry was made
    TLogCategory LogLevel{};     // lcInfo unless set
    QString LogMessage;
    Ref<IPersistentObject> Data; // optional structured data
};

// "START", "PFL ON/OFF" ...; pcNone gives the translated "(none)". A value outside the type
// gives the empty text.
QString PlayerCommandToText(TPlayerCommand iCommand);
// "CLICK", "START/PAUSE/STOP" ...; a value outside the type gives the empty text.
QString CartwallItemCommandToText(TCartwallItemCommand iCommand);

// The display group 0..8 of a cue position (0 for a value outside the type).
int CuePositionTypeToGroup(TCuePositionType iType);
// The key in upper case: "CUEIN", "STARTNEXT".
QString CuePositionTypeToUpperKey(TCuePositionType iType);
// The colour of a display group, red in the lowest byte; 0 outside 0..8.
TColor CuePositionGroupColor(int iGroup);

// The locale's short date and long time, a tab, the translated caption of the level, a tab and
// the message; with data a further tab and the data as one-line JSON, characters below 32 and
// above 127 escaped.
QString SystemLogEntryToText(const TSystemLogEntry& iEntry);
// A new object: "Timestamp" (ISO with milliseconds), "Level" (the category's key), "Message",
// and "Data" (a copy) when the entry has data.
Ref<IPersistentObject> SystemLogEntryToJSON(const TSystemLogEntry& iEntry);
// Reads the members back: a missing or unreadable timestamp gives 0, a level that is no key
// (compared case-sensitively) lcUnknown, a missing message the empty text; Data becomes a copy
// of an object member "Data" and stays as it was otherwise; SeqNo is not touched. A null
// object reads as an object without members.
void SystemLogEntryFromJSON(IPersistentObject* iObject, TSystemLogEntry& ioEntry);
