// The variable language where the station uses it, on an instance made by the program's own
// start-up: the folder of an automatic file container and a stream's address find the day's
// material, and a now-playing line log writes album, year, duration and the next item's title.
#include "../app/startup_instance.h"
#include "../platform/audio/test_stream_server.h"

#include "app/factory/factory.h"
#include "audio/containers/auto_file_container_playlist_item.h"
#include "audio/stream/stream_items.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "classes/texts/time_text.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "playlist/logs/now_playing_logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;
using namespace sendalon::audio::testing;

namespace {

// Polls every 20 ms and returns false on timeout. The condition is tested before the deadline, so
// it is checked at least once, even with a timeout of zero.
bool WaitFor(const std::function<bool()>& iCondition, int iTimeoutMs = 30000)
{
    // The steady clock keeps the timeout right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A short MP3 made by ffmpeg with the given tags; empty when it could not be made.
QString MakeMp3(const QString& iPath, double iSeconds, const QStringList& iTags)
{
    // ffmpeg does not create missing folders, and the daily folders do not exist before their
    // first file.
    QDir().mkpath(QFileInfo(iPath).absolutePath());
    // The sound comes from ffmpeg's own sine generator, so no input file is needed; -y overwrites
    // an existing file without asking, which would otherwise block the process.
    QStringList arguments{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"sine=frequency=440:duration=%1"_s.arg(iSeconds), u"-id3v2_version"_s, u"3"_s};
    // Each tag is a "key=value" text and needs its own -metadata. They follow the input, so they
    // apply to the output file.
    for (const QString& tag : iTags)
        arguments << u"-metadata"_s << tag;
    arguments << u"-c:a"_s << u"libmp3lame"_s << u"-b:a"_s << u"64k"_s << iPath;
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, arguments);
    // waitForFinished also returns false when ffmpeg could not be started, so a missing program
    // gives the empty result too.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return iPath;
}

// The same form as the variables %Y-%M-%D give in the tests below, so expected names can be built
// without the code under test.
QString Day(TDateTime iTime) { return DateTimeToQDateTime(iTime).date().toString(u"yyyy-MM-dd"_s); }

// Despite the name these are file names without their folder, not title tags. A null playlist
// gives an empty list; the items of any other have to be file items.
QStringList Titles(IPlaylist* iPlaylist)
{
    QStringList names;
    for (int i = 0; iPlaylist && i < iPlaylist->GetCount(); ++i)
        names << QFileInfo(iPlaylist->GetItem(i)->AsFile()->GetFilename()).fileName();
    return names;
}

// Creates the item by its class ID, as a generic playlist item; the tests query it for the
// interface of its kind and check that result.
Ref<IPlaylistItem> NewItem(TInstanceData* iInstance, const QString& iClassID)
{
    return QueryRef<IPlaylistItem>(iInstance->GetFactory()->CreateObjectByClassID(IID_IPlaylistItem, iClassID).get());
}

}  // namespace

