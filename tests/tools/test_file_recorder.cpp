// The file recorder on an instance the program's start-up makes, its silent output pulled by
// the test's clock: a tone on a record device assigned to a file-recorder input is recorded by
// tasks the actions start and stop; what was written is read back (length, level, cue sheet),
// in steps of the clock and in real time; a recording still running when the program ends is a
// complete file.
#include "../streaming/streaming_test_bed.h"

#include "app/factory/factory.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/routing/audio_routing.h"
#include "playlist/cue/cue_sheet.h"
#include "classes/xml/sxml.h"
#include "processing/encoder/file_encoder_settings.h"
#include "tools/actions/action_list.h"
#include "tools/recorder/file_recorder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace streamtest;

namespace {

constexpr int kRate = 48000;
constexpr float kLevel = 0.5f;

// A sound-card input as its logical devices see it: a tone.
class TRecorderToneInput final : public TInterfacedObject, public virtual IRecordDeviceAccess {
public:
    explicit TRecorderToneInput(TAudioChannel iChannel) : fChannel(std::move(iChannel)) {}
    TAudioChannel AcquireRecordDevice() override { return fChannel; }
    void ReleaseRecordDevice() override {}

private:
    TAudioChannel fChannel;
};

// A float WAV file: its data chunk's size as the header says, and its samples.
struct TRecordedWav {
    quint32 DataSize = 0;
    int Channels = 0;
    std::vector<float> Samples;
    std::int64_t Frames() const { return Channels ? std::int64_t(Samples.size()) / Channels : 0; }
    float Peak() const
    {
        float peak = 0;
        for (float s : Samples)
            peak = std::max(peak, std::abs(s));
        return peak;
    }
};

TRecordedWav ReadRecordedWav(const QString& iName)
{
    TRecordedWav result;
    QFile file(iName);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray bytes = file.readAll();
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const char* body = bytes.constData() + at + 8;
        if (id == "fmt ")
            result.Channels = qFromLittleEndian<quint16>(body + 2);
        if (id == "data") {
            result.DataSize = size;
            for (qsizetype i = at + 8; i + 4 <= bytes.size(); i += 4)
                result.Samples.push_back(qFromLittleEndian<float>(bytes.constData() + i));
            break;
        }
        at += 8 + qsizetype(size) + (size & 1);
    }
    return result;
}

class FileRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fFolder.isValid());
        fBed = std::make_unique<TStreamingBed>();
        TInstanceData* instance = fBed->instance();
        fTone = MakeTone(fBed->module()->GetEngine(), kRate, 1000, kLevel);
        Ref<IRecordDevice> card = Create<TBassRecordDevice>(instance, Ref<IRecordDeviceAccess>(new TRecorderToneInput(fTone)), 0, 2, 1,
                                                            false, u"Test"_s, u"TESTIN"_s, u"Test input"_s, QString(), 0);
        instance->GetRecordDevices()->Add(card.get());
        // Inputs 1 to 3 hear the tone; input 4 is given a device the station does not have.
        for (int n = 1; n <= 3; ++n)
            instance->GetRecordRouting()->SetSingleAssignment(u"FileRecorder_Input%1"_s.arg(n), u"TESTIN"_s);
        instance->GetRecordRouting()->SetSingleAssignment(u"FileRecorder_Input4"_s, u"unplugged"_s);
    }
    // The tone is the engine's: it goes before the instance does.
    void TearDown() override
    {
        fTone.reset();
        fBed.reset();
    }

    Ref<IFileRecorderTaskList> Tasks() { return GetFileRecorderModule(fBed->instance())->GetTasks(); }

    // Runs a start action with that configuration (each run starts a further task).
    void Start(const QString& iFilename, const QString& iID = {}, int iInput = 1, int iDuration = 0,
                        const QString& iCopy = {}, bool iDelete = false, bool iCueSheet = false)
    {
        Ref<TFileRecorderStartAction> action = Create<TFileRecorderStartAction>(fBed->instance());
        Ref<IFileRecorderTaskConfig> config = action->GetTaskConfig();
        config->SetFilename(iFilename);
        config->SetRecordingID(iID);
        config->SetInputNumber(iInput);
        config->SetDuration(iDuration);
        config->SetCopyFilename(iCopy);
        config->SetDeleteOriginalFile(iDelete);
        config->SetCueSheetEnabled(iCueSheet);
        config->SetEncoderSettingsOverride(true);
        config->GetEncoderSettings()->SetAudioFormat(effWAV32);
        action->Execute(-1, 0);
    }

    Ref<IFileRecorderTask> Last() { return Tasks()->GetItem(Tasks()->GetCount() - 1); }

    QString Path(const QString& iName) const { return fFolder.filePath(iName); }

    QTemporaryDir fFolder;
    std::unique_ptr<TStreamingBed> fBed;
    TAudioChannel fTone;
};

}  // namespace

