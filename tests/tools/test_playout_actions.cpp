// The playlist, file, stream and automation actions against a live playout engine on the
// offline audio engine: lists of them, read from their stored form, load, insert, append and
// shuffle playlists, insert and play files, network files and streams, and switch and drive
// automation, with retries, emergency actions and variables on the station clock; and what
// each says when its target or its file is wrong.
#include "app/factory/module_registry.h"
#include "app/remote/remote_controller.h"
#include "audio/items/audio_model_classes.h"
#include "audio/stream/stream_items.h"
#include "classes/files/file_tools.h"
#include "classes/xml/sxml.h"
#include "fileitems/import/file_import.h"
#include "playlist/factory/playlist_factory.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlistio/formats/playlist_formats.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/action_list.h"
#include "tools/actions/playout_actions.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../log_texts.h"
#include "../playout/playout_engine_bed.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <array>
#include <atomic>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

class PlayoutActionsTest : public ::testing::Test {
protected:
    // The program's instance: its user-defined commands, item, playlist-file and action classes,
    // and the services that run the engine's standard lists through the actions.
    PlayoutActionsTest() : fBed("[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\n")
    {
        fFolder = QDir(fBed.instance()->GetRootFolder()).filePath(u"audio"_s);
        QDir().mkpath(fFolder);
        SetActionRetryWait([this](std::chrono::milliseconds iDelay) { fWaited += int(iDelay.count()); });
        Engine = fBed.Start();
    }
    ~PlayoutActionsTest() override
    {
        WaitForBackgroundActionRuns(std::chrono::seconds(30));
        SetActionRetryWait({});
    }

    // A WAV file of constant level in the test's folder.
    QString Wav(const QString& iName, int iSeconds = 20)
    {
        const QString path = QDir(fFolder).filePath(iName + u".wav"_s);
        QFile file(path);
        const QByteArray bytes = ConstantWav(std::int64_t(kRate) * iSeconds, 0.1f);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }
    // An M3U file of the named WAV files (made as needed).
    QString M3U(const QString& iName, const QStringList& iItems)
    {
        QByteArray text;
        for (const QString& item : iItems)
            text += Wav(item).toUtf8() + "\n";
        const QString path = QDir(fFolder).filePath(iName + u".m3u"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        return path;
    }
    Ref<TActionList> List(const QString& iActions)
    {
        Ref<TActionList> list = Create<TActionList>(fBed.instance());
        QString xml = u"<ActionList>"_s + iActions + u"</ActionList>"_s;
        xml.replace(u"$FOLDER"_s, fFolder);
        list->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement().get());
        return list;
    }
    // What control iIndex holds: file items by base name, streams as "stream:<URL>".
    QStringList Items(int iIndex = 0)
    {
        Ref<IPlaybackControl> control = Engine->GetPlaybackControl(iIndex);
        TReadScope read(*control);
        QStringList names;
        for (int i = 0; i < control->GetCount(); ++i) {
            Ref<IPlaylistItem> item = control->GetItem(i);
            if (auto file = QueryRef<IFileItem>(item))
                names << QFileInfo(file->GetFilename()).completeBaseName();
            else if (auto stream = QueryRef<IStreamPlaylistItem>(item))
                names << u"stream:"_s + stream->GetURL();
            else
                names << item->GetTitle();
        }
        return names;
    }
    // The base name of the item a playing player of control 0 holds; empty when none plays.
    QString OnAir()
    {
        Ref<IPlaybackControl> control = Engine->GetPlaybackControl(0);
        for (int p = 0; p < control->GetPlayerCount(); ++p) {
            Ref<IPlaylistPlayerControl> player = control->GetPlayer(p);
            if (player->GetState() == psPlaying)
                if (auto file = QueryRef<IFileItem>(player->GetItem()))
                    return QFileInfo(file->GetFilename()).completeBaseName();
        }
        return {};
    }
    bool WaitOnAir(const QString& iName)
    {
        return WaitUntil(
            [&] {
                fBed.control().Pull(480);
                return OnAir() == iName;
            },
            std::chrono::seconds(30));
    }
    // The element without the XML declaration and the white space between elements.
    static QString Compact(QString iXML)
    {
        iXML.remove(QRegularExpression(u"<\\?xml[^>]*\\?>"_s));
        iXML.replace(QRegularExpression(u">\\s+<"_s), u"><"_s);
        return iXML.trimmed();
    }
    int LogCount(SendalonTypes::TLogCategory iCategory, const QString& iText)
    {
        return int(SystemLogTexts(fBed.instance(), iCategory).filter(iText).size());
    }

