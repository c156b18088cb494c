// Aircheck recording on the manual clock: files split at every full minute of audio whose
// lengths add up to the recorded time, cue sheets naming the items at their frames, folders
// from the name template, the FILE line's type, and an encoder that cannot start.
#include "streaming_test_bed.h"

#include "../test_support.h"

#include "platform/audio/engine/mixer.h"
#include "streaming/record/aircheck_connection.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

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
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

}  // namespace

TEST(StreamingAircheck, SplitsEveryMinuteOfAudioAndEachCueSheetNamesItsItemsAtTheirFrames)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    aircheck->SetAudioFormat(SendalonTypes::effWAV16);
    aircheck->SetSplitDuration(1);
    aircheck->SetCueSheetEnabled(true);
    aircheck->SetDirectory(bed.root() + u"/air"_s);
    aircheck->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(aircheck.get());
    encoder->Connect(true);
    ASSERT_EQ(aircheck->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
    const int rate = encoder->GetSamplerate();

    // Items start 10 s, 70.5 s and 150 s into the recording; the air runs 3.5 minutes.
    struct Start {
        int AtMs;
        QString Artist;
        QString Title;
    };
    const Start starts[] = {{10000, u"Artist A"_s, u"First"_s}, {70500, u"Artist B"_s, u"Second"_s}, {150000, u"Artist C"_s, u"Third"_s}};
    std::vector<Ref<ILoggingTicket>> tickets;
    int done = 0;
    for (const Start& start : starts) {
        bed.Advance(int(start.AtMs - bed.NowMs()));
        tickets.push_back(bed.StartItem(start.Artist, start.Title));
        ++done;
        ASSERT_TRUE(WaitFor([&] { return aircheck->GetCuesSeen() == done; }, 5000));
        ASSERT_TRUE(aircheck->WaitIdle(10000));
    }
    bed.Advance(int(210000 - bed.NowMs()));
    ASSERT_TRUE(aircheck->WaitIdle(10000));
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
              sheet(files[1], u"  TRACK 01 AUDIO\r\n    TITLE \"Second\"\r\n    PERFORMER \"Artist B\"\r\n    INDEX 01 00:10:37\r\n"_s));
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
    aircheck->SetAudioFormat(SendalonTypes::effCustom);
    aircheck->SetField(u"EncoderOptions"_s, u"no-such-file-encoder -r $SAMPLERATE -"_s);
    aircheck->SetDirectory(bed.root() + u"/air"_s);
    encoder->GetConnections()->Add(aircheck.get());
    encoder->Connect(true);
    EXPECT_EQ(aircheck->GetState(), ecsDisconnected);
    EXPECT_FALSE(aircheck->GetActive());
    const QString errors = bed.LogTexts(SendalonTypes::lcError).join(u'\n');
    EXPECT_TRUE(errors.contains(u"no-such-file-encoder missing?"_s)) << errors.toStdString();
    bed.Advance(1000);
}