TEST(VariablesEverywhere, ADailyFolderContainerPlaysTheFilesOfTheDayItIsExpandedFor)
{
    TStartupInstance run;
    TInstanceData* instance = run.instance();
    // Folder and file names follow the instance's clock and not the system's, so they agree with
    // the date the container expands to. A TDateTime counts in days, so subtracting 1.0 gives the
    // same time yesterday.
    const TDateTime now = instance->FakeNow();
    const TDateTime yesterday = now - 1.0;
    const QString news = run.Root() + u"news/"_s;
    ASSERT_FALSE(MakeMp3(news + Day(now) + u"/bulletin.mp3"_s, 0.5, {}).isEmpty()) << "ffmpeg failed";
    // Yesterday's files are there to be found by mistake: a container that ignores the date or
    // expands it wrongly returns them or nothing, and the comparison of names fails.
    ASSERT_FALSE(MakeMp3(news + Day(yesterday) + u"/old.mp3"_s, 0.5, {}).isEmpty());
    ASSERT_FALSE(MakeMp3(news + u"flat/day_"_s + Day(now) + u".mp3"_s, 0.5, {}).isEmpty());
    ASSERT_FALSE(MakeMp3(news + u"flat/day_"_s + Day(yesterday) + u".mp3"_s, 0.5, {}).isEmpty());

    struct TCase {
        const char* What;
        QString Folder;
        QString Pattern;
        bool ExpandAtYesterday;  // the item's own expansion fixes the texts at that time
        QStringList Expected;
    };
    // In the dated pattern, %Y-%M-%D becomes today's date and the star stands for the extension,
    // so of the two files in "flat" only today's matches. The last case uses the same folder text
    // as the first; only the time of expansion makes it find old.mp3.
    const TCase cases[] = {
        {"folder of the current day", news + u"%Y-%M-%D"_s, u""_s, false, {u"bulletin.mp3"_s}},
        {"dated pattern", news + u"flat"_s, u"day_%Y-%M-%D.*"_s, false, {u"day_"_s + Day(now) + u".mp3"_s}},
        {"fixed at yesterday by the item's expansion", news + u"%Y-%M-%D"_s, u""_s, true, {u"old.mp3"_s}},
    };
    for (const TCase& c : cases) {
        Ref<IPlaylistItem> item = NewItem(instance, u"AutoFileContainer"_s);
        auto container = QueryRef<IAutoFileContainerPlaylistItem>(item.get());
        ASSERT_TRUE(container) << c.What;
        container->SetFolder(c.Folder);
        container->SetPattern(c.Pattern);
        if (c.ExpandAtYesterday) {
            TPlaylistItemOptions options = item->GetOptions();
            // The option is set before ExpandVariables is called, and added to the existing
            // options so that the others are kept.
            options.Include(SendalonTypes::pioExpandVariables);
            item->SetOptions(options);
            bool changed = false;
            item->ExpandVariables(yesterday, changed);
            EXPECT_TRUE(changed) << c.What;
            // The expansion has replaced the variables in the folder itself. GetPlaylist then
            // finds nothing left to expand, so it lists yesterday's folder although the clock says
            // today.
            EXPECT_EQ(container->GetFolder(), news + Day(yesterday)) << c.What;
        }
        Ref<IPlaylist> content = container->GetPlaylist();
        EXPECT_EQ(Titles(content.get()), c.Expected) << c.What;
    }
}

TEST(VariablesEverywhere, AStreamAddressWithTheDateOpensTheDaysStreamAndKeepsItsTemplate)
{
    TStartupInstance run;
    TInstanceData* instance = run.instance();
    const QString mp3 = MakeMp3(run.Path(u"tone.mp3"_s), 3, {});
    ASSERT_FALSE(mp3.isEmpty()) << "ffmpeg failed";
    QFile file(mp3);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    IcyStream stream;
    stream.audio = file.readAll();
    stream.stallAtEnd = true;
    TestHttpServer server;
    const QString day = Day(instance->FakeNow());
    // Only the dated path is served, so an address sent with its variables unexpanded would not
    // reach the stream.
    server.serveStream(u"/show-%1.mp3"_s.arg(day).toUtf8(), stream);

    const QString url = server.url("/show-") + u"%Y-%M-%D.mp3"_s;
    for (const QString& classID : {u"Stream"_s, u"InfiniteStream"_s}) {
        Ref<IPlaylistItem> item = NewItem(instance, classID);
        auto streamItem = QueryRef<IStreamPlaylistItem>(item.get());
        ASSERT_TRUE(streamItem);
        streamItem->SetURL(url);
        item->SetDuration(5);
        TPlaylistItemOptions options = item->GetOptions();
        options.Include(SendalonTypes::pioExpandVariables);
        item->SetOptions(options);
        Ref<IAudioSource> source;
        // The address is expanded while the source is built, without a call to ExpandVariables;
        // the item's own URL is compared with the template afterwards.
        EXPECT_NO_THROW(source = item->BuildSource(SendalonTypes::apOnAir)) << classID.toStdString();
        EXPECT_TRUE(source) << classID.toStdString();
        EXPECT_EQ(streamItem->GetURL(), url) << "the stored address keeps its variables";
        // Lets go of the source while the server is still running and before the next class is
        // tried.
        source = nullptr;
    }
    // Both classes ask for the same path, so a single matching request among those recorded is
    // enough.
    bool asked = false;
    for (const RecordedRequest& request : server.requests())
        asked = asked || request.path == u"/show-%1.mp3"_s.arg(day).toUtf8();
    EXPECT_TRUE(asked);
}

