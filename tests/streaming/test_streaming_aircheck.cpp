// Aircheck recording on the manual clock: files split at every full minute of audio whose
// lengths add up to the recorded time, cue sheets naming the items at their frames, folders
// from the name template, the FILE line's type, and an encoder that cannot start.
#include "streaming_test_bed.h"

#include "../test_support.h"
#include "../message_recorder.h"
#include "../file_size_limit.h"

#include "classes/config/config_values.h"
#include "platform/audio/engine/mixer.h"
#include "streaming/module/encoder_module.h"
#include "streaming/record/aircheck_connection.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

std::int64_t WavFrames(const QString& iPath)
{
    QFile file(iPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(44);
    if (header.size() < 44 || !header.startsWith("RIFF"))
        return -1;
    const std::uint32_t bytes = qFromLittleEndian<std::uint32_t>(header.constData() + 40);
    EXPECT_EQ(std::int64_t(bytes) + 44, file.size()) << iPath.toStdString();
    return bytes / 4;
}

QString ReadText(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(StreamingAircheck, SplitsEveryMinuteOfAudioAndEachCueSheetNamesItsItemsAtTheirFrames)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    aircheck->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effWAV16);
    aircheck->SetSplitDuration(1);
    aircheck->SetCueSheetEnabled(true);
    aircheck->SetDirectory(bed.root() + u"/air"_s);
    aircheck->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(aircheck.get());
    encoder->Connect(true);
    ASSERT_EQ(aircheck->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
    const int rate = encoder->GetSamplerate();

    // Items start 10 s, 70.5 s and 150 s into the recording; the air runs 3.5 minutes. The
    // second title carries a quote, a line break, a placeholder and letters beyond Latin-1.
    struct Start {
        int AtMs;
        QString Artist;
        QString Title;
    };
    const Start starts[] = {{10000, u"Artist A"_s, u"First"_s}, {70500, u"Ärtist \"B\""_s, u"Sec\nond %4 日本"_s}, {150000, u"Artist C"_s, u"Third"_s}};
    std::vector<Ref<ILoggingTicket>> tickets;
    // The pump runs far faster than real time: in stretches of five seconds, each written before
    // the next, so the recorder's ten-second hand-over never overflows however slow the machine.
    const auto advanceTo = [&](std::int64_t iMs) {
        while (bed.NowMs() < iMs) {
            bed.Advance(int(std::min<std::int64_t>(5000, iMs - bed.NowMs())));
            ASSERT_TRUE(aircheck->WaitIdle(10000));
        }
    };
    int done = 0;
    for (const Start& start : starts) {
        advanceTo(start.AtMs);
        tickets.push_back(bed.StartItem(start.Artist, start.Title));
        ++done;
        ASSERT_TRUE(WaitFor([&] { return aircheck->GetCuesSeen() == done; }, 5000));
        ASSERT_TRUE(aircheck->WaitIdle(10000));
    }
    advanceTo(210000);
    encoder->Disconnect();

    const QStringList files = aircheck->GetFiles();
    ASSERT_EQ(files.size(), 4) << files.join(u", "_s).toStdString();
    std::int64_t total = 0;
    for (int index = 0; index < files.size(); ++index) {
        const std::int64_t frames = WavFrames(files[index]);
        if (index < 3)
            EXPECT_EQ(frames, std::int64_t(rate) * 60) << index;
        total += frames;
        EXPECT_EQ(QFileInfo(files[index]).absolutePath(), QDir(bed.root() + u"/air"_s).absolutePath());
    }
    EXPECT_EQ(total, aircheck->GetFramesWritten());
    // All the audio the clock pulled, give or take what the pull runs ahead.
    EXPECT_NEAR(double(total) / rate, 210.0, 0.5);
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()).size(), 4) << "the names must differ";

    auto sheet = [](const QString& iFile, const QString& iTracks) {
        return u"FILE \"%1\" WAVE\r\n"_s.arg(QFileInfo(iFile).fileName()) + iTracks;
    };
    EXPECT_EQ(ReadText(files[0] + u".cue"_s),
              sheet(files[0], u"  TRACK 01 AUDIO\r\n    TITLE \"First\"\r\n    PERFORMER \"Artist A\"\r\n    INDEX 01 00:10:00\r\n"_s));
    EXPECT_EQ(ReadText(files[1] + u".cue"_s),
              sheet(files[1], u"  TRACK 01 AUDIO\r\n    TITLE \"Sec ond %4 日本\"\r\n    PERFORMER \"Ärtist \\\"B\\\"\"\r\n    INDEX 01 00:10:37\r\n"_s));
    EXPECT_EQ(ReadText(files[2] + u".cue"_s),
              sheet(files[2], u"  TRACK 01 AUDIO\r\n    TITLE \"Third\"\r\n    PERFORMER \"Artist C\"\r\n    INDEX 01 00:30:00\r\n"_s));
    EXPECT_EQ(ReadText(files[3] + u".cue"_s), sheet(files[3], QString()));
}

