// The two services a music database connection runs beside the playout: the play log, fed by
// the instance's now-playing logger, and the playlist cache, which keeps the coming hours as
// playlist files so that the station still has its hours when the library is out of reach.
#include "dbclient/access/base_db_connection.h"

#include "app/instance/instance.h"
#include "app/instance/logger_observer.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/json/document_tree.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/system/debug_output.h"
#include "classes/texts/time_text.h"
#include "classes/threads/simple_thread.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

TInstanceData* FullInstanceOf(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// What the encoder publishes as its listeners; a station without an encoder has none.
int CurrentListeners(IInstanceData* iInstance)
{
    Ref<ILogicEngine> engine = LogicEngineOf(iInstance);
    TParameterValue value;
    if (!engine || !engine->TryGetParameterValue(u"Encoder/Listeners"_s, value) || !value.IsSet)
        return 0;
    return value.ValueType == pvtFloat ? int(value.FloatValue) : int(value.IntegerValue);
}

// The report's time: seconds without their fractions, nothing for a clock at time zero.
QString ReportTime(TDateTime iTime)
{
    return iTime == 0 ? QString() : DateTimeToQDateTime(iTime).toString(u"yyyy-MM-ddTHH:mm:ss"_s);
}

void DebugLine(IInstanceData* iInstance, const QString& iText)
{
    if (auto* log = dynamic_cast<ISystemLogEx*>(iInstance ? iInstance->GetSystemLog() : nullptr))
        log->DebugLog(dlcPlaylistCache, iText);
}

// The hour a cache file holds, from its name alone; invalid for any other name.
QDateTime CachedHourOf(const QString& iFileName)
{
    static const QRegularExpression pattern(u"^(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)\\.qvp$"_s);
    const QRegularExpressionMatch m = pattern.match(iFileName);
    if (!m.hasMatch())
        return {};
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime hour(m.captured(4).toInt(), 0);
    return day.isValid() && hour.isValid() ? QDateTime(day, hour) : QDateTime();
}

}  // namespace

void TBaseDBConnection::ObserveLogger(bool iOn)
{
    ObserveNowPlayingLogger(Instance(), GetMessageHandle(), iOn, fObservingLogger);
}

void TBaseDBConnection::HandleMessage(const TMessageRec& iMessage)
{
    TBaseDatabase::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_ITEM_START || iMessage.MessageType == MSG_ITEM_STOP)
        ReportToPlayLog(iMessage);
}

// Runs on the connection's message queue (a thread of its own for a network library, the
// shared dispatcher for a local file), never on the player's: a slow or absent server delays
// only that library's next report. A failure is the system log's, never the playout's.
void TBaseDBConnection::ReportToPlayLog(const TMessageRec& iMessage)
{
    const bool start = iMessage.MessageType == MSG_ITEM_START;
    if (GetState() != dsConnected || iMessage.Data.size() < (start ? 4 : 5))
        return;
    const TDBOptions options = GetOptions();
    if (options.Contains(dboDisableInternalLogging))
        return;
    const Ref<IPlaylistItem> item = iMessage.Data[0].value<Ref<IPlaylistItem>>();
    if (!item || item->GetDatabase() != GetUniqueID())
        return;
    const bool onAir = iMessage.Data[2].toBool();
    // A play off air keeps its stop report: without a row to complete it changes nothing.
    if (start && !onAir && options.Contains(dboDisableLoggingOffAir))
        return;
    try {
        Ref<IPersistentObject> report = CreatePersistentObject();
        report->SetString(u"Item"_s, item->GetDatabaseID());
        if (start) {
            TInstanceData* instance = FullInstanceOf(Instance());
            report->SetString(u"Time"_s, ReportTime(Instance()->FakeNow()));
            report->SetString(u"Studio"_s, instance ? instance->GetName() : QString());
            report->SetString(u"Station"_s, GetDefaultStation());
            report->SetString(u"PlaybackID"_s, iMessage.Data[3].toString());
        } else {
            report->SetString(u"PlaybackID"_s, iMessage.Data[3].toString());
            report->SetNumber(u"Duration"_s, iMessage.Data[4].toDouble());
        }
        report->SetNumber(u"Listeners"_s, CurrentListeners(Instance()));
        Ref<TDBAccess> access = GetCurrentAccess();
        access->ProcessRequestForStation(u"POST"_s, start ? u"/playlistlog/start"_s : u"/playlistlog/stop"_s,
                                         access->GetDefaultStation(), nullptr, report.get());
    } catch (...) {
        Log(lcError, "Error writing log entry into database %s: %s", {GetCaption(), CurrentExceptionText()});
        WriteBugReport(Instance(), false);
    }
}

// ---- the playlist cache

QString TBaseDBConnection::GetPlaylistCacheFilename(const QString& iStation, const QDateTime& iSlot)
{
    TInstanceData* instance = FullInstanceOf(Instance());
    QString path = instance ? instance->GetRootFolder() : QString();
    for (const QString& folder : {u"PlaylistCache"_s, GetDatabaseID(), iStation})
        path = IncludeTrailingDelimiterOrEmpty(path + folder);
    return path + iSlot.toString(u"yyyy-MM-dd-HH"_s) + u".qvp"_s;
}

