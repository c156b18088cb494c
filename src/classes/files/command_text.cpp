/*
 * Turns command, cue-position and system-log values into the texts, group numbers, colours and
 * JSON that several outputs share. The table lookups use the value's ordinal as an index after a
 * range check that picks the fallback, and a cue position's colour comes from passing the result
 * of CuePositionTypeToGroup to CuePositionGroupColor. SystemLogEntryToJSON and
 * SystemLogEntryFromJSON use the same member names and deep-copy the data both ways, so an entry
 * and its JSON object share no data node.
 */
#include "classes/files/command_text.h"

#include "classes/json/document_tree.h"
#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"

using namespace Qt::StringLiterals;

namespace {

const char16_t* const PLAYER_COMMAND_TEXTS[] = {
    nullptr,  // pcNone: translated
    u"START", u"PAUSE", u"STOP", u"FADEOUT", u"START/PAUSE", u"PAUSE/STOP", u"PAUSE/PAUSE/STOP",
    u"START/PAUSE/STOP", u"START/STOP", u"START/FADEOUT", u"PFL ON", u"PFL OFF", u"PFL ON/OFF",
    u"RESET", u"CLOSE"};
// The check catches an added or removed command but not a changed order: the texts have to move
// along with the enumerators.
static_assert(std::size(PLAYER_COMMAND_TEXTS) == EnumValueCount<TPlayerCommand>);

// This table has a text from ordinal 0 on, so its lookup needs no special case such as pcNone has.
const char16_t* const CARTWALL_ITEM_COMMAND_TEXTS[] = {
    u"CLICK", u"START", u"PAUSE", u"STOP", u"FADEOUT", u"START/PAUSE", u"PAUSE/STOP",
    u"START/PAUSE/STOP", u"START/STOP", u"START/FADEOUT", u"RESET", u"CLOSE", u"SELECT",
    u"DESELECT", u"SELECT/DESELECT"};
static_assert(std::size(CARTWALL_ITEM_COMMAND_TEXTS) == EnumValueCount<TCartwallItemCommand>);

// Group of each cue-position type in ordinal order.
constexpr int CUE_POSITION_GROUPS[] = {
    0,           // ptCueIn
    6,           // ptFadeIn
    1, 1, 1,     // ptRamp1..3
    2, 2, 2,     // ptHookIn, ptHookFade, ptHookOut
    3, 3,        // ptLoopIn, ptLoopOut
    4,           // ptOutro
    5,           // ptStartNext
    6, 6,        // ptFadeOut, ptFadeEnd
    7,           // ptCueOut
    8, 8};       // ptPreroll, ptAnchor
static_assert(std::size(CUE_POSITION_GROUPS) == EnumValueCount<TCuePositionType>);

// Indexed by the numbers in CUE_POSITION_GROUPS: ptFadeIn, ordinal 1, is in group 6 and so gets
// sky blue, the same as ptFadeOut. A new group 9 needs a colour added here, or
// CuePositionGroupColor gives 0 for it.
constexpr TColor CUE_GROUP_COLORS[] = {
    RGBToColor(0x00, 0xFF, 0x00),  // green
    RGBToColor(0xFF, 0xFF, 0x00),  // yellow
    RGBToColor(0xFF, 0x00, 0xFF),  // magenta
    RGBToColor(0xFF, 0xA5, 0x00),  // orange
    RGBToColor(0x80, 0x80, 0x00),  // olive
    RGBToColor(0xC0, 0xDC, 0xC0),  // pale green
    RGBToColor(0xA6, 0xCA, 0xF0),  // sky blue
    RGBToColor(0xFF, 0x00, 0x00),  // red
    RGBToColor(0xFF, 0x80, 0x40)}; // orange-red

// A copy that shares no node with the source: a logged entry travels to other threads while
// the caller may go on changing its data.
Ref<IPersistentStorage> DeepCopy(IPersistentStorage* iNode)
{
    // Containers are rebuilt member by member so that their children are copied too; the recursion
    // ends at the simple values, which Clone handles. The node must not be null.
    switch (iNode->GetType()) {
    case ptArray: {
        Ref<IPersistentArray> source = iNode->AsArray();
        Ref<IPersistentArray> copy = CreatePersistentArray();
        for (int i = 0; i < source->GetCount(); ++i)
            copy->Add(DeepCopy(source->GetItem(i).get()));
        return copy;
    }
    case ptObject: {
        Ref<IPersistentObject> source = iNode->AsObject();
        Ref<IPersistentObject> copy = CreatePersistentObject();
        for (const QString& name : source->GetNamesArray())
            copy->Add(name, DeepCopy(source->GetValue(name).get()));
        return copy;
    }
    default:
        return iNode->Clone();
    }
}

Ref<IPersistentObject> DeepCopyObject(IPersistentObject* iObject)
{
    return DeepCopy(iObject)->AsObject();
}

}  // namespace