TEST(VariablesEverywhere, ANowPlayingLineLogWritesTagsDurationAndTheFollowingItems)
{
    // Declared before the instance, so it is destroyed after it: the folder is still there while
    // the loggers can write to it.
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString first = MakeMp3(out.filePath(u"a.mp3"_s), 2,
                                  {u"artist=Ann Arbor"_s, u"title=First Light"_s, u"album=Blue Hours"_s, u"date=1998"_s});
    const QString second = MakeMp3(out.filePath(u"b.mp3"_s), 2, {u"artist=Ben"_s, u"title=Second Wind"_s});
    const QString third = MakeMp3(out.filePath(u"c.mp3"_s), 2, {u"artist=Cy"_s, u"title=Third Rail"_s});
    ASSERT_FALSE(first.isEmpty() || second.isEmpty() || third.isEmpty()) << "ffmpeg failed";

    // Two line logs of one event: the plain item variables and the look ahead.
    struct TCase {
        const char* Format;
        QString Expected;
    };
    // In the first format %u{Album} and %i{TALB} reach the same tag by different ways, and the 2
    // second file gives 00:00:02. In the second, ^ writes capitals and each + looks one item
    // further: %+b is the second file, %++b the third. %+++b would be a fourth, which does not
    // exist, so it leaves nothing between "; " and the full stop.
    const TCase cases[] = {
        {"%a - %b | %u{Album} | %u{Year} | %i{TALB} | %L", u"Ann Arbor - First Light | Blue Hours | 1998 | Blue Hours | 00:00:02"_s},
        {"%^b, then %+b (%+a), then %++b; %+++b.", u"FIRST LIGHT, then Second Wind (Ben), then Third Rail; ."_s},
    };
    QByteArray logging;
    // One section and one folder, np0 or np1, for each case. The file name and the format go in
    // through a single arg call, which replaces both at once and does not search the inserted
    // texts, full of percent signs, for place markers.
    for (int i = 0; i < int(std::size(cases)); ++i)
        logging += u"[LogInterface%1]\nType=File\nEnabled=on\nOptions=-\nUTF8Encoding=on\nFilename=%2\nFormat=%3\n"_s
                       .arg(i)
                       .arg(out.filePath(u"np%1/%Y-%M-%D.txt"_s.arg(i)), QString::fromUtf8(cases[i].Format))
                       .toUtf8();
    startuptest::TStartupOptions options;
    // The log configuration has to be in the options before the instance is made, since the
    // start-up reads it.
    options.ConfigFiles = {{u"logging.ini"_s, logging}};
    TStartupInstance run(options);
    TInstanceData* instance = run.instance();
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    IFactory* factory = instance->GetFactory();
    std::vector<Ref<IPlaylistItem>> items;
    // The order of adding is the order of play, and so decides what %+b and %++b stand for.
    for (const QString& name : {first, second, third}) {
        items.push_back(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(name, factory->GetDefaultImportTasks()).get()));
        ASSERT_TRUE(items.back());
        control->Add(items.back().get());
    }
    // What comes next on air is known once the control has laid out its playlist.
    ASSERT_TRUE(WaitFor([&] { return control->GetNextItems()->GetCount() >= 3; }));

    Ref<ILogger> logger = QueryRef<ILogger>(instance->GetLogger());
    ASSERT_TRUE(logger);
    // Only the first item is logged; the other two appear in the text through the look ahead
    // alone. The ticket is held until both files have been read.
    Ref<ILoggingTicket> ticket = logger->StartLogEx(items[0].get(), 0, true, false);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        QFile file(out.filePath(u"np%1/%2.txt"_s.arg(i).arg(Day(instance->FakeNow()))));
        // The line may be written after StartLogEx has returned. Waiting for a size above zero
        // avoids reading a file that has been created but is still empty.
        ASSERT_TRUE(WaitFor([&] { return file.exists() && file.size() > 0; })) << cases[i].Format;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compares the whole file, so it must hold exactly one line ending in CR LF; a second
        // entry would fail the test.
        EXPECT_EQ(QString::fromUtf8(file.readAll()).toStdString(), (cases[i].Expected + u"\r\n"_s).toStdString()) << cases[i].Format;
    }
    ticket = nullptr;
}