    TEngineBed fBed;
    Ref<IPlayoutEngine> Engine;
    QString fFolder;
    std::atomic<int> fWaited {0};
};

TEST_F(PlayoutActionsTest, ListsLoadInsertAppendShuffleAndPlayOnTheLiveEngine)
{
    M3U(u"hour"_s, {u"A"_s, u"B"_s});
    M3U(u"more"_s, {u"C"_s, u"D"_s});
    Wav(u"F"_s);
    Wav(u"G-13"_s);
    // Load and start: what is loaded replaces the empty playlist; automation plays its first item.
    List(u"<Action Class=\"LoadPlaylist\"><Filename>$FOLDER/hour.m3u</Filename></Action>"
         "<Action Class=\"AutomationOn\"/><Action Class=\"AutomationPlay\"/>"_s)
        ->Execute(0, 0);
    EXPECT_EQ(Items(), (QStringList {u"A"_s, u"B"_s}));
    EXPECT_TRUE(Engine->GetPlaybackControl(0)->GetAutomation());
    ASSERT_TRUE(WaitOnAir(u"A"_s));

    // Inserts go to the next item's place, right after what plays; an append to the end; an
    // action of a class nobody knows is passed over and the rest runs.
    List(u"<Action Class=\"InsertFile\"><Filename>$FOLDER/F.wav</Filename></Action>"
         "<Action Class=\"FromANewerVersion\"><Whatever>1</Whatever></Action>"
         "<Action Class=\"AppendPlaylist\"><Filename>$FOLDER/more.m3u</Filename></Action>"
         "<Action Class=\"InsertPlaylist\"><Filename>$FOLDER/more.m3u</Filename></Action>"_s)
        ->Execute(0, 0);
    EXPECT_EQ(Items(), (QStringList {u"A"_s, u"C"_s, u"D"_s, u"F"_s, u"B"_s, u"C"_s, u"D"_s}));
    EXPECT_EQ(LogCount(SendalonTypes::lcWarning, u"FromANewerVersion"_s), 2) << "read and run, both warned";
    EXPECT_EQ(OnAir(), u"A"_s);

    // Shuffling keeps what plays at the top and the rest as a set.
    List(u"<Action Class=\"ShufflePlaylist\"/>"_s)->Execute(0, 0);
    QStringList shuffled = Items();
    ASSERT_EQ(shuffled.size(), 7);
    EXPECT_EQ(shuffled.first(), u"A"_s);
    shuffled.sort();
    EXPECT_EQ(shuffled, (QStringList {u"A"_s, u"B"_s, u"C"_s, u"C"_s, u"D"_s, u"D"_s, u"F"_s}));

    // Play File while A is on air: the file named by the clock an hour ahead (12:00 + 3600 s of
    // the action) goes in next and the automation fades over to it.
    List(u"<Action Class=\"PlayFile\"><TimeOffset>3600</TimeOffset><Options><Option Name=\"UseVariables\" "
         "Value=\"on\"/></Options><Filename>$FOLDER/G-%T{hh}.wav</Filename></Action>"_s)
        ->Execute(0, 0);
    EXPECT_EQ(Items().at(1), u"G-13"_s);
    EXPECT_TRUE(WaitOnAir(u"G-13"_s));

    // Loading over a playlist on air replaces everything but what plays, which goes on.
    List(u"<Action Class=\"LoadPlaylist\"><Filename>$FOLDER/hour.m3u</Filename></Action>"_s)->Execute(0, 0);
    EXPECT_EQ(Items(), (QStringList {u"G-13"_s, u"A"_s, u"B"_s}));
    EXPECT_EQ(OnAir(), u"G-13"_s);

    // The "and play" forms fade over to the first item they brought.
    List(u"<Action Class=\"InsertAndPlayPlaylist\"><Filename>$FOLDER/more.m3u</Filename></Action>"_s)->Execute(0, 0);
    EXPECT_EQ(Items(), (QStringList {u"G-13"_s, u"C"_s, u"D"_s, u"A"_s, u"B"_s}));
    EXPECT_TRUE(WaitOnAir(u"C"_s));
    List(u"<Action Class=\"LoadAndPlayPlaylist\"><Filename>$FOLDER/more.m3u</Filename></Action>"_s)->Execute(0, 0);
    EXPECT_EQ(Items().mid(Items().size() - 2), (QStringList {u"C"_s, u"D"_s}));
    // The new C, not the one that played on.
    Ref<IPlaybackControl> control = Engine->GetPlaybackControl(0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            fBed.control().Pull(480);
            const Ref<IPlaylistItem> newC = control->GetItem(control->GetCount() - 2);
            for (int p = 0; p < control->GetPlayerCount(); ++p)
                if (control->GetPlayer(p)->GetState() == psPlaying && control->GetPlayer(p)->GetItem() == newC)
                    return true;
            return false;
        },
        std::chrono::seconds(30)));

    // Automation stops and goes off.
    List(u"<Action Class=\"AutomationStop\"/><Action Class=\"AutomationOff\"/>"_s)->Execute(0, 0);
    EXPECT_FALSE(Engine->GetPlaybackControl(0)->GetAutomation());
    EXPECT_TRUE(WaitUntil(
        [&] {
            fBed.control().Pull(480);
            return !Engine->GetPlaybackControl(0)->IsPlaying();
        },
        std::chrono::seconds(30)));
}