TEST(StreamingAircheck, MP3FilesGoIntoTheTemplatesFoldersWithTheirType)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    aircheck->SetCueSheetEnabled(true);
    aircheck->SetDirectory(bed.root() + u"/air"_s);
    aircheck->SetFilenameFormat(u"%Y\\%M\\Air-%h%m%s"_s);
    aircheck->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(aircheck.get());
    encoder->Connect(true);
    ASSERT_EQ(aircheck->GetState(), ecsConnected);
    bed.Advance(2000);
    auto ticket = bed.StartItem(u"Artist"_s, u"Title"_s);
    ASSERT_TRUE(WaitFor([&] { return aircheck->GetCuesSeen() == 1; }, 5000));
    bed.Advance(3000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    encoder->Disconnect();

    const QStringList files = aircheck->GetFiles();
    ASSERT_EQ(files.size(), 1);
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(files[0].contains(u"/air/%1/%2/Air-"_s.arg(today.year()).arg(today.month(), 2, 10, QLatin1Char('0'))))
        << files[0].toStdString();
    EXPECT_TRUE(files[0].endsWith(u".mp3"_s));
    QByteArray codec;
    RunProgram(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=codec_name"_s, u"-of"_s, u"default=nw=1:nk=1"_s, files[0]}, &codec);
    EXPECT_EQ(codec.trimmed(), "mp3");
    const QString cue = ReadText(files[0] + u".cue"_s);
    EXPECT_TRUE(cue.startsWith(u"FILE \"%1\" MP3\r\n"_s.arg(QFileInfo(files[0]).fileName()))) << cue.toStdString();
    EXPECT_TRUE(cue.contains(u"    INDEX 01 00:02:00\r\n"_s)) << cue.toStdString();
}

TEST(StreamingAircheck, AnEncoderThatCannotStartUndoesTheSwitchOn)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    aircheck->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effCustom);
    aircheck->GetEncoderSettings()->SetEncoderOptions(u"no-such-file-encoder -r $SAMPLERATE -"_s);
    aircheck->SetDirectory(bed.root() + u"/air"_s);
    encoder->GetConnections()->Add(aircheck.get());
    encoder->Connect(true);
    EXPECT_EQ(aircheck->GetState(), ecsDisconnected);
    EXPECT_FALSE(aircheck->GetActive());
    const QString errors = bed.LogTexts(SendalonTypes::lcError).join(u'\n');
    EXPECT_TRUE(errors.contains(u"no-such-file-encoder missing?"_s)) << errors.toStdString();
    bed.Advance(1000);
}