TEST_F(FileRecorderTest, ADurationEndsTheTaskInRealTimeAndTheFileIsCopiedUnderItsFinalName)
{
    // A name without extension and with a date variable: the file, its copy and the log all
    // carry the name the encoder gave it.
    Start(Path(u"rec/%Y-take"_s), u"take"_s, 1, 2, Path(u"copies/%Y-copy.wav"_s), true);
    ASSERT_EQ(Tasks()->GetCount(), 1);
    const Ref<IFileRecorderTask> task = Last();
    ASSERT_EQ(task->GetState(), TFileRecorderTaskState::tsRecording) << fBed->AllLogTexts().join(u'\n').toStdString();
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_EQ(task->GetFilename(), Path(u"rec/%1-take.wav"_s.arg(year)));

    fBed->StartRealTime();
    EXPECT_TRUE(WaitFor([&] { return task->GetState() == TFileRecorderTaskState::tsFinished; }, 10000));
    fBed->StopRealTime();
    EXPECT_DOUBLE_EQ(task->GetActualDuration(), 2.0);

    // Copied, the original deleted; the copy holds exactly two seconds of the tone.
    const QString copy = Path(u"copies/%1-copy.wav"_s.arg(year));
    EXPECT_FALSE(QFile::exists(task->GetFilename()));
    const TRecordedWav wav = ReadRecordedWav(copy);
    EXPECT_EQ(wav.Frames(), 2 * kRate);
    EXPECT_EQ(wav.DataSize, quint32(2 * kRate * 2 * 4));
    EXPECT_NEAR(wav.Peak(), kLevel, 0.01);
    const QString log = fBed->LogTexts(lcInfo).join(u'\n');
    EXPECT_TRUE(log.contains(u"Stopped recording into "_s + task->GetFilename())) << log.toStdString();
    EXPECT_TRUE(log.contains(u"Copied %1 to %2"_s.arg(task->GetFilename(), copy))) << log.toStdString();

    // Stopping a finished task does nothing more: no second line, no second copy.
    QFile::remove(copy);
    task->Stop();
    EXPECT_FALSE(QFile::exists(copy));
}

TEST_F(FileRecorderTest, AnEncoderEndingAsStopsComeNeitherHangsNorLosesTheFile)
{
    // Each round the encoders reach their duration while the test's stop comes at varying
    // moments after: the task's own end and the caller's stop meet, and every file is whole.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        for (int input = 1; input <= 3; ++input)
            Start(Path(u"r%1-%2.wav"_s.arg(round).arg(input)), u"race"_s, input, 1);
        fBed->Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds((round * 7) % 30));
        Tasks()->StopByRecordingID(u"race"_s);
        ASSERT_TRUE(WaitFor(
            [&] {
                for (int i = 0; i < Tasks()->GetCount(); ++i)
                    if (Tasks()->GetItem(i)->GetState() != TFileRecorderTaskState::tsFinished)
                        return false;
                return true;
            },
            5000));
        for (int input = 1; input <= 3; ++input)
            EXPECT_EQ(ReadRecordedWav(Path(u"r%1-%2.wav"_s.arg(round).arg(input))).Frames(), kRate) << input;
        Tasks()->DeleteInactiveItems();
        ASSERT_EQ(Tasks()->GetCount(), 0);
    }
}

TEST_F(FileRecorderTest, ACueSheetMovesBesideTheCopyWhenTheOriginalIsDeleted)
{
    // The recording ends by itself at its duration; its copy keeps the sheet, which names it.
    Start(Path(u"live.wav"_s), u"live"_s, 1, 2, Path(u"archive/kept.wav"_s), true, true);
    const Ref<IFileRecorderTask> task = Last();
    ASSERT_EQ(task->GetState(), TFileRecorderTaskState::tsRecording);
    fBed->Advance(500);
    Ref<ILoggingTicket> item = fBed->StartItem(u"Artist"_s, u"Title"_s);
    ASSERT_TRUE(WaitFor(
        [&] {
            QFile file(Path(u"live.wav.cue"_s));
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("TRACK 01");
        },
        5000));
    fBed->Advance(1600);
    ASSERT_TRUE(WaitFor([&] { return task->GetState() == TFileRecorderTaskState::tsFinished; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(Path(u"live.wav"_s)); }, 5000));

    EXPECT_FALSE(QFile::exists(Path(u"live.wav.cue"_s)));
    const QString sheet = Path(u"archive/kept.wav.cue"_s);
    QFile file(sheet);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readLine(), QByteArray("FILE \"kept.wav\" WAVE\r\n"));
    const std::vector<TCueSheetTrack> tracks = ReadCueSheetFile(sheet);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].Title, u"Title"_s);
    EXPECT_EQ(std::lround(tracks[0].Position * 75), 37);  // 0.5 s
    EXPECT_EQ(ReadRecordedWav(Path(u"archive/kept.wav"_s)).Frames(), 2 * kRate);
    EXPECT_EQ(dynamic_cast<TFileRecorderTask*>(task.get())->GetCueSheetFilename(), sheet);
}