TEST_F(PlayoutActionsTest, StreamsAndNetworkFilesBecomeItemsOfTheirKindAndPlay)
{
    const QString network = Wav(u"N"_s);
    Ref<IPlaybackControl> control = Engine->GetPlaybackControl(1);
    // Play Stream on playlist 1 by the actions' own Playlist, whatever the caller's default:
    // with automation on and nothing playing, the stream starts.
    List(u"<Action Class=\"AutomationOn\"><Playlist>1</Playlist></Action>"
         "<Action Class=\"PlayStream\"><Playlist>1</Playlist><URL>sine:220</URL></Action>"_s)
        ->Execute(0, 0);
    const auto playing = [&](const QString& iURL) {
        for (int p = 0; p < control->GetPlayerCount(); ++p)
            if (auto stream = QueryRef<IStreamPlaylistItem>(control->GetPlayer(p)->GetItem()))
                if (stream->GetURL() == iURL && control->GetPlayer(p)->GetState() == psPlaying)
                    return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(
        [&] {
            fBed.control().Pull(480);
            return playing(u"sine:220"_s);
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(Items(0), QStringList()) << "the default playlist was left alone";

    // Inserted while the stream plays: each comes right after it, the latest first.
    List(u"<Action Class=\"InsertStream\"><URL>sine:440</URL></Action>"
         "<Action "
         "Class=\"InsertStream\"><URL>sine:880</URL><ItemTitle>News</ItemTitle><Duration>1800</Duration></Action>"
         "<Action Class=\"InsertNetworkFile\"><URL>$FOLDER/N.wav</URL><ItemTitle>Shared</ItemTitle></Action>"_s)
        ->Execute(1, 0);
    EXPECT_EQ(Items(1), (QStringList {u"stream:sine:220"_s, u"N"_s, u"stream:sine:880"_s, u"stream:sine:440"_s}));
    ASSERT_EQ(control->GetCount(), 4);
    Ref<IPlaylistItem> infinite = control->GetItem(3);
    EXPECT_TRUE(dynamic_cast<TInfiniteStreamPlaylistItem*>(infinite.get()));
    EXPECT_EQ(infinite->GetTitle(), QString());
    Ref<IPlaylistItem> timed = control->GetItem(2);
    EXPECT_FALSE(dynamic_cast<TInfiniteStreamPlaylistItem*>(timed.get()));
    EXPECT_EQ(timed->GetTitle(), u"News"_s);
    EXPECT_DOUBLE_EQ(timed->GetDuration(), 1800.0);
    Ref<IPlaylistItem> file = control->GetItem(1);
    ASSERT_TRUE(QueryRef<IFileItem>(file));
    EXPECT_EQ(QueryRef<IFileItem>(file)->GetFilename(), network);
    EXPECT_EQ(file->GetTitle(), u"Shared"_s);

    // Play Network File fades over to the file.
    List(u"<Action Class=\"PlayNetworkFile\"><URL>$FOLDER/N.wav</URL></Action>"_s)->Execute(1, 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            fBed.control().Pull(480);
            for (int p = 0; p < control->GetPlayerCount(); ++p)
                if (auto item = QueryRef<IFileItem>(control->GetPlayer(p)->GetItem()))
                    if (control->GetPlayer(p)->GetState() == psPlaying && item->GetFilename() == network)
                        return !playing(u"sine:220"_s);
            return false;
        },
        std::chrono::seconds(30)));
}

TEST_F(PlayoutActionsTest, FailuresSayWhatIsWrongRetryAndHandOverToTheEmergencyActions)
{
    Wav(u"E"_s);
    M3U(u"plain"_s, {u"E"_s});
    struct TCase {
        QString Action;
        QString Message;
    } cases[] = {
        {u"<Action Class=\"InsertFile\"><Playlist>5</Playlist><Filename>$FOLDER/E.wav</Filename></Action>"_s,
         u"Invalid playlist 5"_s},
        {u"<Action Class=\"AutomationOn\"><Playlist>2</Playlist></Action>"_s, u"Invalid playlist 2"_s},
        {u"<Action Class=\"LoadPlaylist\"><Filename>$FOLDER/list.nothing</Filename></Action>"_s,
         u"Unknown file extension: nothing"_s},
        // "Current hour only" asks the importer for one hour, which a plain M3U file cannot give.
        {u"<Action Class=\"LoadPlaylist\"><PlaylistOptions><Option Name=\"CurrentHourOnly\" Value=\"on\"/>"
         "</PlaylistOptions><Filename>$FOLDER/plain.m3u</Filename></Action>"_s,
         u"Automatic splitting of hours is not supported for this file type."_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Action.toStdString());
        Ref<IAction> action = List(c.Action)->GetItem(0);
        try {
            action->Execute(0, 0);
            ADD_FAILURE() << "no failure";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message().toStdString(), c.Message.toStdString());
        }
    }
    EXPECT_EQ(Items(), QStringList()) << "nothing was changed by a failed action";

    // Two retries a second apart, then the list's emergency group runs (and its nested list
    // inserts the file); the ordinary action after the failure does not run.
    Ref<TActionList> list
        = List(u"<Action Class=\"AppendPlaylist\"><RetryCount>2</RetryCount><RetryDelay>1</RetryDelay>"
               "<Filename>$FOLDER/missing.nothing</Filename></Action>"
               "<Action Class=\"AutomationOn\"/>"
               "<Action Class=\"EmergencyActionContainer\"><Actions>"
               "<Action Class=\"InsertFile\"><Filename>$FOLDER/E.wav</Filename></Action>"
               "</Actions></Action>"_s);
    list->Execute(0, 0);
    EXPECT_EQ(fWaited.load(), 2000);
    EXPECT_EQ(LogCount(SendalonTypes::lcError, u"Unknown file extension: nothing"_s), 3);
    EXPECT_FALSE(Engine->GetPlaybackControl(0)->GetAutomation());
    EXPECT_EQ(Items(), QStringList {u"E"_s});

    // Without the engine every action that needs a playlist says so.
    fBed.Module->FinalizePlayout();
    try {
        List(u"<Action Class=\"AutomationOn\"/>"_s)->GetItem(0)->Execute(0, 0);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Engine not found"_s);
    }
}