// The file format lives in the connection's encoder settings, stored under the keys the
// connection's own section has always had: a stored section keeps loading, and saves back as
// it was.
TEST(StreamingAircheck, AStoredSectionLoadsIntoTheEncoderSettingsAndSavesBackAsItWas)
{
    TStreamingBed bed({{u"encoder"_s,
                        "[Connection0]\nType=Aircheck\nDirectory=/srv/air\nFilenameFormat=Air-%Y%M%D\nSplitDuration=30\n"
                        "CueSheetEnabled=on\nAudioFormat=Ogg\nBitrate=192\nMode=Mono\nEncoderOptions=-q 5\n"
                        "FileExtension=oga\nCustomCaption=Logger\n"}},
                      true, true);
    Ref<IBassStreamingEncoder> encoder = bed.encoderModule()->GetEncoder();
    ASSERT_TRUE(encoder);
    ASSERT_EQ(encoder->GetConnections()->GetCount(), 1);
    Ref<IAircheckEncoderConnection> stored = QueryRef<IAircheckEncoderConnection>(encoder->GetConnections()->GetConnection(0));
    ASSERT_TRUE(stored);
    Ref<IBassFileEncoderSettings> settings = stored->GetEncoderSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetAudioFormat(), SendalonTypes::effOgg);
    EXPECT_EQ(settings->GetBitrate(), 192);
    EXPECT_EQ(settings->GetMode(), SendalonTypes::esmMono);
    EXPECT_EQ(settings->GetEncoderOptions(), u"-q 5"_s);
    EXPECT_EQ(settings->GetEffectiveExtension(), u"oga"_s);
    EXPECT_EQ(stored->GetSplitDuration(), 30);
    // The files are made from what was loaded.
    auto* connection = dynamic_cast<TAircheckEncoderConnection*>(stored.get());
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->GetEffectiveExtension(), u"oga"_s);
    const QString command = connection->GetFileEncoderCommandLine(48000);
    EXPECT_TRUE(command.startsWith(u"oggenc -r -R 48000 -b 192 --downmix -q 5"_s)) << command.toStdString();

    // Every stored key saves back with its value; no key the section never had is added.
    Ref<IConfigValues> saved = stored->GetConfig();
    const struct {
        QString Key;
        QString Value;
    } keys[] = {{u"Directory"_s, u"/srv/air"_s}, {u"FilenameFormat"_s, u"Air-%Y%M%D"_s}, {u"SplitDuration"_s, u"30"_s},
                {u"CueSheetEnabled"_s, u"on"_s}, {u"AudioFormat"_s, u"Ogg"_s},           {u"Bitrate"_s, u"192"_s},
                {u"Mode"_s, u"Mono"_s},          {u"EncoderOptions"_s, u"-q 5"_s},       {u"FileExtension"_s, u"oga"_s},
                {u"CustomCaption"_s, u"Logger"_s}};
    for (const auto& key : keys) {
        ASSERT_GE(saved->IndexOfName(key.Key), 0) << key.Key.toStdString();
        EXPECT_EQ(saved->GetValue(key.Key), key.Value) << key.Key.toStdString();
    }
    EXPECT_LT(saved->IndexOfName(u"MimeType"_s), 0);

    // A connection made from what was saved writes the same section, line for line, with the
    // format keys where they always were: after the cue-sheet keys.
    Ref<TAircheckEncoderConnection> copy = Create<TAircheckEncoderConnection>(bed.instance());
    copy->SetConfig(saved.get());
    Ref<IConfigValues> again = copy->GetConfig();
    ASSERT_EQ(again->GetCount(), saved->GetCount());
    for (int index = 0; index < saved->GetCount(); ++index)
        EXPECT_EQ(again->GetItem(index), saved->GetItem(index)) << index;
    const int cueTypes = again->IndexOfName(u"CueSheetItemTypes"_s);
    ASSERT_GE(cueTypes, 0);
    const QStringList order{u"AudioFormat"_s, u"Bitrate"_s, u"Mode"_s, u"EncoderOptions"_s, u"FileExtension"_s};
    for (int index = 0; index < order.size(); ++index)
        EXPECT_EQ(again->GetName(cueTypes + 1 + index), order[index]);

    // A change through the settings object is stored under the same keys, and a MIME type
    // once set travels with the section.
    copy->GetEncoderSettings()->SetBitrate(256);
    copy->GetEncoderSettings()->SetMimeType(u"audio/x-test"_s);
    Ref<IConfigValues> changed = copy->GetConfig();
    EXPECT_EQ(changed->GetValue(u"Bitrate"_s), u"256"_s);
    Ref<TAircheckEncoderConnection> third = Create<TAircheckEncoderConnection>(bed.instance());
    third->SetConfig(changed.get());
    EXPECT_EQ(third->GetEncoderSettings()->GetBitrate(), 256);
    EXPECT_EQ(third->GetEncoderSettings()->GetMimeType(), u"audio/x-test"_s);
}

