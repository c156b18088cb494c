// The PLAYLIST, AUTOMATION and ALL PLAYERS command language of a playback control, and the
// messages of its content information and of detached plays.
//
// The texts arrive from the remote controller on a message thread of the control's own (the
// command follower below), one at a time and in the order they were sent, but not under the
// control's lock: a LOAD, an INSERTFILE or a CHECK reads files, analyses audio and asks a
// database, and none of that may hold up the update cycle of a playlist on air. Each operation
// a command calls takes the lock itself; the commands that read files take it only to put the
// finished items in place.
//
// Every argument is checked before it is used, and every failure is logged: a text such as
// "PLAYLIST 1 SWAP 0 1" or a number beyond 32 bits changes nothing and the thread goes on.
#include "playout/control/playback_control.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/texts/regex.h"
#include "classes/threads/message_queue.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/fader/fader_law.h"
#include "app/remote/remote_command_follower.h"

#include <algorithm>

using namespace SendalonTypes;

namespace {

// Observes the remote controller and hands every text to its control on its own thread.
class TPlaybackCommandFollower final : public TRemoteCommandFollower {
    SENDALON_CLASS(TPlaybackCommandFollower, TRemoteCommandFollower)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("PlaybackCommandFollower").Queue(mqtThread).ChangeMessage(MSG_NONE);
    }
    // iControl owns the follower and lets it go before it goes itself.
    TPlaybackCommandFollower(IInstanceData* iInstance, TPlaybackControl* iControl)
        : TRemoteCommandFollower(iInstance, RemoteControllerOf(iInstance)), fControl(iControl)
    { }

protected:
    ~TPlaybackCommandFollower() override = default;
    void RunCommand(const QString& iText) override { fControl->ExecuteCommandText(iText); }

private:
    static Ref<IRemoteController> RemoteControllerOf(IInstanceData* iInstance)
    {
        auto* instance = dynamic_cast<TInstanceData*>(iInstance);
        return instance ? Ref<IRemoteController>(instance->GetRemoteController()) : Ref<IRemoteController>();
    }

    TPlaybackControl* const fControl;
};

// A player or list position of a command text; EConvertError beyond 32 bits.
std::int32_t NumberArgument(const QString& iDigits) { return DigitsToInt32(iDigits); }

// The first database of the instance, as it finds items by ID.
Ref<IItemLookup> FirstDatabase(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IConfigObjectList* databases = instance ? instance->GetDatabases() : nullptr;
    if (!databases)
        throw Exception(TranslateText("No music database is configured"));
    databases->BeginRead();
    Ref<IConfigObject> first;
    try {
        if (databases->GetCount() > 0)
            first = databases->GetItem(0);
    } catch (...) {
        databases->EndRead();
        throw;
    }
    databases->EndRead();
    auto lookup = QueryRef<IItemLookup>(first.get());
    if (!lookup)
        throw Exception(TranslateText("No music database is configured"));
    return lookup;
}

}  // namespace

void TPlaybackControl::StartContentAndCommands()
{
    Ref<IPlaylistContentInfo> info(Create<TPlaylistContentInfo>(Instance()).get());
    info->SetSharedLock(ObjectMutex());
    {
        // The queue is open already: a message handled meanwhile reads these under the lock.
        TUpdateScope update(*this);
        fContentInfo = info;
        fBaseContentHash = GetHash(pidFilledIn);
    }
    MessageQueue()->BeginObserve(fContentInfo.get());
    fCommandFollower = Ref<IInterface>(Create<TPlaybackCommandFollower>(Instance(), this).get());
}

void TPlaybackControl::StopContentAndCommands()
{
    // Waits for a command in progress; without the control's lock, which the command may want.
    fCommandFollower = nullptr;
    if (fContentInfo && MessageQueue())
        MessageQueue()->EndObserve(fContentInfo.get());
}

