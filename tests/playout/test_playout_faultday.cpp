// A station day with faults, on the offline engine with the station clock moved by the frames
// pulled: two playlists in automation (each on a card of its own), items every minute with two
// seconds of overlap, a hard fixed time every hour on each, an event list, and every few
// minutes a fault from a seeded table: files that vanish or turn to garbage before their turn or
// after they were queued, an item whose start throws, a download that stalls, a stream with no
// server and one whose server dies mid-item, an M3U with plain stream lines (a live local
// station whose server dies too, and a dead host) and a playlist that includes itself, both
// brought in by events, and both playlists running empty with a "playlist ran empty" list that
// names them both. The live stations send at the pace of the station clock (a live stream
// cannot be pulled faster than it is made), and while one is on air the station clock runs at
// most kLivePace times real time.
//
// Checked: no silence longer than one block (the material has none); every item the test made
// that is not faulted starts at the frame its predecessor's start-next point (or its hard fixed
// time) gives it, also when a faulted item stood between them; a faulted item never plays and
// is logged once when its fault strikes (one a hard fixed time passes over, or cuts before its
// stream's server died, never had it: the list is watched for the overflow mark, so this holds
// for the lines of an M3U an event brought in too); nothing deadlocks (a watchdog ends the
// process with a message when the station clock stands still for a minute of wall time and the
// test's looks at the controls have not returned either); and over a whole day the resident
// memory is flat within 5% between hour 2 and the end. Each fault kind also runs alone for a
// stretch of station time, so a failure names its kind. The figures and the wall time are
// printed, with each faulted item that went unlogged and why.
//
// SENDALON_FAULTDAY_HOURS sets the length of the whole day (4 unless set: every test run has
// it, and a station hour costs about half a minute of wall time, most of it the stalled
// downloads' waits; the memory is judged from 12 hours on, so a full day is asked for by
// setting it to 24); SENDALON_FAULTDAY_ROW_MINUTES the stretch of each kind alone (20 unless
// set).
#include "paced_live_station.h"
#include "playout_engine_bed.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../platform/audio/fixtures.h"
#include "../platform/audio/test_stream_server.h"

#include "app/syslog/system_log.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/items/audio_model_classes.h"
#include "audio/stream/stream_items.h"
#include "classes/files/file_tools.h"
#include "classes/xml/sxml.h"
#include "fileitems/import/file_import.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/tools/instance_lists.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/events/event_list.h"
#include "playout/events/event_list_item.h"
#include "tools/actions/action_list.h"
#include "tools/actions/playout_actions.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

constexpr int kBlockFrames = kRate / 10;  // 100 ms: the longest silence allowed
constexpr int kStartNextSeconds = 60;
constexpr int kItemSeconds = 62;
constexpr float kLevel = 0.25f;
// The engine reports a marker once its frame has played: a follower's first frame is the one
// after its predecessor's start-next frame (as the control's other tests cut their blocks).
constexpr int kMarkerLag = 1;
constexpr int kPending = 4;  // unplayed items each playlist keeps ahead
constexpr int kFixedLeadSeconds = 120;  // a hard fixed-time item goes in this long before its time
constexpr int kStreamSeconds = 20;  // a live stream plays this long before its server dies
// While a live stream plays, station time runs at most this many times real time: the stream's
// connection and decoder keep up with it, as they do with real time on air.
constexpr int kLivePace = 10;
// The entries the system log keeps in memory in this test: fewer than a station hour writes.
constexpr int kLogEntryLimit = 200;
// A live station whose item has not gone on air this long after it was made never will.
constexpr int kStationLifeMinutes = 30;
const auto kReactTimeout = std::chrono::seconds(45);
constexpr int kWatchdogSeconds = 60;

enum class TFault {
    FileDeletedBeforeItsTurn,
    FileDeletedAfterQueued,
    GarbageBeforeItsTurn,
    GarbageAfterQueued,
    StartThrows,
    StalledDownload,
    StreamWithoutServer,
    StreamServerDies,
    M3UWithStreamLines,
    SelfIncludingPlaylist,
    BothPlaylistsRunEmpty,
};

struct TFaultRow {
    TFault Kind;
    const char* Name;
    // Whether the faulted item may sound at all: what a queued source had read before its file
    // went, the part of a download that came, a stream until its server dies. One that must not
    // is skipped at its turn and the next item starts at that frame.
    bool MayPlay;
    // Whether it may go unlogged when it played: a deleted file whose open source plays it in
    // full has lost nothing.
    bool QuietWhenPlayed;
};

const TFaultRow kRows[] = {
    {TFault::FileDeletedBeforeItsTurn, "FileDeletedBeforeItsTurn", false, false},
    {TFault::FileDeletedAfterQueued, "FileDeletedAfterQueued", true, true},
    {TFault::GarbageBeforeItsTurn, "GarbageBeforeItsTurn", false, false},
    {TFault::GarbageAfterQueued, "GarbageAfterQueued", true, false},
    {TFault::StartThrows, "StartThrows", false, false},
    {TFault::StalledDownload, "StalledDownload", true, false},
    {TFault::StreamWithoutServer, "StreamWithoutServer", false, false},
    // A live station (paced to the station clock) whose server dies kStreamSeconds into the
    // item: the next item follows at once.
    {TFault::StreamServerDies, "StreamServerDies", true, false},
    // An M3U with a plain line of such a station and one of a host that is gone.
    {TFault::M3UWithStreamLines, "M3UWithStreamLines", true, false},
    {TFault::SelfIncludingPlaylist, "SelfIncludingPlaylist", true, false},
    {TFault::BothPlaylistsRunEmpty, "BothPlaylistsRunEmpty", true, false},
};

const TFaultRow& RowOf(TFault iKind)
{
    for (const TFaultRow& row : kRows)
        if (row.Kind == iKind)
            return row;
    return kRows[0];
}

int EnvInt(const char* iName, int iDefault)
{
    const char* text = std::getenv(iName);
    return text && *text ? std::atoi(text) : iDefault;
}

long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the allocator has handed out and not had back, in KiB: unlike the resident size it does
// not keep what was freed into the allocator's own free lists.
long HeapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// What the allocator keeps from the system but holds free, in KiB.
long HeapFreeKiB()
{
    return long(mallinfo2().fordblks / 1024);
}

