/*
 * Sets up a playlist's player from the configuration and mirrors its state into the logic engine.
 * The constructor derives the player's names from its playlist and player index and reads the
 * settings; AfterConstruction then declares the logic parameters under the same prefix that later
 * updates use. From there values flow both ways: the end of an update publishes state, PFL, title
 * and artist, and a PFL value set in the engine comes back through DoLogicParameterUpdate. Without
 * a logic engine the player publishes nothing.
 */
#include "playout/players/ordinary_player_control.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/system/debug_output.h"
#include "classes/threads/mutex.h"
#include "classes/threads/simple_thread.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <array>

using namespace SendalonTypes;

namespace {

const QString kMainPart = QStringLiteral("Sendalon");
const std::array<const char*, 4> kDefaultColors = {"Red", "Blue", "Yellow", "Green"};

// The trailing blank lets AfterConstruction append the parameter name, giving "Playlist 1 Player 2
// State" for indexes 0 and 1.
QString CaptionPrefix(int iPlaylistIndex, int iIndex)
{
    return QStringLiteral("Playlist %1 Player %2 ").arg(iPlaylistIndex + 1).arg(iIndex + 1);
}

}  // namespace

// Uses both indexes as they are, from 0, whereas the command ID and the logic engine prefix count
// from 1: playlist 0, player 1 is "Player0_1" here but "PLAYER 1-2" there.
QString PlayerRoutingName(int iPlaylistIndex, int iIndex)
{
    return QStringLiteral("Player%1_%2").arg(iPlaylistIndex).arg(iIndex);
}

QString PlayerCommandID(int iPlaylistIndex, int iIndex)
{
    return QStringLiteral("PLAYER %1-%2").arg(iPlaylistIndex + 1).arg(iIndex + 1);
}

QString PlayerLogicEnginePrefix(int iPlaylistIndex, int iIndex)
{
    return QStringLiteral("Playlist/Playlist %1/Players/Player %2/").arg(iPlaylistIndex + 1).arg(iIndex + 1);
}

void TOrdinaryPlayerControl::DeclareClass(TClassDecl& c) { c.ID("OrdinaryPlayerControl").ObserveLogicEngine(true); }

TOrdinaryPlayerControl::TOrdinaryPlayerControl(IInstanceData* iInstance, int iPlaybackControlIndex, int iIndex,
                                               Ref<IMutex> iMutex)
    : TPlayerControl(iInstance, iIndex, PlayerRoutingName(iPlaybackControlIndex, iIndex)),
      fPlaybackControlIndex(iPlaybackControlIndex),
      fLogicEnginePrefix(PlayerLogicEnginePrefix(iPlaybackControlIndex, iIndex))
{
    fPlayerType = ptOrdinaryPlayer;
    fParentIndex = iPlaybackControlIndex;
    if (iMutex)
        SetSharedLock(std::move(iMutex));
    fRuntimeOptions = TPlayerControlOptions::All();
    fCommandID = PlayerCommandID(iPlaybackControlIndex, iIndex);
    ReadConfiguration();
}

// Assigns the fields directly instead of through WriteField, as it runs inside the constructor.
// Each setting has a default, which the calls pass along with its name.
void TOrdinaryPlayerControl::ReadConfiguration()
{
    IConfiguration* config = Instance()->GetConfig();
    const QString section = GetDeviceConfigID();
    const int index = GetIndex();
    fEOFWarning = config->ReadInteger(kMainPart, section, QStringLiteral("EOFWarning"), 0);
    // Indexes 0 to 25 give the letters A to Z; from 26 on the name is the index itself, so "26"
    // follows "Z".
    const QString defaultName = index < 26 ? QString(QChar(char16_t(u'A' + index))) : QString::number(index);
    fCaption = config->ReadString(kMainPart, section, QStringLiteral("Name"), defaultName);
    // The four colours repeat: index 5 gives 5 % 4 = 1, "Blue". The index must not be negative, as
    // it selects an array element.
    fColor = config->ReadString(kMainPart, section, QStringLiteral("Color"),
                                QString::fromLatin1(kDefaultColors[std::size_t(index % 4)]));
    const TPlayerControlOptions defaults = DefaultPlayerControlOptions();
    TPlayerControlOptions options;
    // The key text of each option is also its name in the configuration, so renaming a key would
    // leave stored settings unread. The loop relies on the ordinals running from 0 without gaps.
    for (int ordinal = 0; ordinal < EnumValueCount<TPlayerControlOption>; ++ordinal) {
        const auto option = TPlayerControlOption(ordinal);
        options.Set(option, config->ReadOnOff(kMainPart, section, TEnum<TPlayerControlOption>::ToKey(option),
                                              defaults.Contains(option)));
    }
    fOptions = options;
    // The floating-point divisor keeps the fraction: a configured 2500 becomes 2.5, where an
    // integer division would give 2.
    fFadeDuration = config->ReadInteger(kMainPart, section, QStringLiteral("FadeDuration"), 0) / 1000.0;
    fAutoLoadItemTypes = TEnumSet<TPlaylistItemTypes>::FromString(
        config->ReadString(kMainPart, section, QStringLiteral("AutoLoadItemTypes"), QString()),
        TPlaylistItemTypes::All(), false);
}