void TPlaybackControl::HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast)
{
    TPlaylist::HandleMessageEx(iMessage, iRemaining, iIsLast);
    if (IsDeleting() || fStopping)
        return;
    switch (iMessage.MessageType) {
    case MSG_CONTENTINFO_CHANGE:
        NotifyObservers(MSG_PLAYBACKCONTROL_CONTENTINFOCHANGE, {}, nullptr);
        break;
    case MSG_PLAYBACKCONTROL_PLAY_DETACHED: {
        Ref<IInterface> data = iMessage.ExtData;
        if (!data && !iMessage.Data.isEmpty())
            data = iMessage.Data.at(0).value<Ref<IInterface>>();
        auto item = QueryRef<IPlaylistItem>(data.get());
        if (!item || fPlayer.empty()) {
            Log(lcError, QStringLiteral("Playlist %1: a detached play without an item").arg(fIndex + 1));
            break;
        }
        const int player = std::clamp(fAutomationPlayer, 0, int(fPlayer.size()) - 1);
        try {
            IFactory* factory = FactoryOf(Instance());
            if (!factory)
                throw Exception(QStringLiteral("The instance has no factory"));
            Ref<IAudioSink> sink = factory->CreatePlaybackSink(Player(player)->GetDeviceConfigID());
            PlayItemDetached(item.get(), sink.get());
        } catch (...) {
            Log(lcError,
                FormatPercentS(TranslateText("Error playing %s: %s"), {item->GetTitle(), CurrentExceptionText()}));
        }
        break;
    }
    default:
        break;
    }
}

bool TPlaybackControl::ExecuteCommandText(const QString& iText)
{
    try {
        return DoExecuteCommandText(iText);
    } catch (...) {
        Log(lcError, FormatPercentS(TranslateText("Error executing %s: %s"), {iText, CurrentExceptionText()}));
        return true;
    }
}