TEST_F(PlayoutActionsTest, APlaylistRunningEmptyRunsItsStandardListWithItsOwnIndex)
{
    // The list of the configuration folder inserts a file into the playlist that ran empty
    // (no Playlist of its own: the caller's default, the control's index).
    const QString file = Wav(u"Filler"_s);
    QFile list(GetStandardActionListFileName(fBed.instance()->GetRootFolder(), SendalonTypes::salPlaylistEmpty));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(
        (u"<ActionList><Action Class=\"InsertFile\"><Filename>"_s + file + u"</Filename></Action></ActionList>"_s)
            .toUtf8());
    list.close();
    // A playlist of one short item plays it and runs empty.
    Wav(u"Short"_s, 1);
    List(u"<Action Class=\"AutomationOn\"><Playlist>1</Playlist></Action>"
         "<Action Class=\"PlayFile\"><Playlist>1</Playlist><Filename>$FOLDER/Short.wav</Filename></Action>"_s)
        ->Execute(0, 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            fBed.control().Pull(480);
            Ref<IPlaybackControl> control = Engine->GetPlaybackControl(1);
            for (int p = 0; p < control->GetPlayerCount(); ++p)
                if (auto item = QueryRef<IFileItem>(control->GetPlayer(p)->GetItem()))
                    if (control->GetPlayer(p)->GetState() == psPlaying && item->GetFilename() == file)
                        return true;
            return false;
        },
        std::chrono::seconds(30)))
        << Items(1).join(u", "_s).toStdString() << " / "
        << SystemLogTexts(fBed.instance(), SendalonTypes::lcError).join(u" | "_s).toStdString()
        << SystemLogTexts(fBed.instance(), SendalonTypes::lcWarning).join(u" | "_s).toStdString();
    EXPECT_EQ(Items(0), QStringList());
}

