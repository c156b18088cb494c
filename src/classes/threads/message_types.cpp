/*
 * Turns a message type into readable text through a table indexed by the type's ordinal, with
 * build-time checks that pin selected ordinals.
 */
#include "classes/threads/message_types.h"

#include <array>

namespace {

// The macro turns each list entry into a string literal in list order, so position and ordinal
// must agree. More names than MESSAGE_TYPE_COUNT would not compile; fewer would leave null
// pointers at the end.
constexpr std::array<const char*, MESSAGE_TYPE_COUNT> kMessageTypeNames = {
#define SENDALON_MESSAGE_TYPE_NAME(Name) #Name,
    SENDALON_MESSAGE_TYPES(SENDALON_MESSAGE_TYPE_NAME)
#undef SENDALON_MESSAGE_TYPE_NAME
};

// Landmarks of the fixed ordinals: a name added, dropped or moved anywhere before one of them
// stops the build instead of shifting every later message type.
static_assert(MSG_TIMER == 1 && MSG_TICKER == 2 && MSG_CHANGE == 9);
static_assert(MSG_METADATA_CHANGE == 10 && MSG_CONTENTINFO_CHANGE == 20 && MSG_INSTANCE_EXTPFLON == 30);
static_assert(MSG_LOGICENGINE_UPDATEPARAMETER == 38 && MSG_FILEMANAGER_MONITOR == 40);
static_assert(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING == 50 && MSG_SOURCECONTROL_EOFWARNING == 60);
static_assert(MSG_PLAYERCONTROL_PFLON == 70 && MSG_PLAYBACKCONTROL_CONTENTINFOCHANGE == 80);
static_assert(MSG_CARTPLAYERCONTROL_STOP == 90 && MSG_CARTWALLCONTROL_ACTIVEPAGECHANGE == 100);
static_assert(MSG_FILEDATA_FILECHANGE == 110 && MSG_CARTWALL_SHOW == 120 && MSG_MULTIPLEXER_STARTSYNC == 130);
static_assert(MSG_ENCODERCONNECTION_STATECHANGE == 140 && MSG_SAS_PRELISTEN1_ON == 150);
static_assert(MSG_DHD_FADER_ON == 160 && MSG_VT_START == 170 && MSG_JSONSERVER_CLIENTDATA == 180);
static_assert(MSG_FILERECORDERTASK_CHANGE == 190 && MSG_AIRLITE_CB_STATE_VT == 200);
// A name appended after ordinal 219 moves none of the checked values, so the list can grow at its
// end.
static_assert(MSG_WEBSOCKETSERVER_TEXTDATA == 210 && MSG_PLAYBACKCONTROL_PLAY_DETACHED == 219);

}  // namespace

QString MessageTypeName(TMessageType iType)
{
    if (iType < MESSAGE_TYPE_COUNT)
        return QString::fromLatin1(kMessageTypeNames[iType]);
    // A value at or beyond MESSAGE_TYPE_COUNT has no table entry, so its decimal number stands in
    // for the name.
    return QString::number(static_cast<std::uint32_t>(iType));
}