bool TPlaybackControl::DoExecuteCommandText(const QString& iText)
{
    if (fStopping)
        return false;
    const QString automation = QStringLiteral("AUTOMATION %1 ").arg(fIndex + 1);
    const QString playlist = QStringLiteral("PLAYLIST %1 ").arg(fIndex + 1);

    if (iText.startsWith(automation)) {
        const QString word = iText.mid(automation.size());
        if (word == QLatin1String("ON"))
            SetAutomation(true);
        else if (word == QLatin1String("OFF"))
            SetAutomation(false);
        else if (word == QLatin1String("ON/OFF"))
            SetAutomation(!GetAutomation());
        else if (word == QLatin1String("PLAY"))
            AutomationPlay();
        else if (word == QLatin1String("NEXT"))
            AutomationNext();
        else if (word == QLatin1String("FORCENEXT"))
            AutomationForceNext();
        else if (word == QLatin1String("STOP"))
            AutomationStop();
        else if (word == QLatin1String("BREAK"))
            AutomationBreak();
        else
            return false;  // for another handler (a user-defined command, say)
        return true;
    }

    if (iText.startsWith(playlist)) {
        const QString command = iText.mid(playlist.size());
        const auto match = [&](const char* iPattern, TRegExValues& oValues) {
            return RegExMatch(command, QLatin1Char('^') + QString::fromLatin1(iPattern), oValues);
        };
        TRegExValues v;
        if (command == QLatin1String("NEXT")) {
            AssistNext();
            return true;
        }
        if (command == QLatin1String("AUTOMIX")) {
            AutoMix();
            return true;
        }
        if (match("SWAP\\s+(\\d+)\\s+(\\d+)", v)) {
            const std::int32_t a = NumberArgument(v.GetString(1));
            const std::int32_t b = NumberArgument(v.GetString(2));
            const int count = GetPlayerCount();
            for (std::int32_t number : {a, b})
                if (number < 1 || number > count)
                    throw EArgumentOutOfRangeException(
                        FormatPercentS(TranslateText("There is no player %s in playlist %s"),
                                       {QString::number(number), QString::number(fIndex + 1)}));
            SwapPlayers(a - 1, b - 1);
            return true;
        }
        if (match("OPTION\\s+(.*)\\s+(ON|OFF|ON/OFF)$", v)) {
            const QString key = v.GetString(1).trimmed().toUpper();
            const QString state = v.GetString(2);
            if (key == TEnum<TPlaybackControlOption>::ToKey(plcoAllowAutomation).toUpper()) {
                Log(lcWarning,
                    FormatPercentS(TranslateText("The option %s cannot be changed by a command"),
                                   {v.GetString(1).trimmed()}));
                return true;
            }
            for (int ordinal = 1; ordinal < EnumValueCount<TPlaybackControlOption>; ++ordinal) {
                const auto option = TPlaybackControlOption(ordinal);
                if (TEnum<TPlaybackControlOption>::ToKey(option).toUpper() != key)
                    continue;
                // Read and written in one update, so a change from elsewhere is not undone.
                TUpdateScope update(*this);
                TPlaybackControlOptions options = GetOptions();
                if (state == QLatin1String("ON"))
                    options.Include(option);
                else if (state == QLatin1String("OFF"))
                    options.Exclude(option);
                else
                    options.Set(option, !options.Contains(option));
                SetOptions(options);
                return true;
            }
            Log(lcWarning, FormatPercentS(TranslateText("Unknown playlist option %s"), {v.GetString(1).trimmed()}));
            return true;
        }
        if (command == QLatin1String("CHECK")) {
            const int failures = ErrorCheck(nullptr, nullptr);
            if (failures == 0)
                Log(lcInfo, TranslateText("Error check completed, no errors found"));
            else
                Log(lcError,
                    FormatPercentS(TranslateText("Error check completed, %s errors found"),
                                   {QString::number(failures)}));
            return true;
        }
        if (command == QLatin1String("CLEAR")) {
            Clear();
            return true;
        }

        // The commands that read files or ask a database: the work is done first, without the
        // lock; only putting the result in place takes it.
        struct TGuarded {
            const char* Pattern;
            const char* Error;
        };
        static const TGuarded guarded[] = {
            {"LOAD\\s+(.*)", "Error loading %s: %s"},
            {"INSERT\\s+(.*)", "Error inserting %s: %s"},
            {"APPEND\\s+(.*)", "Error appending %s: %s"},
            {"ADDFILE\\s+(.*)", "Error adding %s: %s"},
            {"INSERTFILE\\s+(.*)", "Error inserting %s: %s"},
            {"ADDID\\s+(.*)", "Error adding %s: %s"},
            {"INSERTID\\s+(.*)", "Error inserting %s: %s"},
            {"INSERTIDAT\\s+(\\d+)\\s+(.*)", "Error inserting %s: %s"},
        };
        for (std::size_t kind = 0; kind < std::size(guarded); ++kind) {
            if (!match(guarded[kind].Pattern, v))
                continue;
            const QString argument = v.GetString(1);
            try {
                IFactory* factory = FactoryOf(Instance());
                if (!factory)
                    throw Exception(QStringLiteral("The instance has no factory"));
                const auto insertAtNext = [&](auto&& iInsert) {
                    TUpdateScope update(*this);
                    iInsert(std::min(GetNextIndex(), GetCount()));
                };
                switch (kind) {
                case 0: {  // LOAD
                    Ref<IPlaylist> loaded = CreatePlaylistFromFile(Instance(), argument, nullptr);
                    {
                        TUpdateScope update(*this);
                        Assign(loaded.get());
                    }
                    Log(lcInfo, FormatPercentS(TranslateText("Loaded %s"), {argument}));
                    break;
                }
                case 1: {  // INSERT
                    Ref<IPlaylist> loaded = CreatePlaylistFromFile(Instance(), argument, nullptr);
                    insertAtNext([&](int iIndex) { InsertList(iIndex, loaded.get(), true); });
                    Log(lcInfo, FormatPercentS(TranslateText("Inserted %s"), {argument}));
                    break;
                }
                case 2: {  // APPEND
                    Ref<IPlaylist> loaded = CreatePlaylistFromFile(Instance(), argument, nullptr);
                    Append(loaded.get(), true);
                    Log(lcInfo, FormatPercentS(TranslateText("Appended %s"), {argument}));
                    break;
                }
                case 3:  // ADDFILE
                case 4: {  // INSERTFILE
                    Ref<IPlaylistItem> item
                        = factory->CreatePlaylistItemFromFile(argument, factory->GetDefaultImportTasks(), nullptr);
                    if (kind == 3)
                        Add(item.get());
                    else
                        insertAtNext([&](int iIndex) { Insert(iIndex, item.get()); });
                    break;
                }
                case 5:  // ADDID
                case 6: {  // INSERTID
                    Ref<IPlaylistItem> item = FirstDatabase(Instance())->LookupByID(argument);
                    if (!item)
                        throw Exception(FormatPercentS(TranslateText("Item %s not found"), {argument}));
                    if (kind == 5)
                        Add(item.get());
                    else
                        insertAtNext([&](int iIndex) { Insert(iIndex, item.get()); });
                    break;
                }
                default: {  // INSERTIDAT: a list position from 0, checked before the database is asked
                    const std::int32_t position = NumberArgument(argument);
                    const auto checkPosition = [&] {
                        if (position > GetCount())
                            throw EArgumentOutOfRangeException(FormatPercentS(
                                TranslateText("Position %s is beyond the end of the playlist (%s items)"),
                                {QString::number(position), QString::number(GetCount())}));
                    };
                    checkPosition();
                    Ref<IPlaylistItem> item = FirstDatabase(Instance())->LookupByID(v.GetString(2));
                    if (!item)
                        throw Exception(FormatPercentS(TranslateText("Item %s not found"), {v.GetString(2)}));
                    TUpdateScope update(*this);
                    checkPosition();
                    Insert(position, item.get());
                    break;
                }
                }
            } catch (...) {
                Log(lcError, FormatPercentS(TranslateText(guarded[kind].Error), {argument, CurrentExceptionText()}));
            }
            return true;
        }
        // One of the words above with arguments that do not fit (a missing file name, a
        // position that is no number): an error, not a text for someone else.
        static const QStringList words = {
            QStringLiteral("NEXT"),     QStringLiteral("AUTOMIX"),    QStringLiteral("SWAP"),
            QStringLiteral("OPTION"),   QStringLiteral("CHECK"),      QStringLiteral("CLEAR"),
            QStringLiteral("LOAD"),     QStringLiteral("INSERT"),     QStringLiteral("APPEND"),
            QStringLiteral("ADDFILE"),  QStringLiteral("INSERTFILE"), QStringLiteral("ADDID"),
            QStringLiteral("INSERTID"), QStringLiteral("INSERTIDAT"),
        };
        if (words.contains(command.section(QLatin1Char(' '), 0, 0))) {
            Log(lcError, FormatPercentS(TranslateText("Invalid command: %s"), {iText}));
            return true;
        }
        return false;
    }

    static const QString allPlayers = QStringLiteral("ALL PLAYERS ");
    if (iText.startsWith(allPlayers)) {
        for (int ordinal = 0; ordinal < EnumValueCount<TPlayerCommand>; ++ordinal) {
            const auto command = TPlayerCommand(ordinal);
            if (iText.size() != allPlayers.size() + PlayerCommandToText(command).size()
                || iText.mid(allPlayers.size()) != PlayerCommandToText(command))
                continue;
            // Each player takes the control's lock itself when it hands the command over.
            std::vector<Ref<IPlaylistPlayerControl>> players;
            for (int p = 0; p < GetPlayerCount(); ++p)
                players.push_back(GetPlayer(p));
            for (const Ref<IPlaylistPlayerControl>& player : players)
                player->ExecutePlayerCommand(command);
            return true;
        }
        // Every control sees the text; the first one reports it.
        if (fIndex == 0)
            Log(lcError, FormatPercentS(TranslateText("Invalid command: %s"), {iText}));
        return true;
    }
    return false;
}