TEST_F(PlayoutActionsTest, UserDefinedCommandsAnswerWhilePlayoutRuns)
{
    auto* controller = dynamic_cast<TActionCommandController*>(fBed.instance()->GetActionCommandController());
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->GetCommands()->GetActive());
    Ref<TActionCommand> command = Create<TActionCommand>(fBed.instance());
    command->SetCommand(u"GO AUTO"_s);
    command->SetEnabled(true);
    command->GetActionList()->Add(
        List(u"<Action Class=\"AutomationOn\"><Playlist>1</Playlist></Action>"_s)->GetItem(0).get());
    controller->GetCommands()->Add(command.get());
    fBed.instance()->GetRemoteController()->ExecuteCommand(u"GO AUTO"_s);
    EXPECT_TRUE(WaitUntil([&] { return Engine->GetPlaybackControl(1)->GetAutomation(); }, std::chrono::seconds(30)));

    // With playout the commands stop answering.
    fBed.Module->FinalizePlayout();
    EXPECT_FALSE(controller->GetCommands()->GetActive());
    EXPECT_FALSE(command->GetActive());
}

TEST_F(PlayoutActionsTest, StoredFormsAndCaptionsOfEveryClass)
{
    struct TCase {
        QString Stored;
        QString Caption;
    } cases[] = {
        {u"<Action Class=\"PlayFile\"><Filename>a.mp3</Filename></Action>"_s, u"Play file (a.mp3)"_s},
        {u"<Action Class=\"InsertFile\"><Filename>a.mp3</Filename></Action>"_s, u"Insert file (a.mp3)"_s},
        {u"<Action Class=\"LoadPlaylist\"><FileFormat>M3U</FileFormat><FileImportTasks>-</FileImportTasks>"
         "<PlaylistOptions><Option Name=\"CurrentHourOnly\" Value=\"on\"/></PlaylistOptions>"
         "<Filename>h.m3u</Filename></Action>"_s,
         u"Load playlist (h.m3u)"_s},
        {u"<Action Class=\"LoadAndPlayPlaylist\"><Filename>h.m3u</Filename></Action>"_s,
         u"Load and play playlist (h.m3u)"_s},
        {u"<Action Class=\"InsertPlaylist\"><Filename>h.m3u</Filename></Action>"_s, u"Insert playlist (h.m3u)"_s},
        {u"<Action Class=\"InsertAndPlayPlaylist\"><Filename>h.m3u</Filename></Action>"_s,
         u"Insert and play playlist (h.m3u)"_s},
        {u"<Action Class=\"AppendPlaylist\"><Filename>h.m3u</Filename></Action>"_s, u"Append playlist (h.m3u)"_s},
        {u"<Action Class=\"ShufflePlaylist\"/>"_s, u"Shuffle playlist ()"_s},
        {u"<Action Class=\"AutomationOn\"/>"_s, u"Enable automation"_s},
        {u"<Action Class=\"AutomationOff\"/>"_s, u"Disable automation"_s},
        {u"<Action Class=\"AutomationPlay\"/>"_s, u"Start automation playback"_s},
        {u"<Action Class=\"AutomationNext\"/>"_s, u"Fade to next item"_s},
        {u"<Action Class=\"AutomationStop\"/>"_s, u"Stop automation playback"_s},
        {u"<Action Class=\"PlayStream\"><URL>http://s/x</URL></Action>"_s, u"Play stream (http://s/x)"_s},
        {u"<Action Class=\"InsertStream\"><Duration>90.000</Duration><URL>http://s/x</URL><ItemTitle>Live</ItemTitle>"
         "</Action>"_s,
         u"Insert stream (Live)"_s},
        {u"<Action Class=\"PlayNetworkFile\"><URL>//share/a.mp3</URL></Action>"_s, u"Play network file"_s},
        {u"<Action Class=\"InsertNetworkFile\"><URL>//share/a.mp3</URL></Action>"_s, u"Insert network file"_s},
        {u"<Action Class=\"ActionContainer\"/>"_s, u"Work an action list"_s},
        {u"<Action Class=\"EmergencyActionContainer\"><Actions><Action Class=\"AutomationOff\"/></Actions></Action>"_s,
         u"Emergency actions"_s},
        {u"<Action Class=\"DummyAction\"/>"_s, u"No action"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored.toStdString());
        Ref<TActionList> list = List(c.Stored);
        ASSERT_EQ(list->GetActionCount(), 1);
        EXPECT_EQ(list->GetItem(0)->GetCaption(), c.Caption);
        // Written back, every field comes out as it was read (a class's own fields first).
        EXPECT_EQ(Compact(list->GetXML(false)).toStdString(),
                  (u"<ActionList>"_s + c.Stored + u"</ActionList>"_s).toStdString());
    }
    // The separator of older lists reads as the one of today.
    EXPECT_EQ(List(u"<Action Class=\"Dummy\"/>"_s)->GetItem(0)->GetCaption(), u"No action"_s);
}

}  // namespace