QString PlayerCommandToText(TPlayerCommand iCommand)
{
    // The enum's underlying type is int, so a cast can bring in numbers that no enumerator has;
    // both ends are checked before the table is read.
    const int ordinal = int(iCommand);
    if (ordinal < 0 || ordinal >= int(std::size(PLAYER_COMMAND_TEXTS)))
        return QString();
    // This test has to come before the table read, since the entry of pcNone is a null pointer.
    if (iCommand == pcNone)
        return TranslateText("(none)");
    return QString::fromUtf16(PLAYER_COMMAND_TEXTS[ordinal]);
}

QString CartwallItemCommandToText(TCartwallItemCommand iCommand)
{
    const int ordinal = int(iCommand);
    if (ordinal < 0 || ordinal >= int(std::size(CARTWALL_ITEM_COMMAND_TEXTS)))
        return QString();
    return QString::fromUtf16(CARTWALL_ITEM_COMMAND_TEXTS[ordinal]);
}

int CuePositionTypeToGroup(TCuePositionType iType)
{
    const int ordinal = int(iType);
    // The fallback 0 is also the group of ptCueIn, so the result alone does not tell an invalid
    // type from a cue-in.
    return ordinal >= 0 && ordinal < int(std::size(CUE_POSITION_GROUPS)) ? CUE_POSITION_GROUPS[ordinal] : 0;
}

QString CuePositionTypeToUpperKey(TCuePositionType iType)
{
    return TEnum<TCuePositionType>::ToKey(iType).toUpper();
}

TColor CuePositionGroupColor(int iGroup)
{
    return iGroup >= 0 && iGroup < int(std::size(CUE_GROUP_COLORS)) ? CUE_GROUP_COLORS[iGroup] : 0;
}

QString SystemLogEntryToText(const TSystemLogEntry& iEntry)
{
    QString text = FormatDateTimeEx(u"ddddd tt"_s, false, iEntry.Timestamp) + u'\t'
        + TEnum<TLogCategory>::ToCaption(iEntry.LogLevel) + u'\t' + iEntry.LogMessage;
    if (iEntry.Data)
        text += u'\t' + iEntry.Data->AsJSon(false, true);
    return text;
}

Ref<IPersistentObject> SystemLogEntryToJSON(const TSystemLogEntry& iEntry)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(u"Timestamp"_s, DateTimeToISOString(false, true, iEntry.Timestamp));
    result->SetString(u"Level"_s, TEnum<TLogCategory>::ToKey(iEntry.LogLevel));
    result->SetString(u"Message"_s, iEntry.LogMessage);
    if (iEntry.Data)
        result->SetObject(u"Data"_s, DeepCopyObject(iEntry.Data.get()));
    return result;
}

void SystemLogEntryFromJSON(IPersistentObject* iObject, TSystemLogEntry& ioEntry)
{
    // With an empty object in place of null, each lookup below fails in the normal way and its
    // default applies.
    Ref<IPersistentObject> object = iObject ? Ref<IPersistentObject>(iObject) : CreatePersistentObject();
    Ref<IPersistentStorage> member;
    TDateTime timestamp = 0;
    // The type is tested before AsString is used, and the time is set back to 0 so that a failed
    // parse cannot leave anything in it.
    if (!object->TryGetValue(u"Timestamp"_s, member) || member->GetType() != ptString
        || !TryISOStringToDateTime(member->AsString()->GetValue(), timestamp))
        timestamp = 0;
    ioEntry.Timestamp = timestamp;

    TLogCategory level = lcUnknown;
    if (object->TryGetValue(u"Level"_s, member) && member->GetType() == ptString)
        TEnum<TLogCategory>::TryFromKey(member->AsString()->GetValue(), level, true);
    ioEntry.LogLevel = level;

    ioEntry.LogMessage = object->TryGetValue(u"Message"_s, member) && member->GetType() == ptString
        ? member->AsString()->GetValue()
        : QString();

    Ref<IPersistentObject> data;
    // A caller that reuses one entry for several objects must clear Data itself, or the data of an
    // earlier object stays when a later one has none.
    if (object->FindObject(u"Data"_s, data))
        ioEntry.Data = DeepCopyObject(data.get());
}