TEST_F(FileRecorderTest, TheCueSheetListsEachItemAtItsPlaceInTheFile)
{
    Start(Path(u"show.wav"_s), u"show"_s, 1, 0, {}, false, true);
    const Ref<IFileRecorderTask> task = Last();
    ASSERT_EQ(task->GetState(), TFileRecorderTaskState::tsRecording);
    const QString sheet = Path(u"show.wav.cue"_s);
    const auto sheetHolds = [&](const char* iText) {
        QFile file(sheet);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(iText);
    };
    const QString title = u"Say \"Hi\" %4 \u00c5ngstr\u00f6m \u65e5\u672c"_s;
    fBed->Advance(1000);
    Ref<ILoggingTicket> first = fBed->StartItem(u"Artist One"_s, title);
    ASSERT_TRUE(WaitFor([&] { return sheetHolds("TRACK 01"); }, 5000));
    fBed->Advance(1500);
    Ref<ILoggingTicket> second = fBed->StartItem(u"Artist Two"_s, u"Second"_s);
    ASSERT_TRUE(WaitFor([&] { return sheetHolds("TRACK 02"); }, 5000));
    fBed->Advance(500);
    Tasks()->StopByRecordingID(u"show"_s);
    EXPECT_EQ(task->GetState(), TFileRecorderTaskState::tsFinished);

    EXPECT_EQ(ReadRecordedWav(Path(u"show.wav"_s)).Frames(), 3 * kRate);
    const std::vector<TCueSheetTrack> tracks = ReadCueSheetFile(sheet);
    ASSERT_EQ(tracks.size(), 2u);
    // INDEX times are whole CD frames (75 a second): 1 s and 2.5 s are frames 75 and 187.
    EXPECT_EQ(std::lround(tracks[0].Position * 75), 75);
    EXPECT_EQ(tracks[0].Title, title);
    EXPECT_EQ(tracks[0].Artist, u"Artist One"_s);
    EXPECT_EQ(std::lround(tracks[1].Position * 75), 187);
    QFile file(sheet);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readLine().startsWith("FILE \"show.wav\" WAVE"));
}

TEST_F(FileRecorderTest, StopActionsPickTasksByIDAndInputAndCleanUpKeepsTheRecordingOnes)
{
    const struct {
        const char* ID;
        int Input;
    } tasks[] = {{"news", 1}, {"News", 2}, {"", 3}, {"news", 9}};
    for (const auto& t : tasks)
        Start(Path(u"task-%1.wav"_s.arg(t.Input)), QString::fromLatin1(t.ID), t.Input);
    ASSERT_EQ(Tasks()->GetCount(), 4);
    // Input 9 does not exist: the task is there, failed, with its line in the log.
    EXPECT_EQ(Tasks()->GetItem(3)->GetState(), TFileRecorderTaskState::tsError);
    EXPECT_TRUE(fBed->LogTexts(lcError).join(u'\n').contains(u"Error recording to "_s + Path(u"task-9.wav"_s)));
    fBed->Advance(500);

    using S = TFileRecorderTaskState;
    const struct {
        const char* ID;
        int Input;
        S Expected[4];
    } steps[] = {
        // The ID exactly ("News" is another), on any input.
        {"news", 0, {S::tsFinished, S::tsRecording, S::tsRecording, S::tsError}},
        // Any ID on input 3.
        {"", 3, {S::tsFinished, S::tsRecording, S::tsFinished, S::tsError}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.ID) + " " + std::to_string(step.Input));
        Ref<TFileRecorderStopAction> stop = Create<TFileRecorderStopAction>(fBed->instance());
        stop->SetRecordingID(QString::fromLatin1(step.ID));
        stop->SetInputNumber(step.Input);
        stop->Execute(-1, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Tasks()->GetItem(i)->GetState(), step.Expected[i]) << i;
    }
    Tasks()->DeleteInactiveItems();
    ASSERT_EQ(Tasks()->GetCount(), 1);
    EXPECT_EQ(Tasks()->GetItem(0)->GetConfig()->GetRecordingID(), u"News"_s);
}