void TBaseDBConnection::SetPlaylistCacheCheckInterval(std::uint32_t iMilliseconds)
{
    fPlaylistCacheCheckInterval.store(std::max<std::uint32_t>(iMilliseconds, 1));
    if (fPlaylistCacheThread)
        fPlaylistCacheThread->SignalEvent();
}

void TBaseDBConnection::StartPlaylistCache()
{
    fPlaylistCacheThread
        = std::make_unique<TSimpleThread>(false, [this] { PlaylistCacheThreadProc(); }, u"PlaylistCacheThread"_s);
}

void TBaseDBConnection::StopPlaylistCache() { fPlaylistCacheThread.reset(); }

void TBaseDBConnection::PlaylistCacheThreadProc()
{
    TDateTime lastRun = 0;
    while (!TSimpleThread::CurrentTerminated()) {
        try {
            if (const std::optional<TPlaylistCacheRound> round = PlaylistCacheRoundDue(lastRun)) {
                try {
                    CachePlaylists(*round);
                } catch (...) {
                    Log(lcError, "Error caching playlists: %s", {CurrentExceptionText()});
                    WriteBugReport(Instance(), false);
                }
                // A failed run waits its interval too: a server that fails is not hammered.
                lastRun = Instance()->FakeNow();
            }
        } catch (...) {
            DebugOutput(u"PlaylistCacheThread: "_s + CurrentExceptionText());
        }
        if (!TSimpleThread::CurrentTerminated())
            TSimpleThread::WaitForCurrentEvent(fPlaylistCacheCheckInterval.load());
    }
}

std::optional<TBaseDBConnection::TPlaylistCacheRound> TBaseDBConnection::PlaylistCacheRoundDue(TDateTime iLastRun)
{
    TInstanceData* instance = FullInstanceOf(Instance());
    if (!instance || instance->GetRunMode() != TInstanceRunMode::rmPlayout)
        return std::nullopt;
    // Whoever lets go of this connection may hold its lock while waiting for this thread to end:
    // the database list shares its lock with its databases and destroys a removed one inside its
    // own update. So the lock is taken in short steps that give up once the thread must end.
    while (!TryBeginRead(50))
        if (TSimpleThread::CurrentTerminated())
            return std::nullopt;
    struct TRelease {
        TBaseDBConnection* Connection;
        ~TRelease() { Connection->EndRead(); }
    } release {this};
    if (GetState() != dsConnected || GetPlaylistCacheHours() <= 0
        || !(Instance()->FakeNow() - iLastRun > GetPlaylistCacheInterval() / 1440.0))
        return std::nullopt;
    TPlaylistCacheRound round;
    round.Caption = GetCaption();
    round.Hours = GetPlaylistCacheHours();
    round.Station = GetDefaultStation();
    const QDateTime now = DateTimeToQDateTime(Instance()->FakeNow());
    round.Start = QDateTime(now.date(), QTime(now.time().hour(), 0));
    round.Folder = QFileInfo(GetPlaylistCacheFilename(round.Station, round.Start)).path() + u'/';
    round.OpenAccess = PrepareAccess(GetDefaultAuthData(), false);
    return round;
}

// Every hour from the current one on is written whole (the saver replaces a file in one step,
// so the playout never reads half an hour); files of hours gone by are removed afterwards.
void TBaseDBConnection::CachePlaylists(const TPlaylistCacheRound& iRound)
{
    DebugLine(Instance(), FormatPercentS(TranslateText("Caching playlists for %s"), {iRound.Caption}));
    Ref<TDBAccess> access = iRound.OpenAccess();
    for (int i = 0; i < iRound.Hours && !TSimpleThread::CurrentTerminated(); ++i) {
        const QDateTime slot = iRound.Start.addSecs(qint64(i) * 3600);
        const QString file = iRound.Folder + slot.toString(u"yyyy-MM-dd-HH"_s) + u".qvp"_s;
        try {
            if (!QDir().mkpath(iRound.Folder))
                throw Exception(TranslateText("Cannot create folder %1").arg(iRound.Folder));
            Ref<IPlaylistVersionInfo> version;
            Ref<IPlaylist> playlist = access->GetPlaylist(slot, iRound.Station, 0, version);
            SavePlaylistToFile(playlist.get(), file);
        } catch (...) {
            Log(lcError, "Error creating playlist cache file %s: %s", {file, CurrentExceptionText()});
            WriteBugReport(Instance(), false);
        }
    }
    if (TSimpleThread::CurrentTerminated())
        return;
    const QDir folder(iRound.Folder);
    for (const QFileInfo& entry : folder.entryInfoList({u"*.qvp"_s}, QDir::Files)) {
        const QDateTime hour = CachedHourOf(entry.fileName());
        if (!hour.isValid() || !(iRound.Start > hour))
            continue;
        DebugLine(Instance(), FormatPercentS(TranslateText("Deleting playlist cache file %s"), {entry.filePath()}));
        QFile file(entry.filePath());
        if (!file.remove())
            Log(lcError, "Error deleting playlist cache file %s: %s", {entry.filePath(), file.errorString()});
    }
}
