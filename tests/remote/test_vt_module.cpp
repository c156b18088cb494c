// The voice-tracking modules as start-up makes them: the settings of the "VoiceTracking" part
// read from a file written by hand and written back, the defaults without one; one start and one
// stop message for any number of recorders; the NOVT and ISVT prefixes against the recorder's
// state; the routing nodes and commands the module adds; a remote's voice-tracking state, and
// the cartwall's voice-tracking nodes with and without the module.
#include "remote_test_support.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "audio/routing/audio_routing.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/xml/strings.h"
#include "processing/encoder/file_encoder_settings.h"
#include "remote/base/base_remote.h"
#include "remote/vt/vt_module.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;
using namespace remotetest;
using SendalonGUITypes::TProgressBarOptions;
using SendalonTypes::gsVTActive;

namespace {

using startuptest::OfflineStartup;
using startuptest::TStartupInstance;
using startuptest::TStartupOptions;

// An empty byte array adds no VoiceTracking.ini at all, so the module starts on its defaults. A
// present but empty file therefore cannot be set up through this helper.
TStartupOptions WithVoiceTracking(const QByteArray& iVoiceTracking)
{
    TStartupOptions options = OfflineStartup("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
    if (!iVoiceTracking.isEmpty())
        options.ConfigFiles[u"VoiceTracking.ini"_s] = iVoiceTracking;
    return options;
}

QString ReadConfigFile(const TStartupInstance& iRun, const QString& iName)
{
    // The folder name is joined on without a slash, so this relies on Root() ending in one, as the
    // folder expectations further down do too.
    QFile file(iRun.Root() + u"config/"_s + iName);
    // A file that is missing or cannot be opened gives an empty text. SectionLines then yields no
    // lines, and the caller's expectations fail with a plain difference.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The keys of one section of an INI text, as "key=value", in the file's order.
QStringList SectionLines(const QString& iText, const QString& iSection)
{
    QStringList lines;
    bool inside = false;
    // Splitting at the line feed and trimming each line also takes off a carriage return, so both
    // kinds of line end give the same "key=value" text.
    for (const QString& raw : iText.split(u'\n')) {
        const QString line = raw.trimmed();
        // Each header line switches the state anew: the wanted name turns collecting on and
        // another name turns it off. The name must match exactly, case included, and a section
        // that occurs twice gives the lines of both.
        if (line.startsWith(u'[')) {
            inside = line == u'[' + iSection + u']';
            continue;
        }
        if (inside && !line.isEmpty())
            lines << line;
    }
    return lines;
}

// The list is taken by value, so the caller's stays as it was. Comparing two sorted lists ignores
// the order in which the keys were written but still shows a missing, extra or doubled key.
QStringList Sorted(QStringList iLines)
{
    iLines.sort();
    return iLines;
}

// A snapshot of the module's settings that can be compared after the instance it came from has
// ended. That is why the effects are kept as class IDs and not as references to the plugins.
struct TSettingsView {
    TVTOptions Options;
    QString Folder;
    TEncoderFileFormat Format;
    int Bitrate;
    TProgressBarOptions ProgressBar;
    QStringList Effects;
};

TSettingsView View(TVTModule& iModule)
{
    // The values are given by position, so their order must follow the fields of TSettingsView.
    // The effects start empty and are filled by the loop, in the order of the module's list.
    TSettingsView view {iModule.GetOptions(),
                        iModule.GetOutputFolder(),
                        iModule.GetFileEncoderSettings()->GetAudioFormat(),
                        iModule.GetFileEncoderSettings()->GetBitrate(),
                        iModule.GetProgressBarOptions(),
                        {}};
    Ref<IFileDSPPluginList> effects = iModule.GetDefaultEffects();
    for (int i = 0; i < effects->GetCount(); ++i)
        view.Effects << effects->GetDSPPlugin(i)->GetObjectClassID();
    return view;
}

// The doubled backslashes are C++ escapes; the file holds $DATAFOLDER\Links\Morning. The option
// and progress-bar sections name only some of their keys, so one read shows both values taken from
// the file and defaults left alone.
const QByteArray kHandWritten = "[Output]\nAudioFormat=Ogg\nBitrate=192\nFolder=$DATAFOLDER\\Links\\Morning\n"
                                "[Options]\nShowTitle=off\nAutoStopCartwall=on\n"
                                "[ProgressBar]\nEnabled=off\nNearestRamp=on\nAutoHide=on\n"
                                "[DefaultEffect0]\nType=Amplification\n[DefaultEffect1]\nType=StereoToMono\n";

}  // namespace

TEST(VTModule, ReadsItsSettingsFromTheConfigurationAndWritesThemBack)
{
    // Both live outside the block because the first instance has to be gone before the second is
    // made, while its settings and its file text are still needed for the comparison.
    TSettingsView written;
    QByteArray file;
    {
        TStartupInstance run(WithVoiceTracking(kHandWritten));
        Ref<TVTModule> module = run.Module<TVTModule>();
        ASSERT_TRUE(module);
        const TSettingsView view = View(*module);
        // The backslashes of the file have become forward slashes and $DATAFOLDER the root of this
        // run.
        EXPECT_EQ(view.Folder, run.Root() + u"Links/Morning"_s) << "below the data folder";
        EXPECT_EQ(view.Format, SendalonTypes::effOgg);
        EXPECT_EQ(view.Bitrate, 192);
        // Absent keys keep their defaults; present ones change them.
        EXPECT_EQ(view.Options,
                  (TVTOptions {VTTypes::vtoAdjustPlayerVolume, VTTypes::vtoCartwall, VTTypes::vtoAutoStopCartwall,
                               VTTypes::vtoSaveConfirmation, VTTypes::vtoCancelConfirmation}));
        EXPECT_EQ(view.ProgressBar,
                  (TProgressBarOptions {SendalonGUITypes::pboRamp, SendalonGUITypes::pboSplit,
                                        SendalonGUITypes::pboNearestRamp, SendalonGUITypes::pboAutoHide}));
        EXPECT_EQ(view.Effects, (QStringList {u"Amplification"_s, u"StereoToMono"_s}));

        // Written back: the encoder's whole section with the folder relative to the data folder,
        // every option, four progress-bar keys, the effects as numbered sections.
        module->SetOptions(TVTOptions {VTTypes::vtoShowTitle});
        // Saving goes to the configuration object and Flush brings it to disk, where
        // ReadConfigFile looks. With only ShowTitle set, six of the seven options differ from what
        // was read before, so a value left over from the old file would show up below.
        module->SaveSettings(run.instance()->GetConfig());
        run.instance()->GetConfig()->Flush();
        const QString text = ReadConfigFile(run, u"VoiceTracking.ini"_s);
        // This section is checked key by key with contains, not as a whole, because the encoder
        // may write further keys of its own into it.
        const QStringList output = SectionLines(text, u"Output"_s);
        EXPECT_TRUE(output.contains(u"AudioFormat=Ogg"_s)) << text.toStdString();
        EXPECT_TRUE(output.contains(u"Bitrate=192"_s)) << text.toStdString();
        // Either separator is accepted after the first folder, as both lead to the same path when
        // read again.
        EXPECT_TRUE(output.contains(u"Folder=$DATAFOLDER\\Links/Morning"_s)
                    || output.contains(u"Folder=$DATAFOLDER\\Links\\Morning"_s))
            << text.toStdString();
        EXPECT_EQ(Sorted(SectionLines(text, u"Options"_s)),
                  Sorted(QStringList {u"ShowTitle=on"_s, u"AdjustPlayerVolume=off"_s, u"AutoFadeOutPlayerA=off"_s,
                                      u"Cartwall=off"_s, u"AutoStopCartwall=off"_s, u"SaveConfirmation=off"_s,
                                      u"CancelConfirmation=off"_s}));
        EXPECT_EQ(
            Sorted(SectionLines(text, u"ProgressBar"_s)),
            Sorted(QStringList {u"Enabled=off"_s, u"Ramp=on"_s, u"Split=on"_s, u"NearestRamp=on"_s, u"AutoHide=on"_s}))
            << "auto-hide is not written, so the key read stays as it was";
        // value(0) gives an empty string when the section is missing, so that case fails the
        // comparison and does not index past the end. It also requires Type to be the first key of
        // the section.
        EXPECT_EQ(SectionLines(text, u"DefaultEffect0"_s).value(0), u"Type=Amplification"_s);
        EXPECT_EQ(SectionLines(text, u"DefaultEffect1"_s).value(0), u"Type=StereoToMono"_s);
        // Taken again after SetOptions, since the second start has to match what was saved and not
        // what was written by hand.
        written = View(*module);
        file = text.toUtf8();
    }
    // What another start reads of the file the module wrote is what the module held.
    TStartupOptions again = WithVoiceTracking(file);
    TStartupInstance second(again);
    const TSettingsView read = View(*second.Module<TVTModule>());
    EXPECT_EQ(read.Options, written.Options);
    // Compared with the second run's own root and not with written.Folder: the file stores the
    // folder relative to the data folder, so it moves along with the instance.
    EXPECT_EQ(read.Folder, second.Root() + u"Links/Morning"_s);
    EXPECT_EQ(read.Format, written.Format);
    EXPECT_EQ(read.Bitrate, written.Bitrate);
    EXPECT_EQ(read.Effects, written.Effects);
}

TEST(VTModule, WithoutItsPartTheDefaultsHoldAndTracksAreRecordedAsWAV)
{
    TStartupInstance run(WithVoiceTracking({}));
    Ref<TVTModule> module = run.Module<TVTModule>();
    ASSERT_TRUE(module);
    // 107 is 64 + 32 + 8 + 2 + 1, so five options are on without a file. The number fixes the bit
    // positions as well: reordering the enumeration can break this line even when the same options
    // stay on.
    EXPECT_EQ(TEnumSet<TVTOptions>::ToIntegerSet(module->GetOptions()), 107u);
    // 7 is 4 + 2 + 1, the three lowest progress-bar options.
    EXPECT_EQ(TEnumSet<TProgressBarOptions>::ToIntegerSet(module->GetProgressBarOptions()), 7u);
    EXPECT_EQ(module->GetOutputFolder(), run.Root() + u"VoiceTracks"_s);
    EXPECT_EQ(module->GetFileEncoderSettings()->GetAudioFormat(), SendalonTypes::effWAV16);
    EXPECT_EQ(module->GetDefaultEffects()->GetCount(), 0);
    EXPECT_FALSE(module->IsStarted());
}

TEST(VTModule, AnnouncesOnlyTheFirstOpeningAndTheLastClosing)
{
    TStartupInstance run(WithVoiceTracking({}));
    Ref<TVTModule> module = run.Module<TVTModule>();
    ASSERT_TRUE(module);
    // The handler may run on the queue's thread while the test reads the list, so each access to
    // heard takes this lock. Both are declared before the queue and are therefore destroyed after
    // it, which keeps them valid for a late message.
    std::mutex mutex;
    std::vector<TMessageType> heard;
    TThreadMessageQueue queue(run.instance(), u"VTListener"_s, false, tpNormal);
    queue.SetOnMessage([&](const TMessageRec& iMessage) {
        std::lock_guard lock(mutex);
        heard.push_back(iMessage.MessageType);
    });
    queue.SubscribeToMessage(MSG_VT_START);
    queue.SubscribeToMessage(MSG_VT_STOP);
    // Subscribed only for the markers that settle sends; types() filters these messages out again.
    queue.SubscribeToMessage(MSG_EXECUTE);
    auto types = [&] {
        std::lock_guard lock(mutex);
        std::vector<TMessageType> result;
        for (TMessageType type : heard)
            if (type != MSG_EXECUTE)
                result.push_back(type);
        return result;
    };
    // Everything before the marker command has reached the listener once the marker has.
    int markers = 0;
    // Waiting for a marker makes it possible to check that a message did not come, which no wait
    // for the message itself could show. The markers add up: the first call waits for one
    // MSG_EXECUTE, the second for two, because heard is never cleared.
    auto settle = [&] {
        const int marker = ++markers;
        run.instance()->GetRemoteController()->ExecuteCommand(u"MARK %1"_s.arg(marker));
        return WaitUntil([&] {
            std::lock_guard lock(mutex);
            return std::count(heard.begin(), heard.end(), MSG_EXECUTE) >= marker;
        });
    };

    // The number of open recorders goes 1, 2, 1, 0 through the next four calls. Only the steps
    // from 0 to 1 and from 1 to 0 may send a message.
    module->VTStarted();
    EXPECT_TRUE(module->IsStarted());
    module->VTStarted();
    module->VTStopped();
    EXPECT_TRUE(module->IsStarted()) << "one recorder still open";
    module->VTStopped();
    EXPECT_FALSE(module->IsStarted());
    ASSERT_TRUE(settle());
    EXPECT_EQ(types(), (std::vector<TMessageType> {MSG_VT_START, MSG_VT_STOP}));

    // A closing too many neither announces anything nor swallows the next opening.
    module->VTStopped();
    // The count has to stay at 0 here. Were it to drop to -1, the next VTStarted would only bring
    // it back to 0 and the opening would go unannounced.
    EXPECT_FALSE(module->IsStarted());
    module->VTStarted();
    EXPECT_TRUE(module->IsStarted());
    module->VTStopped();
    ASSERT_TRUE(settle());
    // The list covers the whole test, so the second pair stands behind the first; the surplus
    // closing would appear as an additional stop between them.
    EXPECT_EQ(types(), (std::vector<TMessageType> {MSG_VT_START, MSG_VT_STOP, MSG_VT_START, MSG_VT_STOP}));
}

TEST(VTModule, RunsPrefixedCommandsOnlyWhileTheRecorderIsInTheirState)
{
    TStartupInstance run(WithVoiceTracking({}));
    Ref<TVTModule> module = run.Module<TVTModule>();
    ASSERT_TRUE(module);
    TExecuteProbe probe(run.instance());
    IRemoteController* controller = run.instance()->GetRemoteController();

    struct Case {
        bool recording;
        const char* text;
        QStringList executed;
    };
    // The prefix counts in upper or lower case but needs the space after it: "NOVTON AIR" is not
    // "NOVT" followed by "ON AIR" and runs nothing.
    const Case cases[] = {
        {false, "NOVT PLAYLIST 1 NEXT", {u"PLAYLIST 1 NEXT"_s}},
        {false, "ISVT PLAYLIST 1 NEXT", {}},
        {false, "novt ON AIR", {u"ON AIR"_s}},
        {false, "NOVTON AIR", {}},
        {false, "NOVT ", {}},  // an empty command: nothing to run
        {true, "ISVT PLAYLIST 1 NEXT", {u"PLAYLIST 1 NEXT"_s}},
        {true, "NOVT PLAYLIST 1 NEXT", {}},
        {true, "IsVt OFF AIR", {u"OFF AIR"_s}},
    };
    int marker = 0;
    for (const Case& c : cases) {
        // The recorder is switched only when the case asks for the other state. Calling VTStarted
        // for each recording case would raise the count to 3, and the single VTStopped at the end
        // would leave it open.
        if (c.recording != module->IsStarted())
            c.recording ? module->VTStarted() : module->VTStopped();
        const QString text = QString::fromUtf8(c.text);
        controller->ExecuteCommand(text);
        // The marker takes the filter's way, so it arrives after what the case ran.
        const QString mark = u"MARK %1"_s.arg(++marker);
        // The marker carries the prefix that fits the current state, since with the other one it
        // would be held back and TakeUntil would wait for it in vain.
        controller->ExecuteCommand((c.recording ? u"ISVT "_s : u"NOVT "_s) + mark);
        // The probe also hears the commands as they were sent, prefix included. Those are dropped
        // here, so that ran holds just what came out of the filter. The pattern asks for no space,
        // so "NOVTON AIR" is dropped too.
        static const QRegularExpression prefixed(u"^(NOVT|ISVT)"_s, QRegularExpression::CaseInsensitiveOption);
        QStringList ran;
        for (const QString& command : probe.TakeUntil(mark))
            if (!prefixed.match(command).hasMatch())
                ran << command;
        EXPECT_EQ(ran, c.executed) << c.text << (c.recording ? " while recording" : " while idle");
    }
    // The last cases leave the recorder open, so this closes it before the instance ends.
    module->VTStopped();
}

TEST(VTModule, AddsItsRoutingNodesAndCommandsAndTheCartwallItsVoiceTrackingNodes)
{
    {
        TStartupInstance run(WithVoiceTracking({}));
        QStringList playback;
        // Each node becomes one line, "ID < default node : path (priority)", so a single
        // comparison covers all four values and a failure can print the whole list. Looking for
        // "VT" anywhere in the ID also catches the cartwall's nodes, which carry it at the end.
        for (const TAudioRoutingNode& node : run.instance()->GetPlaybackRouting()->GetNodes())
            if (node.NodeID.contains(u"VT"_s))
                playback << u"%1 < %2 : %3 (%4)"_s.arg(node.NodeID, node.DefaultNodeID, node.ReadablePath)
                                .arg(node.Priority);
        EXPECT_TRUE(playback.contains(u"VT_PlayerA < Default : Voice Tracking\\Player A (7)"_s))
            << playback.join(u'\n').toStdString();
        EXPECT_TRUE(playback.contains(u"VT_PlayerB < Default : Voice Tracking\\Player B (7)"_s));
        EXPECT_TRUE(playback.contains(u"VT_Mic < Default : Voice Tracking\\Mic Monitor (9)"_s));
        // The cartwall declares its voice-tracking nodes beside the module.
        EXPECT_TRUE(playback.contains(u"Cartwall_VT < Default : Voice Tracking\\Cartwall (8)"_s));
        EXPECT_TRUE(playback.contains(u"Cartwall_1_VT < Cartwall_VT : Voice Tracking\\Cartwall\\Player 1 (8)"_s));
        TAudioRoutingNode mic;
        // The same ID is used in both routings: VT_Mic is the monitor in the playback routing and
        // the input in the record routing, each with its own path.
        ASSERT_TRUE(run.instance()->GetRecordRouting()->TryGetNode(u"VT_Mic"_s, mic));
        EXPECT_EQ(mic.DefaultNodeID, u"Default"_s);
        EXPECT_EQ(mic.ReadablePath, u"Voice Tracking\\Mic Input"_s);
        EXPECT_EQ(mic.Priority, 9);
        EXPECT_TRUE(run.Module<TVTCartwallModule>()) << "made right after the voice-tracking module";
        EXPECT_TRUE(HasVTCartwallModule(run.instance()));

        // The module lists the recorder's commands in their order; the vocabulary holds them all.
        Ref<IStrings> own = run.Module<TVTModule>()->GetCommandList();
        QStringList listed;
        for (int i = 0; i < own->GetCount(); ++i)
            listed << own->GetItem(i);
        EXPECT_EQ(listed, VTCommandTexts());
        // This must stop the test on failure, because first(), at(8) and last() are not allowed on
        // a list that is too short.
        ASSERT_EQ(listed.size(), 15);
        EXPECT_EQ(listed.first(), u"VT PLAYER A START"_s);
        EXPECT_EQ(listed.at(8), u"VT RECORD START"_s);
        EXPECT_EQ(listed.last(), u"VT EDIT"_s);
        Ref<IStrings> vocabulary = run.instance()->GetCommandList();
        QStringList all;
        for (int i = 0; i < vocabulary->GetCount(); ++i)
            all << vocabulary->GetItem(i);
        for (const QString& text : listed)
            EXPECT_TRUE(all.contains(text)) << text.toStdString();
    }

    // One instance at a time: start-up installs the program's services for the process.
    // Without the module: no voice-tracking nodes, neither its own nor the cartwall's.
    TStartupOptions without = WithVoiceTracking({});
    without.LeaveOut = {u"TVTModule"_s};
    TStartupInstance bare(without);
    EXPECT_FALSE(FindVTModule(bare.instance()));
    // Run over all playback nodes and not just the known names, so a voice-tracking node under a
    // new ID would be noticed as well.
    for (const TAudioRoutingNode& node : bare.instance()->GetPlaybackRouting()->GetNodes())
        EXPECT_FALSE(node.NodeID.contains(u"VT"_s)) << node.NodeID.toStdString();
    TAudioRoutingNode none;
    EXPECT_FALSE(bare.instance()->GetRecordRouting()->TryGetNode(u"VT_Mic"_s, none));
}

TEST(VTModule, ARemoteFollowsWhetherARecorderIsOpen)
{
    // A console remote of the station's list (it observes playout), aimed at a port where no
    // console listens: it keeps trying, and its states are kept all the same.
    {
        TStartupOptions options = WithVoiceTracking({});
        options.ConfigFiles[u"remote.ini"_s] = "[Remote0]\nType=DHD\nHostname=127.0.0.1\nTCPPort=9\n";
        TStartupInstance run(options);
        ASSERT_TRUE(run.StartPlayout());
        Ref<TVTModule> module = run.Module<TVTModule>();
        ASSERT_TRUE(module);
        ASSERT_EQ(run.instance()->GetRemoteController()->GetCount(), 1);
        // The controller hands out an interface, while the states are read through TBaseRemote. A
        // remote of another kind gives null here and ends the test at the next line.
        Ref<TBaseRemote> remote(dynamic_cast<TBaseRemote*>(run.instance()->GetRemoteController()->GetRemote(0).get()));
        ASSERT_TRUE(remote);
        // The remote has to be running before its states are tested, or the "off" below could
        // merely mean that it had not started yet.
        ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));
        EXPECT_FALSE(remote->GetGlobalState(gsVTActive));

        module->VTStarted();
        // The state follows a message, so it may change a little after VTStarted returns; hence
        // the wait in place of a direct check.
        EXPECT_TRUE(WaitUntil([&] { return remote->GetGlobalState(gsVTActive); }));
        // The count goes 2, 1, 0 over these three calls, and the state has to be off once the last
        // recorder has closed.
        module->VTStarted();
        module->VTStopped();
        module->VTStopped();
        EXPECT_TRUE(WaitUntil([&] { return !remote->GetGlobalState(gsVTActive); }));

        // A remote made while a recorder is open starts with the state on.
        module->VTStarted();
        // Made straight from the factory after the opening was announced, this remote cannot have
        // heard the start message. It must ask for the state while it is being made, which is why
        // the check below does not wait.
        Ref<IInterface> made
            = FindFactoryClassByID(run.instance(), run.instance()->GetFactory()->GetClasses(IID_IRemote), u"DHD"_s);
        Ref<TBaseRemote> late(dynamic_cast<TBaseRemote*>(made.get()));
        ASSERT_TRUE(late);
        EXPECT_TRUE(late->GetGlobalState(gsVTActive));
        module->VTStopped();
    }