int ThreadCount()
{
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The station time since the day began at frame iFrame: hours:minutes:seconds+frames.
QString StationTime(std::int64_t iFrame)
{
    const std::int64_t s = iFrame / kRate;
    return u"%1:%2:%3+%4"_s.arg(s / 3600, 2, 10, QChar(u'0'))
        .arg(s / 60 % 60, 2, 10, QChar(u'0'))
        .arg(s % 60, 2, 10, QChar(u'0'))
        .arg(iFrame % kRate);
}

// The fault token ("fault-NNNN") a title bears, empty when none.
QString TokenOf(const QString& iTitle)
{
    static const QRegularExpression token(u"fault-\\d{4}"_s);
    return token.match(iTitle).captured();
}

// 16-bit stereo at 8 kHz: the faulted files, which are copied often and never meant to play long.
QByteArray SmallWav(int iSeconds, float iLevel)
{
    const std::uint32_t frames = std::uint32_t(iSeconds) * 8000;
    QByteArray data(qsizetype(frames) * 4, Qt::Uninitialized);
    const std::int16_t value = std::int16_t(iLevel * 32767);
    for (std::uint32_t f = 0; f < frames * 2; ++f)
        std::memcpy(data.data() + 2 * qsizetype(f), &value, 2);
    QByteArray header("RIFF");
    const auto u32 = [&](std::uint32_t v) { header.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { header.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + std::uint32_t(data.size()));
    header += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(8000);
    u32(8000 * 4);
    u16(4);
    u16(16);
    header += "data";
    u32(std::uint32_t(data.size()));
    return header + data;
}

bool WriteAll(const QString& iPath, const QByteArray& iBytes)
{
    QFile file(iPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(iBytes) == iBytes.size();
}

// An on-air source whose start fails, as a sink that cannot be plugged does.
class TThrowingStartSource final : public TBassFileDataAudioSource {
    SENDALON_CLASS(TThrowingStartSource, TBassFileDataAudioSource)
public:
    using TBassFileDataAudioSource::TBassFileDataAudioSource;
    void Start() override { throw Exception(u"Cannot plug the output of \"%1\""_s.arg(GetItem()->GetTitle())); }

protected:
    ~TThrowingStartSource() override = default;
};

class TThrowingStartItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TThrowingStartItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("FaultDayThrowingStartItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override
    {
        if (iPurpose != apOnAir)
            return audiotest::TMemoryFileItem::BuildSource(iPurpose);
        return Ref<IAudioSource>(Create<TThrowingStartSource>(Instance(), this, CreateFileData(iPurpose).get()).get());
    }

protected:
    ~TThrowingStartItem() override = default;
};

struct TDayPlan {
    std::vector<TFault> Kinds;
    int Minutes = 24 * 60;
    int InjectEveryMinutes = 4;
    int FirstInjectionMinute = 5;
    int QuietEndMinutes = 10;  // none so near the end: each fault has its turn
    bool CheckMemory = false;
};

// One item the test put into a playlist.
struct TPlanned {
    Ref<IPlaylistItem> Item;
    QString Token;  // "fault-NNNN" of a faulted item, empty otherwise
    std::optional<TFault> Fault;
    std::int64_t FixedFrame = -1;  // a hard fixed time
    bool Started = false;
    bool Queued = false;  // its predecessor has started
};

struct TTrack {
    Ref<IPlaybackControl> Control;
    TTestCard* Card = nullptr;
    std::deque<TPlanned> Planned;
    std::deque<Ref<IPlaylistItem>> Recent;  // the last items seen starting
    std::deque<QString> StartLog;  // "title at time" of the last starts, for a failure to show
    Ref<IPlaylistItem> Current;
    std::int64_t CurrentStart = -1;
    std::int64_t Cut = -1;  // when the next item is due; -1: not known (after a stream, a refill)
    bool Stuck = false;  // nothing started when due: no more waiting until something does
    std::deque<TFault> PendingFaults;
    std::int64_t StarveUntil = -1;
    std::int64_t SilentRun = 0;
    bool SilenceSeen = false;  // the control had its chance to fill the present silence
    int Counter = 0;
    int NextFixedHour = 1;
    // The live station now on air, and the frame its server dies at (-1: not set).
    TPacedLiveStation* Live = nullptr;
    std::int64_t LiveDiesAt = -1;
};

class TFaultDay {
public:
    explicit TFaultDay(const TDayPlan& iPlan)
        : fPlan(iPlan),
          fBed("[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=3\nPrebufferCount=2\nMaxHistoryCount=2\n"
               "[Playlist1]\nPlayerCount=3\nPrebufferCount=2\nMaxHistoryCount=2\n"),
          fRng(66)
    {
        fFolder = QDir(instance()->GetRootFolder()).filePath(u"audio"_s);
        QDir().mkpath(fFolder);
        // The second playlist sounds on the other card, so a hole in either shows.
        for (int n = 0; n < 3; ++n)
            instance()->GetPlaybackRouting()->SetSingleAssignment(PlayerRoutingName(1, n), u"TEST:PFL"_s);
        fEngine = fBed.Start();
        // The system log keeps its last entries in memory, up to a limit a day of this test does
        // not reach at the program's default (some 7,000 entries a day): it would fill all day and
        // read as growth. Kept shorter, it is full within the first station hour, so hour 2 and the
        // end compare the day's memory with the log at its bound, as on a station that has run
        // for days. The test reads the log after every block, long before an entry drops out.
        if (Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(instance()->GetSystemLog())) {
            TSystemLogSettings settings = log->GetSettings();
            settings.EntryLimit = kLogEntryLimit;
            log->SetSettings(settings);
        }
        fEvents = dynamic_cast<TEventList*>(fEngine->GetEventList().get());
        for (int p = 0; p < 2; ++p) {
            fTrack[p].Control = fEngine->GetPlaybackControl(p);
            fTrack[p].Card = p == 0 ? fBed.control().Bed.Air.get() : fBed.control().Bed.PFL.get();
        }
        fGoodWav = QDir(fFolder).filePath(u"good.wav"_s);
        WriteAll(fGoodWav, ConstantWav(std::int64_t(kItemSeconds) * kRate, kLevel));
        // The refills of a playlist that ran empty play to their end.
        QByteArray refill;
        for (int k = 0; k < 3; ++k) {
            const QString path = QDir(fFolder).filePath(u"refill-%1.wav"_s.arg(k));
            WriteAll(path, ConstantWav(std::int64_t(20) * kRate, kLevel));
            refill += path.toUtf8() + "\n";
        }
        WriteAll(QDir(fFolder).filePath(u"refill.m3u"_s), refill);
        // Whichever playlist runs empty refills itself and switches both on: its list names both.
        WriteAll(GetStandardActionListFileName(instance()->GetRootFolder(), SendalonTypes::salPlaylistEmpty),
                 (u"<ActionList><Action Class=\"AppendPlaylist\"><Filename>"_s + QDir(fFolder).filePath(u"refill.m3u"_s)
                  + u"</Filename></Action><Action Class=\"AutomationOn\"><Playlist>0</Playlist></Action>"
                    "<Action Class=\"AutomationOn\"><Playlist>1</Playlist></Action></ActionList>"_s)
                     .toUtf8());
        // What the live stations send, round and round: kStreamSeconds of noise.
        sendalon::audio::testing::FixtureSpec spec;
        spec.signal = sendalon::audio::testing::FixtureSignal::Noise;
        spec.amplitude = 0.3;
        spec.sampleRate = kRate;
        spec.frames = std::int64_t(kStreamSeconds) * kRate;
        QFile mp3(fFixtures.write(spec, sendalon::audio::testing::FixtureFormat::Mp3Cbr));
        if (mp3.open(QIODevice::ReadOnly))
            fStreamBytes = mp3.readAll();
        // The faulted files are compressed, as stations' files are: garbage decodes to nothing.
        spec.frames = std::int64_t(kItemSeconds) * kRate;
        QFile faultMp3(fFixtures.write(spec, sendalon::audio::testing::FixtureFormat::Mp3Cbr));
        if (faultMp3.open(QIODevice::ReadOnly))
            fFaultMp3 = faultMp3.readAll();
        // One body for every stalled download and every item whose start throws, made before
        // the day begins: the server keeps what it serves for the day, and an item held 2 MB of
        // its own, so a copy each, or one made at the first such fault of the day, moved the
        // memory between hour 2 and the end by 2-4% with what the test happened to hold.
        fStalledWav = SmallWav(kItemSeconds, kLevel);
        fThrowingWav = fStalledWav;
        // A port nobody listens on.
        {
            sendalon::audio::testing::TestHttpServer gone;
            fDeadPort = gone.port();
        }
    }
    ~TFaultDay()
    {
        fStop = true;
        if (fWatchdog.joinable())
            fWatchdog.join();
        WaitForBackgroundActionRuns(std::chrono::seconds(30));
    }

    void Run();

private:
    TInstanceData* instance() { return fBed.instance(); }
    IFactory* factory() { return instance()->GetFactory(); }
    std::int64_t Frames() { return fBed.control().Clock.Frames(); }
    // The station's time of day at frame iFrame, as a fraction of a day (the day began at noon).
    double TimeOfDay(std::int64_t iFrame)
    {
        const TDateTime at = fBed.control().Clock.At(iFrame);
        return at - std::floor(at);
    }
    void Fail(const QString& iWhat, std::optional<TFault> iKind = std::nullopt);
    QString NewToken() { return u"fault-%1"_s.arg(++fFaultCount, 4, 10, QChar(u'0')); }
    void TopUp(int iPlaylist);
    void Append(int iPlaylist, std::optional<TFault> iFault, std::int64_t iFixedFrame);
    void Inject(TFault iKind, int iPlaylist);
    void AddEvent(int iPlaylist, const QString& iActions, const QString& iDescription);
    void Observe(int iPlaylist, bool iAtCut, bool iAtSilence = false);
    void StrikeQueued(int iPlaylist, const Ref<IPlaylistItem>& iStarted);
    void ReadLog();
    void Settle();
    // A live station paced to the station clock, for the faulted item of iToken.
    TPacedLiveStation* NewStation(const QString& iToken, const QByteArray& iName);
    // Waits, while a live stream is on air, until its station has sent what the clock allows
    // and the wall clock has caught up with kLivePace.
    void PaceLive(int iFrames);
    std::chrono::steady_clock::time_point fLiveWall {};

    TDayPlan fPlan;
    TEventTimeZoneOverride fZone {QTimeZone::utc()};
    TEngineBed fBed;
    Ref<IPlayoutEngine> fEngine;
    TEventList* fEvents = nullptr;
    TTrack fTrack[2];
    QString fFolder;
    QString fGoodWav;
    QByteArray fStreamBytes;
    QByteArray fFaultMp3;  // what the faulted files hold until their fault strikes
    QByteArray fStalledWav;  // what a stalled download would have delivered, shared by all
    QByteArray fThrowingWav;  // what an item whose start throws holds, shared by all (the same)
    int fDeadPort = 0;
    sendalon::audio::testing::FixtureDir fFixtures;
    sendalon::audio::testing::TestHttpServer fServer;
    // The live stations of the day, one per faulted stream: each dies on its own.
    std::vector<std::unique_ptr<TPacedLiveStation>> fStations;
    std::map<QString, TPacedLiveStation*> fStationOf;  // token -> its station
    std::map<TPacedLiveStation*, std::int64_t> fStationBorn;  // station -> the frame it was made at
    std::mt19937 fRng;
    int fFaultCount = 0;
    std::map<QString, TFault> fFaults;  // token -> kind
    std::map<TFault, int> fInjected;
    std::map<QString, int> fLogged;  // token -> entries of the system log naming it
    std::map<QString, QStringList> fLoggedTexts;  // token -> those entries, for the failure message
    std::set<QString> fPlayedTokens;  // faulted items that sounded
    std::set<QString> fPassedTokens;  // faulted items a hard fixed time passed over
    // Faulted items of any origin (also those an action brought in): whether the last look while
    // the item waited found it passed over by a hard fixed time, and which ever started.
    std::map<QString, bool> fOverflowAtLastLook;
    std::set<QString> fStartedTokens;
    std::set<QString> fUnstruckTokens;  // dying streams a hard fixed time cut before their server died
    std::int64_t fLogSeq = 0;
    std::map<TFault, std::vector<std::string>> fKindFailures;
    std::vector<std::string> fFailures;
    int fStarts = 0;
    int fExactStarts = 0;
    std::atomic<bool> fStop {false};
    std::atomic<const char*> fPhase {"starting"};
    // Moved by every look the test takes at the controls while it waits for them.
    std::atomic<std::int64_t> fHeartbeat {0};
    std::thread fWatchdog;
};

void TFaultDay::Fail(const QString& iWhat, std::optional<TFault> iKind)
{
    const std::string text = (StationTime(Frames()) + u" "_s + iWhat).toStdString();
    if (iKind)
        fKindFailures[*iKind].push_back(text);
    fFailures.push_back(text);
}

void TFaultDay::Append(int iPlaylist, std::optional<TFault> iFault, std::int64_t iFixedFrame)
{
    TTrack& track = fTrack[iPlaylist];
    TPlanned planned;
    planned.Fault = iFault;
    planned.FixedFrame = iFixedFrame;
    const QString title = u"p%1-%2"_s.arg(iPlaylist).arg(++track.Counter, 5, 10, QChar(u'0'));
    if (iFault) {
        planned.Token = NewToken();
        fFaults[planned.Token] = *iFault;
        ++fInjected[*iFault];
    }
    const QString name = planned.Token.isEmpty() ? title : planned.Token + u"-"_s + title;
    Ref<IPlaylistItem> item;
    const TFileImportTasks tasks {fitDuration};
    switch (iFault.value_or(TFault::BothPlaylistsRunEmpty)) {
    case TFault::FileDeletedBeforeItsTurn:
    case TFault::FileDeletedAfterQueued:
    case TFault::GarbageBeforeItsTurn:
    case TFault::GarbageAfterQueued: {
        const QString path = QDir(fFolder).filePath(name + u".mp3"_s);
        WriteAll(path, fFaultMp3);
        item = factory()->CreatePlaylistItemFromFile(path, tasks);
        if (*iFault == TFault::FileDeletedBeforeItsTurn)
            QFile::remove(path);
        else if (*iFault == TFault::GarbageBeforeItsTurn)
            WriteAll(path, QByteArray(200000, '\x5a'));
        break;
    }
    case TFault::StartThrows: {
        Ref<TThrowingStartItem> throwing = Create<TThrowingStartItem>(instance());
        throwing->Bytes = fThrowingWav;
        throwing->SetDuration(kItemSeconds);
        item = Ref<IPlaylistItem>(throwing.get());
        break;
    }
    case TFault::StalledDownload: {
        const QByteArray path = "/" + name.toUtf8() + ".wav";
        fServer.serveStalledFile(path, "audio/wav", fStalledWav, fStalledWav.size() / 10);
        item = factory()->CreatePlaylistItemFromFile(fServer.url(path), {});
        item->SetDuration(kItemSeconds);
        break;
    }
    case TFault::StreamWithoutServer:
    case TFault::StreamServerDies: {
        Ref<IStreamPlaylistItem> stream = factory()->CreateStreamPlaylistItem();
        if (*iFault == TFault::StreamWithoutServer) {
            stream->SetURL(u"http://127.0.0.1:%1/%2"_s.arg(fDeadPort).arg(name));
        } else {
            // The station's address does not name the item: the connection's own warnings
            // (lost, no reconnect) are the stream's, the item's fault is logged by playout.
            stream->SetURL(NewStation(planned.Token, "Test Radio")->Url());
        }
        stream->SetDuration(kItemSeconds);
        item = Ref<IPlaylistItem>(stream.get());
        break;
    }
    default:
        item = factory()->CreatePlaylistItemFromFile(fGoodWav, tasks);
        break;
    }
    item->SetTitle(name);
    item->SetCuePosition(ptStartNext, kStartNextSeconds);
    if (iFixedFrame >= 0) {
        item->SetTiming(timHard);
        item->SetFixTime(TimeOfDay(iFixedFrame));
    }
    planned.Item = item;
    track.Planned.push_back(planned);
    TUpdateScope update(*track.Control);
    track.Control->Add(item.get());
}

// Keeps each playlist a few items ahead, puts in the hard fixed-time item of the next hour
// (playlist 0 at the hour, playlist 1 at the half hour) a little before it, and gives the
// next items the faults waiting for them.
void TFaultDay::TopUp(int iPlaylist)
{
    TTrack& track = fTrack[iPlaylist];
    const std::int64_t now = Frames();
    const std::int64_t fixed = (std::int64_t(track.NextFixedHour) * 3600 - (iPlaylist == 1 ? 1800 : 0)) * kRate;
    if (now >= fixed - std::int64_t(kFixedLeadSeconds) * kRate && fixed < std::int64_t(fPlan.Minutes) * 60 * kRate) {
        // What comes after the hard fixed-time item waits for it: the items ahead of it must
        // fill the time up to it, or the playlist underruns as it should (the "playlist ran
        // empty" list, then silence up to the fixed time). Faulted items ahead may sound for
        // nothing or a few seconds (a dead or dying stream), so enough fault-free ones go in
        // first; those that do not fit are passed over at the fixed time.
        int sure = 0;
        for (const TPlanned& planned : track.Planned)
            sure += !planned.Started && planned.FixedFrame < 0 && !planned.Fault ? 1 : 0;
        for (; sure * kStartNextSeconds < kFixedLeadSeconds + kStartNextSeconds; ++sure)
            Append(iPlaylist, std::nullopt, -1);
        Append(iPlaylist, std::nullopt, fixed);
        ++track.NextFixedHour;
    }
    if (track.StarveUntil > now)
        return;
    int pending = 0;
    for (const TPlanned& planned : track.Planned)
        pending += !planned.Started && planned.FixedFrame < 0 ? 1 : 0;
    while (pending < kPending) {
        std::optional<TFault> fault;
        if (!track.PendingFaults.empty()) {
            fault = track.PendingFaults.front();
            track.PendingFaults.pop_front();
        }
        Append(iPlaylist, fault, -1);
        ++pending;
    }
}

void TFaultDay::AddEvent(int iPlaylist, const QString& iActions, const QString& iDescription)
{
    // Due half a minute from now: a new event is never due at once.
    const std::int64_t due = std::llround(TimeOfDay(Frames() + std::int64_t(30) * kRate) * 86400.0) % 86400;
    Ref<TEventListItem> event = Create<TEventListItem>(instance());
    event->SetHour(QString::number(due / 3600));
    event->SetMinute(QString::number(due / 60 % 60));
    event->SetSecond(QString::number(due % 60));
    event->SetDescription(iDescription);
    event->SetRunInAutomation(true);
    event->SetRunInAssist(true);
    event->SetRunOnAir(true);
    event->SetRunOffAir(true);
    event->SetPlaylist(iPlaylist);
    if (auto* list = dynamic_cast<TActionList*>(event->GetActions().get()))
        list->LoadFromXML(
            CreateXMLDocFromXML(u"<ActionList>"_s + iActions + u"</ActionList>"_s)->GetDocumentElement().get());
    else
        Fail(u"the event list's actions are no action list"_s);
    fEvents->Add(event.get());
}

void TFaultDay::Inject(TFault iKind, int iPlaylist)
{
    TTrack& track = fTrack[iPlaylist];
    switch (iKind) {
    case TFault::M3UWithStreamLines: {
        // Two faulted items, each logged once: the live stream that ends, the host that is gone (a
        // loopback port nobody listens on).
        const QString live = NewToken();
        const QString dead = NewToken();
        fFaults[live] = iKind;
        fFaults[dead] = iKind;
        ++fInjected[iKind];
        // The item is named after the station, so the station bears the token.
        const QString url = NewStation(live, (live + u"-live"_s).toUtf8())->Url();
        // As engineers write them: bare addresses.
        const QString m3u = QDir(fFolder).filePath(live + u"-streams.m3u"_s);
        WriteAll(m3u, (url + u"\nhttp://127.0.0.1:%1/"_s.arg(fDeadPort) + dead + u"-dead.mp3\n"_s).toUtf8());
        AddEvent(iPlaylist, u"<Action Class=\"InsertPlaylist\"><Filename>"_s + m3u + u"</Filename></Action>"_s,
                 u"streams"_s);
        break;
    }
    case TFault::SelfIncludingPlaylist: {
        const QString token = NewToken();
        fFaults[token] = iKind;
        ++fInjected[iKind];
        const QString a = QDir(fFolder).filePath(token + u"-a.m3u"_s);
        const QString b = QDir(fFolder).filePath(token + u"-b.m3u"_s);
        WriteAll(a, (fGoodWav + u"\n#Sendalon INCLUDE "_s + b + u"\n"_s).toUtf8());
        WriteAll(b, (fGoodWav + u"\n#Sendalon INCLUDE "_s + a + u"\n"_s).toUtf8());
        AddEvent(iPlaylist, u"<Action Class=\"InsertPlaylist\"><Filename>"_s + a + u"</Filename></Action>"_s,
                 u"self-including"_s);
        break;
    }
    case TFault::BothPlaylistsRunEmpty:
        ++fInjected[iKind];
        for (TTrack& each : fTrack)
            each.StarveUntil = Frames() + std::int64_t(4) * 60 * kRate;
        break;
    default:
        track.PendingFaults.push_back(iKind);
        break;
    }
}

// New entries of the system log that name a fault.
void TFaultDay::ReadLog()
{
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(instance()->GetSystemLog());
    if (!log)
        return;
    static const QRegularExpression token(u"fault-\\d{4}"_s);
    // Read on from the last entry taken, not from the log's last number asked for afterwards:
    // the players and the prebuffering log on their own threads, and an entry written between
    // the two looks would be passed over unread.
    const TSystemLogEntryArray entries = log->GetEntries(fLogSeq);
    for (const TSystemLogEntry& entry : entries) {
        if (entry.SeqNo < fLogSeq)
            continue;
        const bool alarm = entry.LogLevel == SendalonTypes::lcError || entry.LogLevel == SendalonTypes::lcWarning;
        std::set<QString> named;
        for (auto it = token.globalMatch(entry.LogMessage); it.hasNext();)
            named.insert(it.next().captured());
        for (const QString& each : named) {
            // Entries of other levels only explain a failure: "logged 0 times" then says what
            // was written instead.
            if (alarm)
                ++fLogged[each];
            fLoggedTexts[each].append(alarm ? entry.LogMessage : u"(not an alarm) "_s + entry.LogMessage);
        }
    }
    if (!entries.empty())
        fLogSeq = std::max(fLogSeq, entries.back().SeqNo + 1);
}

// Looks for items that started on the playlist's players since the last look. iAtCut: the
// block ended where an item is due; wait for the control to start it. iAtSilence: the block
// ended in silence (an item ended where the test could not know it would: a stream, a refill,
// an item from an action, a file that decoded less than it said): the station clock stands
// until the control has started what follows, as it would have within the block in real time;
// the silence up to here still counts.
void TFaultDay::Observe(int iPlaylist, bool iAtCut, bool iAtSilence)
{
    TTrack& track = fTrack[iPlaylist];
    const auto newStart = [&]() -> std::pair<Ref<IPlaylistItem>, double> {
        for (int p = 0; p < track.Control->GetPlayerCount(); ++p) {
            Ref<IPlaylistPlayerControl> player = track.Control->GetPlayer(p);
            if (player->GetState() != psPlaying)
                continue;
            Ref<IPlaylistItem> item = player->GetItem();
            if (!item || std::any_of(track.Recent.begin(), track.Recent.end(), [&](const Ref<IPlaylistItem>& iSeen) {
                    return iSeen.get() == item.get();
                }))
                continue;
            return {item, player->GetPosition()};
        }
        return {};
    };
    std::pair<Ref<IPlaylistItem>, double> started = newStart();
    if (!started.first && (iAtCut || iAtSilence) && !track.Stuck) {
        fPhase = "waiting for a start";
        WaitUntil(
            [&] {
                ++fHeartbeat;
                started = newStart();
                return bool(started.first);
            },
            kReactTimeout);
        if (!started.first && iAtCut) {
            std::optional<TFault> near;
            for (const TPlanned& planned : track.Planned)
                if (!planned.Started && planned.Fault) {
                    near = planned.Fault;
                    break;
                }
            Fail(u"playlist %1: nothing started when due (after \"%2\")"_s.arg(iPlaylist).arg(
                     track.Current ? track.Current->GetTitle() : QString()),
                 near);
            track.Stuck = true;
            track.Cut = -1;
        }
    }
    if (!started.first)
        return;
    const Ref<IPlaylistItem> item = started.first;
    const std::int64_t start = Frames() - std::llround(started.second * kRate);
    ++fStarts;
    track.Stuck = false;
    // The live station on air whose server had not died yet when this item started.
    const QString liveCut = track.Live && track.LiveDiesAt >= 0 && track.Current ? TokenOf(track.Current->GetTitle())
                                                                                   : QString();
    fStartedTokens.insert(TokenOf(item->GetTitle()));
    // A live station on air dies kStreamSeconds into its item (the one of an M3U bears the
    // station's name, so its token too).
    track.Live = nullptr;
    track.LiveDiesAt = -1;
    {
        static const QRegularExpression token(u"fault-\\d{4}"_s);
        const auto station = fStationOf.find(token.match(item->GetTitle()).captured());
        if (station != fStationOf.end() && !station->second->Dead()) {
            track.Live = station->second;
            track.LiveDiesAt = std::max(Frames(), start + std::int64_t(kStreamSeconds) * kRate);
        }
    }
    track.Recent.push_back(item);
    track.StartLog.push_back(item->GetTitle() + u" at "_s + StationTime(start));
    if (track.StartLog.size() > 6)
        track.StartLog.pop_front();
    if (track.Recent.size() > 12)
        track.Recent.pop_front();
    // Which of the test's items it is, and what it says about the ones before it.
    auto it = std::find_if(track.Planned.begin(), track.Planned.end(),
                           [&](const TPlanned& planned) { return planned.Item.get() == item.get(); });
    const std::int64_t due = track.Cut;
    bool exact = false;
    bool checkStart = false;
    std::int64_t fixedFrame = -1;
    if (it != track.Planned.end()) {
        it->Started = true;
        if (!it->Token.isEmpty())
            fPlayedTokens.insert(it->Token);
        fixedFrame = it->FixedFrame;
        // A hard fixed time that cuts a dying stream before its server died: the stream had no
        // fault. A stream giving way early for any other reason is judged by its log.
        if (fixedFrame >= 0 && !liveCut.isEmpty())
            fUnstruckTokens.insert(liveCut);
        if (it->Fault && !RowOf(*it->Fault).MayPlay)
            Fail(u"playlist %1: the faulted item \"%2\" played"_s.arg(iPlaylist).arg(item->GetTitle()), it->Fault);
        // Those before it that never started: faulted ones were skipped as they should be,
        // ordinary ones only when a hard fixed time passed them over.
        for (auto before = track.Planned.begin(); before != it; ++before) {
            if (!before->Started && !before->Fault && fixedFrame < 0)
                Fail(u"playlist %1: \"%2\" was passed over"_s.arg(iPlaylist).arg(before->Item->GetTitle()));
            // A faulted item a fixed time passed over never had its turn.
            if (!before->Started && before->Fault && fixedFrame >= 0)
                fPassedTokens.insert(before->Token);
        }
        it = track.Planned.erase(track.Planned.begin(), it);
        // A faulted item that sounds starts at its frame too, a stream as well (its position is
        // the time it has played); when the one after it comes is not known.
        checkStart = true;
        exact = !it->Fault;
    }
    if (checkStart) {
        const std::int64_t expected = fixedFrame >= 0 ? fixedFrame : due;
        if (expected >= 0) {
            ++fExactStarts;
            if (start != expected) {
                Fail(u"playlist %1: \"%2\" started at %3, due at %4"_s.arg(iPlaylist).arg(
                    item->GetTitle(), StationTime(start), StationTime(expected)));
            }
        }
    }
    if (exact) {
        track.Cut = start + std::int64_t(kStartNextSeconds) * kRate + kMarkerLag;
    } else {
        // A stream, a refill, an item from an action: when the next one comes is not known.
        track.Cut = -1;
    }
    track.Current = item;
    track.CurrentStart = start;
    StrikeQueued(iPlaylist, item);
}

// The faults that strike a queued file strike the test's item right after the one that just
// started, once its source is prebuffered.
void TFaultDay::StrikeQueued(int iPlaylist, const Ref<IPlaylistItem>& iStarted)
{
    TTrack& track = fTrack[iPlaylist];
    auto after = std::find_if(track.Planned.begin(), track.Planned.end(),
                              [](const TPlanned& planned) { return !planned.Started && planned.FixedFrame < 0; });
    if (after == track.Planned.end() || after->Queued || !after->Fault
        || (*after->Fault != TFault::FileDeletedAfterQueued && *after->Fault != TFault::GarbageAfterQueued))
        return;
    const Ref<IPlaylistItem> next = after->Item;
    {
        TReadScope read(*track.Control);
        const int index = track.Control->IndexOf(next.get());
        if (index < 0 || index != track.Control->IndexOf(iStarted.get()) + 1)
            return;  // something else comes first: struck when that has started
    }
    after->Queued = true;
    const auto queued = [&] {
        ++fHeartbeat;
        TReadScope read(*track.Control);
        Ref<IPlaybackControlItemMetadata> metadata
            = QueryRef<IPlaybackControlItemMetadata>(track.Control->GetMetadataOfItem(next.get()).get());
        return metadata && metadata->GetSourceControl();
    };
    fPhase = "waiting for a prebuffer";
    if (!WaitUntil(queued, kReactTimeout))
        Fail(u"playlist %1: \"%2\" was never prebuffered"_s.arg(iPlaylist).arg(next->GetTitle()), after->Fault);
    const QString path = QDir(fFolder).filePath(next->GetTitle() + u".mp3"_s);
    if (*after->Fault == TFault::FileDeletedAfterQueued) {
        QFile::remove(path);
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.write(QByteArray(file.size(), '\x5a'));
    }
}

TPacedLiveStation* TFaultDay::NewStation(const QString& iToken, const QByteArray& iName)
{
    // A station whose item never went on air (passed over by a fixed time, or its M3U line
    // skipped) would otherwise listen, with a thread of its own, until the end of the day: the
    // test's own threads then pile up in the day's memory. Its item had its turn long ago.
    for (auto& [station, born] : fStationBorn)
        if (!station->Dead() && Frames() - born > std::int64_t(kStationLifeMinutes) * 60 * kRate
            && std::none_of(std::begin(fTrack), std::end(fTrack),
                            [&](const TTrack& iTrack) { return iTrack.Live == station; }))
            station->Die();
    fStations.push_back(std::make_unique<TPacedLiveStation>(
        fStreamBytes, std::int64_t(kStreamSeconds) * 1000, [this] { return Frames() * 1000 / kRate; }, iName));
    fStationOf[iToken] = fStations.back().get();
    fStationBorn[fStations.back().get()] = Frames();
    return fStations.back().get();
}

void TFaultDay::PaceLive(int iFrames)
{
    bool live = false;
    for (const TTrack& track : fTrack)
        live = live || (track.Live && !track.Live->Dead());
    if (!live) {
        fLiveWall = {};
        return;
    }
    fPhase = "pacing a live stream";
    for (const TTrack& track : fTrack)
        if (track.Live && !track.Live->Dead())
            // Bounded: a listener whose buffers are full reads at its own pace.
            WaitUntil([&] { return track.Live->CaughtUp(); }, std::chrono::seconds(2));
    const auto now = std::chrono::steady_clock::now();
    if (fLiveWall.time_since_epoch().count() != 0 && now < fLiveWall)
        std::this_thread::sleep_until(fLiveWall);
    fLiveWall = std::max(now, fLiveWall)
        + std::chrono::microseconds(std::int64_t(iFrames) * 1000000 / kRate / kLivePace);
}

void TFaultDay::Settle()
{
    for (int p = 0; p < 2; ++p) {
        TTrack& track = fTrack[p];
        // Items of the test that left the list without starting: faulted ones should; and
        // faulted ones that did start are done once they are gone.
        while (!track.Planned.empty() && track.Planned.front().Started && track.Planned.size() > 1
               && track.Control->IndexOf(track.Planned.front().Item.get()) < 0)
            track.Planned.pop_front();
        // Faulted items waiting in the list, the test's own and those an action brought in (the
        // lines of an M3U): one a hard fixed time is about to pass over carries the overflow
        // mark, and the automation skips it with a debug note only, as it should: it never has
        // its turn, so its fault never strikes.
        TReadScope read(*track.Control);
        for (int k = 0; k < track.Control->GetCount(); ++k) {
            Ref<IPlaylistItem> listed = track.Control->GetItem(k);
            const QString token = TokenOf(listed->GetTitle());
            if (token.isEmpty())
                continue;
            Ref<IPlaylistItemMetadata> metadata = track.Control->GetMetadataOfItem(listed.get());
            if (metadata->GetState() == pisNormal)
                fOverflowAtLastLook[token] = metadata->GetStatusFlags().Contains(pisfOverflow);
        }
    }
}

void TFaultDay::Run()
{
    const auto wallStart = std::chrono::steady_clock::now();
    const std::int64_t endFrame = std::int64_t(fPlan.Minutes) * 60 * kRate;
    fWatchdog = std::thread([this] {
        std::int64_t last = -1;
        std::int64_t lastBeat = -1;
        auto since = std::chrono::steady_clock::now();
        while (!fStop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::int64_t now = Frames();
            // The clock stands still while the test waits for the control, whose looks move
            // the heartbeat; a look that never returns stops both.
            if (now != last || fHeartbeat != lastBeat) {
                last = now;
                lastBeat = fHeartbeat;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(kWatchdogSeconds)) {
                std::fprintf(stderr,
                             "FAILED: deadlock: the station clock stood still at %s, and the test's looks at "
                             "the controls did not return, for %d s of wall time while %s\n",
                             StationTime(now).toUtf8().constData(), kWatchdogSeconds, fPhase.load());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    });
    for (int p = 0; p < 2; ++p) {
        fTrack[p].Control->SetAutomation(true);
        TopUp(p);
    }
    for (int p = 0; p < 2; ++p) {
        fTrack[p].Control->AutomationPlay();
        Observe(p, true);
    }
    std::vector<TFault> kinds = fPlan.Kinds;
    std::int64_t nextInjection = std::int64_t(fPlan.FirstInjectionMinute) * 60 * kRate;
    int injectTo = 0;
    long rssAtHour2 = 0;
    std::int64_t worstSilence[2] = {0, 0};
    std::int64_t worstSilenceAt[2] = {0, 0};
    std::vector<float> out;
    while (Frames() < endFrame) {
        const std::int64_t now = Frames();
        std::int64_t end = std::min(now + kBlockFrames, endFrame);
        for (const TTrack& track : fTrack)
            if (track.Cut > now && !track.Stuck)
                end = std::min(end, track.Cut);
        for (const TTrack& track : fTrack)
            for (const TPlanned& planned : track.Planned)
                if (planned.FixedFrame > now && !planned.Started)
                    end = std::min(end, planned.FixedFrame);
        const int frames = int(end - now);
        PaceLive(frames);
        fPhase = "pulling";
        for (int p = 0; p < 2; ++p) {
            out = fTrack[p].Card->Render(frames);
            TTrack& track = fTrack[p];
            for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
                if (std::fabs(out[i]) < 1e-4f && std::fabs(out[i + 1]) < 1e-4f) {
                    if (++track.SilentRun > worstSilence[p]) {
                        worstSilence[p] = track.SilentRun;
                        worstSilenceAt[p] = now + std::int64_t(i / 2) - track.SilentRun + 1;
                    }
                } else {
                    if (track.SilentRun > kBlockFrames) {
                        QStringList waiting;
                        {
                            TReadScope read(*track.Control);
                            for (int k = 0; k < track.Control->GetCount(); ++k) {
                                Ref<IPlaylistItem> listed = track.Control->GetItem(k);
                                const TPlaylistItemState state = track.Control->GetMetadataOfItem(listed.get())->GetState();
                                static const QRegularExpression tokenOf(u"fault-\\d{4}"_s);
                                const auto fault = fFaults.find(tokenOf.match(listed->GetTitle()).captured());
                                if (state != pisPlayed)
                                    waiting << listed->GetTitle()
                                                   + (state == pisNormal    ? u" waiting"_s
                                                      : state == pisPlaying ? u" playing"_s
                                                                            : u" skipped"_s)
                                                   + (fault == fFaults.end()
                                                          ? QString()
                                                          : u"/"_s + QString::fromUtf8(RowOf(fault->second).Name));
                            }
                        }
                        Fail(u"playlist %1: %2 ms of silence from %3 (the last starts: %4; the list: %5)"_s.arg(p)
                                 .arg(track.SilentRun * 1000 / kRate)
                                 .arg(StationTime(now + std::int64_t(i / 2) - track.SilentRun))
                                 .arg(QStringList(track.StartLog.begin(), track.StartLog.end()).join(u", "_s),
                                      waiting.join(u", "_s)));
                    }
                    track.SilentRun = 0;
                }
            }
        }
        fBed.control().Clock.Advance(frames);
        fBed.control().Bed.Dispatch();
        for (TTrack& track : fTrack)
            if (track.LiveDiesAt >= 0 && Frames() >= track.LiveDiesAt) {
                fPhase = "a live station dies";
                track.Live->Die();
                track.LiveDiesAt = -1;
            }
        fPhase = "running the event list";
        while (fEvents->ExecuteDue()) { }
        fPhase = "observing the controls";
        for (int p = 0; p < 2; ++p) {
            const TTrack& track = fTrack[p];
            bool atCut = track.Cut == Frames();
            for (const TPlanned& planned : track.Planned)
                atCut = atCut || (planned.FixedFrame == Frames() && !planned.Started);
            // Once per silence: a silence nothing fills is judged by its length.
            const bool atSilence = track.SilentRun > 0 && !track.SilenceSeen;
            fTrack[p].SilenceSeen = track.SilentRun > 0;
            Observe(p, atCut, atSilence);
        }
        fPhase = "loading";
        for (int p = 0; p < 2; ++p)
            TopUp(p);
        Settle();
        ReadLog();
        if (Frames() >= nextInjection && !kinds.empty()
            && Frames() < endFrame - std::int64_t(fPlan.QuietEndMinutes) * 60 * kRate) {
            const std::int64_t minuteOfHalfHour = Frames() / kRate / 60 % 30;
            TFault kind = kinds[std::uniform_int_distribution<std::size_t>(0, kinds.size() - 1)(fRng)];
            // Both running empty is kept clear of the fixed times, which would refill them.
            if (!(kind == TFault::BothPlaylistsRunEmpty && minuteOfHalfHour >= 16)) {
                Inject(kind, injectTo);
                injectTo = 1 - injectTo;
            }
            nextInjection += std::int64_t(fPlan.InjectEveryMinutes) * 60 * kRate;
        }
        if (rssAtHour2 == 0 && Frames() >= std::int64_t(2) * 3600 * kRate)
            rssAtHour2 = ResidentKiB();
        if (Frames() % (std::int64_t(3600) * kRate) < frames)
            std::cout << "station " << StationTime(Frames()).toStdString() << " after "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count()
                      << " s: resident " << ResidentKiB() << " KiB, heap in use " << HeapInUseKiB() << " KiB, free "
                      << HeapFreeKiB() << " KiB, " << ThreadCount() << " threads"
                      << std::endl;
    }
    fPhase = "finishing";
    for (int p = 0; p < 2; ++p)
        if (fTrack[p].SilentRun > kBlockFrames)
            Fail(u"playlist %1: silent for the last %2 ms"_s.arg(p).arg(fTrack[p].SilentRun * 1000 / kRate));
    const long rssAtEnd = ResidentKiB();
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Faulted items still waiting for their turn when the day ended are not judged.
    for (const TTrack& track : fTrack)
        for (const TPlanned& planned : track.Planned)
            if (!planned.Started && !planned.Token.isEmpty())
                fFaults.erase(planned.Token);
    // The log entries of the last faults may still be on their way.
    WaitUntil(
        [&] {
            ReadLog();
            for (const auto& [token, kind] : fFaults)
                if (fLogged[token] == 0)
                    return false;
            return true;
        },
        std::chrono::seconds(5));
    // Unlogged and rightly so: a deleted file its open source played in full, an item a hard
    // fixed time passed over (the test's, or one an action brought in: skipped while it carried
    // the overflow mark), a dying stream a hard fixed time cut before its server died.
    const auto unstruck = [&](const QString& iToken, TFault iKind) {
        return (RowOf(iKind).QuietWhenPlayed && fPlayedTokens.count(iToken)) || fPassedTokens.count(iToken)
               || (fOverflowAtLastLook[iToken] && !fStartedTokens.count(iToken)) || fUnstruckTokens.count(iToken);
    };
    for (const auto& [token, kind] : fFaults)
        if (fLogged[token] != 1 && !(fLogged[token] == 0 && unstruck(token, kind)))
            Fail(u"%1 (%2) was logged %3 times%4"_s.arg(token, QString::fromUtf8(RowOf(kind).Name))
                     .arg(fLogged[token])
                     .arg(fLoggedTexts[token].isEmpty() ? QString() : u": "_s + fLoggedTexts[token].join(u" | "_s)),
                 kind);

    std::cout << "Fault day: " << fPlan.Minutes / 60.0 << " h of station time took " << wallSeconds
              << " s of wall time; " << fStarts << " items started (" << fExactStarts << " checked to the frame)"
              << std::endl;
    for (const auto& [kind, count] : fInjected)
        std::cout << "  " << RowOf(kind).Name << ": " << count << " injected, " << fKindFailures[kind].size()
                  << " failures" << std::endl;
    for (const auto& [token, kind] : fFaults)
        if (fLogged[token] == 0) {
            const char* why = fOverflowAtLastLook[token] && !fStartedTokens.count(token) ? "passed over by a fixed time"
                              : fUnstruckTokens.count(token) ? "cut by a fixed time before its server died"
                              : fPassedTokens.count(token)   ? "passed over by a fixed time"
                              : unstruck(token, kind)        ? "played in full"
                                                             : "a failure (below)";
            std::cout << "  " << token.toStdString() << " (" << RowOf(kind).Name << ") was not logged: " << why
                      << std::endl;
        }
    for (int p = 0; p < 2; ++p)
        std::cout << "  longest silence of playlist " << p << ": " << worstSilence[p] * 1000 / kRate << " ms at "
                  << StationTime(worstSilenceAt[p]).toStdString() << std::endl;
    if (rssAtHour2 > 0)
        std::cout << "  resident memory: " << rssAtHour2 << " KiB at hour 2, " << rssAtEnd << " KiB at the end"
                  << std::endl;
    ::testing::Test::RecordProperty("WallSeconds", std::to_string(wallSeconds));

    const std::size_t shown = std::min<std::size_t>(fFailures.size(), 40);
    std::string failures;
    for (std::size_t i = 0; i < shown; ++i)
        failures += "\n  " + fFailures[i];
    EXPECT_TRUE(fFailures.empty()) << fFailures.size() << " failures, the first " << shown << ":" << failures;
    if (fPlan.CheckMemory && rssAtHour2 > 0) {
        EXPECT_LE(double(rssAtEnd), double(rssAtHour2) * 1.05)
            << "resident memory grew from " << rssAtHour2 << " KiB at hour 2 to " << rssAtEnd << " KiB";
    }
    fStop = true;
}

// Each kind alone, a fault every three minutes: a failing row names the fault to mend.
class FaultDayRow : public ::testing::TestWithParam<TFaultRow> { };

TEST_P(FaultDayRow, PlayoutGoesOnWithTheNextItemAtItsFrame)
{
    TDayPlan plan;
    plan.Kinds = {GetParam().Kind};
    plan.Minutes = EnvInt("SENDALON_FAULTDAY_ROW_MINUTES", 20);
    plan.InjectEveryMinutes = 3;
    plan.FirstInjectionMinute = 2;
    plan.QuietEndMinutes = 5;
    TFaultDay day(plan);
    day.Run();
}

const auto kRowName = [](const ::testing::TestParamInfo<TFaultRow>& iInfo) { return std::string(iInfo.param.Name); };

INSTANTIATE_TEST_SUITE_P(Faults, FaultDayRow, ::testing::ValuesIn(kRows), kRowName);

// iWithStreams: also the live stations that die (alone or from an M3U).
TDayPlan WholeDay(bool iWithStreams)
{
    TDayPlan plan;
    for (const TFaultRow& row : kRows)
        if (iWithStreams || (row.Kind != TFault::StreamServerDies && row.Kind != TFault::M3UWithStreamLines))
            plan.Kinds.push_back(row.Kind);
    plan.Minutes = EnvInt("SENDALON_FAULTDAY_HOURS", 4) * 60;
    plan.CheckMemory = plan.Minutes >= 12 * 60;
    return plan;
}

// The whole day with the kinds drawn from the seeded table, the dying live stations aside.
TEST(FaultDay, ADayOfStationTimeWithFaultsKeepsSoundOnAir)
{
    TFaultDay day(WholeDay(false));
    day.Run();
}

// The same day with the dying live stations drawn too. It once showed half a minute of silence
// before a hard fixed time: a faulted item skipped at its turn just before it, and the items
// behind it judged on times from before the skip, so passed over as not fitting.
TEST(FaultDay, ADayWithTheDyingLiveStationsToo)
{
    TFaultDay day(WholeDay(true));
    day.Run();
}

}  // namespace