void TOrdinaryPlayerControl::AfterConstruction()
{
    TPlayerControl::AfterConstruction();
    Ref<ILogicEngine> engine = LogicEngineOf(Instance());
    if (!engine)
        return;
    const QString caption = CaptionPrefix(fPlaybackControlIndex, GetIndex());
    struct TDeclaration {
        const char* Name;
        TParameterValueDefinition Definition;
        TParameterAccess Access;
        TParameterValue Value;
    };
    // PFL alone is writable from the engine, which is why DoLogicParameterUpdate handles no other
    // name. It is declared as an integer but set and read as a boolean.
    const TDeclaration declarations[] = {
        {"State", TParameterValueDefinition::NewString(), paRead, TParameterValue(QStringLiteral("Empty"))},
        {"PFL", TParameterValueDefinition::NewInteger(), paReadWrite, TParameterValue(false)},
        {"Title", TParameterValueDefinition::NewString(), paRead, TParameterValue(QString())},
        {"Artist", TParameterValueDefinition::NewString(), paRead, TParameterValue(QString())},
    };
    for (const TDeclaration& declaration : declarations) {
        const QString name = QString::fromLatin1(declaration.Name);
        // The try block sits inside the loop so that one parameter already declared does not keep
        // the remaining ones from being declared or reset to their initial values.
        try {
            engine->DeclareParameterWithValue(
                TParameterInfo(fLogicEnginePrefix + name, caption + name, QString(), declaration.Definition,
                               declaration.Access),
                declaration.Value);
        } catch (const ELogicEngineAssertion&) {
            // A player made again for the same place (its playlist was set up anew) finds its
            // parameters declared and publishes into them.
            engine->SetParameterValue(fLogicEnginePrefix + name, declaration.Value);
        }
    }
}

TPlaylistItemTypes TOrdinaryPlayerControl::GetAutoLoadItemTypes() { return ReadField(fAutoLoadItemTypes); }

void TOrdinaryPlayerControl::SetAutoLoadItemTypes(const TPlaylistItemTypes& iValue)
{
    WriteField(fAutoLoadItemTypes, iValue, ctSettings);
}

// Publishes all four values whenever any change flag is set, without checking which one. An update
// that changed nothing leaves the engine untouched.
void TOrdinaryPlayerControl::DoEndUpdate()
{
    TPlayerControl::DoEndUpdate();
    if (fChanged == 0)
        return;
    Ref<ILogicEngine> engine = LogicEngineOf(Instance());
    if (!engine)
        return;
    engine->SetParameterValue(fLogicEnginePrefix + QStringLiteral("State"), TEnum<TPlayerState>::ToKey(fState));
    engine->SetParameterValue(fLogicEnginePrefix + QStringLiteral("PFL"), fPFL);
    // With no item loaded, title and artist are published as empty texts, so those of the previous
    // item do not linger in the engine.
    engine->SetParameterValue(fLogicEnginePrefix + QStringLiteral("Title"), fItem ? fItem->GetTitle() : QString());
    engine->SetParameterValue(fLogicEnginePrefix + QStringLiteral("Artist"), fItem ? fItem->GetArtist() : QString());
}

void TOrdinaryPlayerControl::DoLogicParameterUpdate(const TSetLogicParameterInfo& iInfo)
{
    TPlayerControl::DoLogicParameterUpdate(iInfo);
    // The comparison uses the full ID with this player's prefix, so a PFL change meant for another
    // player is ignored.
    if (iInfo.ID == fLogicEnginePrefix + QStringLiteral("PFL"))
        SetPFL(iInfo.Value.ToBoolean());
}