TEST_F(FileRecorderTest, ARecordingRunningWhenTheProgramEndsIsAFinishedFile)
{
    Start(Path(u"running.wav"_s));
    ASSERT_EQ(Last()->GetState(), TFileRecorderTaskState::tsRecording);
    fBed->Advance(1200);
    fTone.reset();  // the device holds it while the instance lives
    fBed.reset();
    // The header gives the length, as a finished file's does, and ffprobe reads it.
    const TRecordedWav wav = ReadRecordedWav(Path(u"running.wav"_s));
    EXPECT_EQ(wav.Frames(), std::int64_t(1.2 * kRate));
    EXPECT_EQ(wav.DataSize, quint32(wav.Frames() * 2 * 4));
    QByteArray probe;
    EXPECT_EQ(RunProgram(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=duration"_s, u"-of"_s,
                                        u"default=nw=1:nk=1"_s, Path(u"running.wav"_s)},
                         &probe),
              0);
    EXPECT_NEAR(probe.trimmed().toDouble(), 1.2, 1e-6);
}

TEST_F(FileRecorderTest, StoredActionsReadBackWithTheirWholeTaskConfiguration)
{
    Ref<TFileRecorderStartAction> start = Create<TFileRecorderStartAction>(fBed->instance());
    Ref<IFileRecorderTaskConfig> config = start->GetTaskConfig();
    config->SetFilename(u"D:\\Shows\\%Y%M%D-show.mp3"_s);
    config->SetRecordingID(u"show"_s);
    config->SetInputNumber(3);
    config->SetDuration(3600);
    config->SetEncoderSettingsOverride(true);
    config->GetEncoderSettings()->SetAudioFormat(effOgg);
    config->GetEncoderSettings()->SetBitrate(192);
    config->SetCopyFilename(u"copy.ogg"_s);
    config->SetDeleteOriginalFile(true);
    config->SetCueSheetEnabled(true);
    TPlaylistItemTypes types;
    types.Include(pitMusic);
    types.Include(pitNews);
    config->SetCueSheetItemTypes(types);
    EXPECT_EQ(start->GetCaption(), u"Start recording (D:\\Shows\\%Y%M%D-show.mp3)"_s);
    Ref<TFileRecorderStopAction> stop = Create<TFileRecorderStopAction>(fBed->instance());
    stop->SetRecordingID(u"news"_s);
    stop->SetInputNumber(2);

    // Read back through an action list, which finds both classes as the actions module
    // registered them.
    Ref<TActionList> list = Create<TActionList>(fBed->instance());
    list->LoadFromXML(CreateXMLDocFromXML(u"<ActionList>"_s + start->GetXML(false) + stop->GetXML(false) + u"</ActionList>"_s)
                          ->GetDocumentElement()
                          .get());
    ASSERT_EQ(list->GetCount(), 2);
    const auto read = QueryRef<IFileRecorderStartAction>(list->GetItem(0).get());
    ASSERT_TRUE(read);
    const Ref<IFileRecorderTaskConfig> back = read->GetTaskConfig();
    EXPECT_EQ(back->GetFilename(), config->GetFilename());
    EXPECT_EQ(back->GetRecordingID(), u"show"_s);
    EXPECT_EQ(back->GetInputNumber(), 3);
    EXPECT_EQ(back->GetDuration(), 3600);
    EXPECT_TRUE(back->GetEncoderSettingsOverride());
    EXPECT_EQ(back->GetEncoderSettings()->GetAudioFormat(), effOgg);
    EXPECT_EQ(back->GetEncoderSettings()->GetBitrate(), 192);
    EXPECT_EQ(back->GetCopyFilename(), u"copy.ogg"_s);
    EXPECT_TRUE(back->GetDeleteOriginalFile());
    EXPECT_TRUE(back->GetCueSheetEnabled());
    EXPECT_EQ(back->GetCueSheetItemTypes(), types);
    const auto readStop = QueryRef<IFileRecorderStopAction>(list->GetItem(1).get());
    ASSERT_TRUE(readStop);
    EXPECT_EQ(readStop->GetRecordingID(), u"news"_s);
    EXPECT_EQ(readStop->GetInputNumber(), 2);
}