// The settings object is the connection's own and shares its lock: while the connection is
// being updated on one thread, no other thread gets into the settings.
TEST(StreamingAircheck, TheEncoderSettingsShareTheConnectionsLock)
{
    TStreamingBed bed;
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    Ref<IBassFileEncoderSettings> settings = aircheck->GetEncoderSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(aircheck->GetEncoderSettings().get(), settings.get());
    auto otherThreadGetsIn = [&] {
        bool got = false;
        std::thread other([&] {
            got = settings->BeginUpdateWithTimeout(0);
            if (got)
                settings->EndUpdate();
        });
        other.join();
        return got;
    };
    {
        TUpdateScope update(*aircheck);
        EXPECT_FALSE(otherThreadGetsIn());
    }
    EXPECT_TRUE(otherThreadGetsIn());
}

namespace {

// The encoder processes this test process started, by their program's name.
std::vector<pid_t> ChildrenNamed(const QByteArray& iName)
{
    std::vector<pid_t> found;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QByteArray name = text.mid(text.indexOf('(') + 1, text.lastIndexOf(')') - text.indexOf('(') - 1);
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // A killed child stays a zombie until it is reaped: it counts as gone.
        if (name == iName && fields.value(1).toInt() == ::getpid() && fields.value(0) != "Z")
            found.push_back(pid);
    }
    return found;
}

}  // namespace

// The station's record never stops: an encoder killed in the middle of a file and a disk that
// fills up (a file-size limit) each end their file, and the next file begins with the rest of
// the audio; the cue sheets follow their files.
TEST(StreamingAircheck, AKilledEncoderOrAFullDiskStartsTheNextFile)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    // The raw audio through an outside program, which the test can kill.
    aircheck->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effCustom);
    aircheck->GetEncoderSettings()->SetEncoderOptions(u"cat"_s);
    aircheck->SetCueSheetEnabled(true);
    aircheck->SetDirectory(bed.root() + u"/killed"_s);
    aircheck->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(aircheck.get());
    encoder->Connect(true);
    ASSERT_EQ(aircheck->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
    const int rate = encoder->GetSamplerate();

    bed.Advance(2000);
    auto first = bed.StartItem(u"Artist A"_s, u"Before"_s);
    ASSERT_TRUE(WaitFor([&] { return aircheck->GetCuesSeen() == 1; }, 5000));
    bed.Advance(2000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    const std::vector<pid_t> encoders = ChildrenNamed("cat");
    ASSERT_EQ(encoders.size(), 1u);
    ASSERT_EQ(::kill(encoders[0], SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return ChildrenNamed("cat") != encoders; }, 5000));
    // The audio after the kill finds the pipe closed and goes into a new file.
    for (int i = 0; i < 20 && aircheck->GetFiles().size() < 2; ++i) {
        bed.Advance(100);
        aircheck->WaitIdle(10000);
    }
    auto second = bed.StartItem(u"Artist B"_s, u"After"_s);
    ASSERT_TRUE(WaitFor([&] { return aircheck->GetCuesSeen() == 2; }, 5000));
    bed.Advance(2000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    EXPECT_EQ(aircheck->GetState(), ecsConnected);
    encoder->Disconnect();

    const QStringList files = aircheck->GetFiles();
    ASSERT_EQ(files.size(), 2) << bed.AllLogTexts().join(u'\n').toStdString();
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(u"recording goes on in a new file"_s))
        << bed.AllLogTexts().join(u'\n').toStdString();
    // Only what the killed encoder held in its pipe is missing (a pipe holds at most 64 KiB).
    const std::int64_t bytes = QFileInfo(files[0]).size() + QFileInfo(files[1]).size();
    EXPECT_LE(bytes, aircheck->GetFramesWritten() * 4);
    EXPECT_GE(bytes, aircheck->GetFramesWritten() * 4 - 65536 - 65536) << "written " << aircheck->GetFramesWritten() * 4;
    EXPECT_EQ(ReadText(files[0] + u".cue"_s),
              u"FILE \"%1\" BIN\r\n  TRACK 01 AUDIO\r\n    TITLE \"Before\"\r\n    PERFORMER \"Artist A\"\r\n    INDEX 01 00:02:00\r\n"_s.arg(
                  QFileInfo(files[0]).fileName()));
    const QString after = ReadText(files[1] + u".cue"_s);
    EXPECT_TRUE(after.startsWith(u"FILE \"%1\" BIN\r\n  TRACK 01 AUDIO\r\n    TITLE \"After\"\r\n"_s.arg(QFileInfo(files[1]).fileName())))
        << after.toStdString();

    // A full disk: every file stops at the limit and the next one takes the audio on, none of it
    // lost. Files of 400 kB hold about two seconds each.
    encoder->GetConnections()->Remove(aircheck.get());
    Ref<TAircheckEncoderConnection> full = Create<TAircheckEncoderConnection>(bed.instance());
    full->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effWAV16);
    full->SetDirectory(bed.root() + u"/full"_s);
    full->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(full.get());
    {
        TFileSizeLimit limit(400 * 1000);
        encoder->Connect(true);
        ASSERT_EQ(full->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
        for (int i = 0; i < 50; ++i) {
            bed.Advance(100);
            ASSERT_TRUE(full->WaitIdle(10000));
        }
        EXPECT_EQ(full->GetState(), ecsConnected);
        encoder->Disconnect();
    }
    const QStringList parts = full->GetFiles();
    EXPECT_GE(parts.size(), 3) << parts.join(u", "_s).toStdString();
    std::int64_t frames = 0;
    for (const QString& part : parts) {
        EXPECT_LE(QFileInfo(part).size(), 400 * 1000) << part.toStdString();
        frames += WavFrames(part);
    }
    EXPECT_EQ(frames, full->GetFramesWritten()) << bed.AllLogTexts().join(u'\n').toStdString();
    EXPECT_NEAR(double(frames) / rate, 5.0, 0.5);
}