    // Without the module no recording ever runs.
    TStartupOptions without = WithVoiceTracking({});
    without.LeaveOut = {u"TVTModule"_s};
    TStartupInstance bare(without);
    Ref<IInterface> plain
        = FindFactoryClassByID(bare.instance(), bare.instance()->GetFactory()->GetClasses(IID_IRemote), u"DHD"_s);
    Ref<TBaseRemote> plainRemote(dynamic_cast<TBaseRemote*>(plain.get()));
    ASSERT_TRUE(plainRemote);
    EXPECT_FALSE(plainRemote->GetGlobalState(gsVTActive));
}

// A background script hears the first opening, the last closing and a player's level change.
TEST(VTModule, ABackgroundScriptHearsTheRecorderOpenCloseAndChangeLevels)
{
    // Declared before the instance so that the script file outlives the run that uses it.
    QTemporaryDir dir;
    const QString script = dir.filePath(u"vt.qvs"_s);
    TStartupInstance::WriteFile(script, R"(procedure ONVTON;
begin
  SystemLog('script: vt on');
end;

procedure ONVTOFF;
begin
  SystemLog('script: vt off');
end;

procedure ONVTVOLUME(iPlayer, iOrigin: string; iLevel: single);
begin
  SystemLog('script: vt volume ' + iPlayer + ' ' + iOrigin + ' ' + FloatToStr(iLevel));
end;
)");
    TStartupOptions options = WithVoiceTracking({});
    options.ConfigFiles[u"scripting.ini"_s] = "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename="
        + script.toUtf8() + "\nAutoReload=off\n";
    TStartupInstance run(options);
    ASSERT_TRUE(run.StartPlayout());
    run.instance()->Startup();
    // The recorder may be opened only once the script is loaded; the opening is announced a single
    // time, and a script loaded later would miss it.
    ASSERT_TRUE(WaitForLog(run.instance(), u"Loaded background script "_s + script));
    Ref<TVTModule> module = run.Module<TVTModule>();
    ASSERT_TRUE(module);

    module->VTStarted();
    module->VTStarted();
    ASSERT_TRUE(WaitForLog(run.instance(), u"script: vt on"_s));
    // As a recorder reports a VOLUME command on player B: [player, level in dB, origin].
    run.instance()->GetMessageDispatcher()->BroadcastMessage(
        TMessageRec(0, MSG_VT_VOLUME, TVariantArray {u"B"_s, -6.5, u"REMOTE"_s}, {}));
    // The message carries the level before the origin, but the procedure takes the origin before
    // the level. The line "B REMOTE -6.5" proves that the values reach the right parameters.
    ASSERT_TRUE(WaitForLog(run.instance(), u"script: vt volume B REMOTE -6.5"_s));
    module->VTStopped();
    module->VTStopped();
    ASSERT_TRUE(WaitForLog(run.instance(), u"script: vt off"_s));
    // Counted after the closing has been logged, so a second "vt on" from the second VTStarted
    // would already be in the log.
    EXPECT_EQ(LogCount(run.instance(), u"script: vt on"_s), 1);
    EXPECT_EQ(LogCount(run.instance(), u"script: vt off"_s), 1);
}