// A disk that stays full: each new file fails on its first audio and the next is tried after a
// pause that doubles from one second (each logged), the failure itself logged once for the whole
// streak, and the state says connecting until a file takes audio again: it never claims connected
// for a file that took nothing. Once the disk takes writes again, recording goes on in a new file
// whose cue sheet names its item at its frame, and the file before the fault keeps every frame.
TEST(StreamingAircheck, AFullDiskIsRetriedWithGrowingPausesAndTheStateSaysSo)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    aircheck->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effWAV16);
    aircheck->SetCueSheetEnabled(true);
    aircheck->SetDirectory(bed.root() + u"/failing"_s);
    aircheck->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(aircheck.get());
    testsupport::TMessageRecorder states(bed.instance(), u"TAircheckObserver"_s);
    aircheck->AddObserver(states.Handle());
    const std::int64_t connectMs = bed.NowMs();
    encoder->Connect(true);
    ASSERT_EQ(aircheck->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
    const int rate = encoder->GetSamplerate();
    bed.Advance(2000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    const auto newStates = [&] {
        std::vector<int> result;
        for (const TMessageRec& message : states.Of(MSG_ENCODERCONNECTION_STATECHANGE))
            result.push_back(message.Data.value(1).toInt());
        return result;
    };
    ASSERT_TRUE(WaitFor([&] { return newStates() == std::vector<int>{ecsConnecting, ecsConnected}; }, 5000));

    const auto warnings = [&] { return bed.LogTexts(SendalonTypes::lcWarning).join(u'\n'); };
    {
        // Room for a file's header, none for its audio.
        TFileSizeLimit limit(100);
        bed.StartRealTime();
        const bool thirdTry = WaitFor([&] { return warnings().contains(u"the next file is tried in 4 s"_s); }, 60000);
        bed.StopRealTime();
        ASSERT_TRUE(thirdTry) << bed.AllLogTexts().join(u'\n').toStdString();
        ASSERT_TRUE(aircheck->WaitIdle(10000));
    }
    const QString tries = warnings();
    const qsizetype one = tries.indexOf(u"the next file is tried in 1 s"_s);
    const qsizetype two = tries.indexOf(u"the next file is tried in 2 s"_s);
    EXPECT_TRUE(one >= 0 && two > one && tries.indexOf(u"the next file is tried in 4 s"_s) > two) << tries.toStdString();
    const QString errors = bed.LogTexts(SendalonTypes::lcError).join(u'\n');
    EXPECT_EQ(errors.count(u"recording goes on in a new file"_s), 1) << errors.toStdString();
    EXPECT_EQ(errors.count(u"Aircheck: Encoder process died"_s), 0) << "no encoder here: " << errors.toStdString();
    EXPECT_EQ(errors.count(u"Aircheck: cannot record"_s), 1) << errors.toStdString();
    // Connected once at the start, connecting since the fault; nothing recorded meanwhile.
    EXPECT_TRUE(WaitFor([&] { return aircheck->GetState() == ecsConnecting; }, 5000));
    EXPECT_EQ(newStates(), (std::vector<int>{ecsConnecting, ecsConnected, ecsConnecting}));

    // The disk has room again: at the next try a file takes the audio and the state follows.
    const qsizetype filesBefore = aircheck->GetFiles().size();
    bed.StartRealTime();
    const bool recovered = WaitFor([&] { return aircheck->GetState() == ecsConnected; }, 60000);
    bed.StopRealTime();
    ASSERT_TRUE(recovered) << bed.AllLogTexts().join(u'\n').toStdString();
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    EXPECT_EQ(newStates(), (std::vector<int>{ecsConnecting, ecsConnected, ecsConnecting, ecsConnected}));
    EXPECT_GT(aircheck->GetFiles().size(), filesBefore);
    bed.Advance(1000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    const std::int64_t itemMs = bed.NowMs();
    auto item = bed.StartItem(u"Artist C"_s, u"After the disk"_s);
    ASSERT_TRUE(WaitFor([&] { return aircheck->GetCuesSeen() == 1; }, 5000));
    bed.Advance(1000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    const std::int64_t written = aircheck->GetFramesWritten();
    encoder->Disconnect();

    const QStringList files = aircheck->GetFiles();
    ASSERT_GE(files.size(), 3);
    // The file the fault met holds its two seconds, with a header that says so.
    EXPECT_EQ(WavFrames(files.first()), 2 * rate);
    // The last file ran from the recovery to the end; its track sits at the item's frame in it.
    const std::int64_t lastFrames = WavFrames(files.last());
    ASSERT_GT(lastFrames, rate);
    const std::int64_t indexMs = ((itemMs - connectMs) * rate / 1000 - (written - lastFrames)) * 1000 / rate;
    const QString index = u"    INDEX 01 %1:%2:%3\r\n"_s.arg(indexMs / 60000, 2, 10, QLatin1Char('0'))
                              .arg(indexMs / 1000 % 60, 2, 10, QLatin1Char('0'))
                              .arg(indexMs % 1000 * 75 / 1000, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(ReadText(files.last() + u".cue"_s),
              u"FILE \"%1\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"After the disk\"\r\n    PERFORMER \"Artist C\"\r\n"_s.arg(
                  QFileInfo(files.last()).fileName()) + index);
}

// RF64: a recording in an RF64 format reads back at its length, and a file past 4 GB (its audio
// written sparse) reads back at its full length, not clamped at 4 GB.
TEST(StreamingAircheck, RF64FilesReadBackAtTheirFullLength)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    aircheck->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effWAV16RF64);
    aircheck->SetDirectory(bed.root() + u"/rf64"_s);
    aircheck->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(aircheck.get());
    encoder->Connect(true);
    ASSERT_EQ(aircheck->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
    const int rate = encoder->GetSamplerate();
    bed.Advance(3000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    encoder->Disconnect();
    const QStringList files = aircheck->GetFiles();
    ASSERT_EQ(files.size(), 1);

    auto duration = [](const QString& iPath) {
        QByteArray out;
        RunProgram(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=duration:format=format_name"_s, u"-of"_s,
                                  u"default=nw=1:nk=1"_s, iPath}, &out);
        return out.trimmed();
    };
    QFile recorded(files[0]);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(recorded.read(4) == "RF64");
    const QList<QByteArray> probed = duration(files[0]).split('\n');
    ASSERT_EQ(probed.size(), 2) << duration(files[0]).constData();
    EXPECT_NEAR(probed[1].toDouble(), double(aircheck->GetFramesWritten()) / rate, 0.01);

    // Seven hours of 48 kHz stereo: past 4 GB.
    const std::uint64_t bytes = std::uint64_t(48000) * 4 * (7 * 3600);
    ASSERT_GT(bytes, 0x100000000ULL);
    const QString big = bed.root() + u"/rf64/big.wav"_s;
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(TAircheckEncoderConnection::WavFileHeader(48000, bytes, true)), 80);
        ASSERT_TRUE(file.resize(qint64(80 + bytes)));  // sparse: no disk taken
    }
    const QList<QByteArray> bigProbe = duration(big).split('\n');
    ASSERT_EQ(bigProbe.size(), 2) << duration(big).constData();
    EXPECT_NEAR(bigProbe[1].toDouble(), 7 * 3600, 0.01);
    // The same as plain RIFF would be cut short at 4 GB.
    EXPECT_EQ(TAircheckEncoderConnection::WavFileHeader(48000, bytes, false).mid(40, 4), QByteArray("\xF0\xFF\xFF\xFF", 4));
}

// The 32-bit formats record the mix's float samples: the WAV32 files read back as 32-bit float
// stereo at their length (plain RIFF and RF64), and a custom 32-bit encoder (here one that
// copies its input) is fed float too. A tone at half scale peaks near 0.5 in every one, with
// values no 16-bit sample could hold.
TEST(StreamingAircheck, ThirtyTwoBitFormatsRecordFloatSamples)
{
    const struct {
        SendalonTypes::TEncoderFileFormat Format;
        const char* Magic;  // empty: raw samples from the custom encoder
    } cases[] = {
        {SendalonTypes::effWAV32, "RIFF"},
        {SendalonTypes::effWAV32RF64, "RF64"},
        {SendalonTypes::effCustom32, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Magic);
        TStreamingBed bed;
        Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
        encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
        Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
        aircheck->GetEncoderSettings()->SetAudioFormat(c.Format);
        if (c.Format == SendalonTypes::effCustom32)
            aircheck->GetEncoderSettings()->SetEncoderOptions(u"cat"_s);
        aircheck->SetDirectory(bed.root() + u"/air32"_s);
        aircheck->SetClock([&bed] { return bed.NowMs(); });
        encoder->GetConnections()->Add(aircheck.get());
        encoder->Connect(true);
        ASSERT_EQ(aircheck->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
        const int rate = encoder->GetSamplerate();
        bed.Advance(2000);
        ASSERT_TRUE(aircheck->WaitIdle(10000));
        encoder->Disconnect();
        const QStringList files = aircheck->GetFiles();
        ASSERT_EQ(files.size(), 1);
        const std::int64_t frames = aircheck->GetFramesWritten();
        ASSERT_GT(frames, rate);

        QFile file(files[0]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        qsizetype dataAt = 0;
        if (*c.Magic) {
            EXPECT_TRUE(content.startsWith(c.Magic));
            QByteArray probe;
            RunProgram(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s,
                                      u"stream=codec_name,channels,sample_rate,bits_per_sample:format=duration"_s, u"-of"_s,
                                      u"default=nw=1"_s, files[0]}, &probe);
            EXPECT_TRUE(probe.contains("codec_name=pcm_f32le\n")) << probe.constData();
            EXPECT_TRUE(probe.contains("channels=2\n")) << probe.constData();
            EXPECT_TRUE(probe.contains("bits_per_sample=32\n")) << probe.constData();
            EXPECT_TRUE(probe.contains(QByteArray("sample_rate=") + QByteArray::number(rate) + '\n')) << probe.constData();
            const qsizetype durationAt = probe.indexOf("duration=");
            ASSERT_GE(durationAt, 0) << probe.constData();
            EXPECT_NEAR(probe.mid(durationAt + 9).trimmed().toDouble(), double(frames) / rate, 0.01);
            // The samples start after the "data" chunk's head.
            dataAt = content.indexOf("data") + 8;
            ASSERT_GT(dataAt, 8);
        }
        ASSERT_EQ(content.size() - dataAt, frames * 8);
        float peak = 0;
        int off16Bit = 0;
        for (qsizetype at = dataAt; at + 4 <= content.size(); at += 4) {
            const float value = qFromLittleEndian<float>(content.constData() + at);
            peak = std::max(peak, std::abs(value));
            const float scaled = value * 32767.0f;
            if (std::abs(scaled - std::round(scaled)) > 0.01f)
                ++off16Bit;
        }
        EXPECT_NEAR(peak, 0.5f, 0.02f);
        EXPECT_GT(off16Bit, frames);
    }
}
