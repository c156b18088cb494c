// A studio that is killed comes back with its playlists: the instance the program makes keeps a
// copy of each playlist's content while playout runs, takes it over at the next start with the
// automation off, and a clean stop leaves nothing to recover.
#include "startup_instance.h"

#include "../playout/playout_test_wav.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "playlist/item/playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/content/playlist_content.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"

#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;
using startuptest::TStartupOptions;

namespace {

// Generous: a loaded two-core machine may take its time; the copy is due about a second after
// the last change.
constexpr auto kDeadline = std::chrono::seconds(30);

bool WaitFor(const std::function<bool()>& iCondition)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray ReadBytes(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString FileNameOf(IPlaylistItem* iItem)
{
    IFilePlaylistItem* file = iItem ? iItem->AsFile() : nullptr;
    return file ? QFileInfo(file->GetFilename()).fileName() : u"(not a file)"_s;
}

// The file names of a playlist file's items; empty when the file is missing or unreadable.
QStringList FilesIn(TInstanceData* iInstance, const QString& iPath)
{
    if (!QFileInfo::exists(iPath))
        return {};
    try {
        Ref<IPlaylist> list = CreateContentPlaylist(iInstance);
        LoadPlaylistFromFile(list.get(), iPath);
        QStringList names;
        for (int i = 0; i < list->GetCount(); ++i)
            names << FileNameOf(list->GetItem(i).get());
        return names;
    } catch (...) {
        return {};  // caught mid-write by another process? never: the writer renames whole files
    }
}

QStringList FilesIn(IPlaybackControl* iControl)
{
    QStringList names;
    for (int i = 0; i < iControl->GetCount(); ++i)
        names << FileNameOf(iControl->GetItem(i).get());
    return names;
}

QStringList LogLines(TInstanceData* iInstance, SendalonTypes::TLogCategory iCategory, const QString& iPart)
{
    QStringList lines;
    if (auto* log = dynamic_cast<ISystemLogEx*>(iInstance->GetSystemLog()))
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogLevel == iCategory && entry.LogMessage.contains(iPart))
                lines << entry.LogMessage;
    return lines;
}

IPlayoutModule* PlayoutModuleOf(TInstanceData* iInstance)
{
    IModuleList* modules = iInstance->GetModules();
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        if (auto module = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
            return module.get();
    return nullptr;
}

const QByteArray kTwoPlaylists = "[General]\nPlaylistCount=2\n";

TStartupOptions WithConfig(std::map<QString, QByteArray> iFiles)
{
    TStartupOptions options;
    options.ConfigFiles = std::move(iFiles);
    return options;
}

class PlaylistRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fMedia.isValid());
        for (const QString& name : {u"one.wav"_s, u"two.wav"_s, u"three.wav"_s}) {
            const QString path = fMedia.filePath(name);
            TStartupInstance::WriteFile(path, playouttest::ConstantWav(4800, 0.1f));
            fFiles << path;
        }
    }
    QTemporaryDir fMedia;
    QStringList fFiles;
};

TEST_F(PlaylistRecovery, AKilledStudioComesBackWithItsListAndTheAutomationOff)
{
    QByteArray leftBehind;
    {
        TStartupInstance running(WithConfig({{u"Sendalon.ini"_s, kTwoPlaylists}}));
        Ref<IPlayoutEngine> engine = running.StartPlayout();
        Ref<IPlaybackControl> second = engine->GetPlaybackControl(1);
        for (const QString& file : fFiles)
            InsertFile(second.get(), second->GetCount(), file, {});
        const QString copy = running.Root() + u"config/recovery1.qvp"_s;
        const QStringList all {u"one.wav"_s, u"two.wav"_s, u"three.wav"_s};
        ASSERT_TRUE(WaitFor([&] { return FilesIn(running.instance(), copy) == all; }))
            << FilesIn(running.instance(), copy).join(u',').toStdString();
        // The copy follows later edits.
        second->Delete(1);
        const QStringList edited {u"one.wav"_s, u"three.wav"_s};
        ASSERT_TRUE(WaitFor([&] { return FilesIn(running.instance(), copy) == edited; }));
        // An empty playlist has nothing to recover: no copy of it.
        EXPECT_FALSE(QFileInfo::exists(running.Root() + u"config/recovery0.qvp"_s));
        // What a kill -9 leaves on disk at this moment: the instance then goes, but what it does
        // on its way out happens in its own folder and cannot help the next start.
        leftBehind = ReadBytes(copy);
        ASSERT_FALSE(leftBehind.isEmpty());
    }

    TStartupInstance restarted(WithConfig({{u"Sendalon.ini"_s, kTwoPlaylists}, {u"recovery1.qvp"_s, leftBehind}}));
    {
        Ref<IPlayoutEngine> engine = restarted.StartPlayout();
        Ref<IPlaybackControl> second = engine->GetPlaybackControl(1);
        EXPECT_EQ(FilesIn(second.get()), (QStringList {u"one.wav"_s, u"three.wav"_s}));
        EXPECT_FALSE(second->GetAutomation());
        EXPECT_FALSE(second->GetAutomationPlaying());
        EXPECT_TRUE(engine->IsPlaylistRecovered(1));
        EXPECT_FALSE(engine->IsPlaylistRecovered(0));
        EXPECT_EQ(engine->GetPlaybackControl(0)->GetCount(), 0);
        // Unsaved content of no file: the operator is asked before it is dropped.
        Ref<IPlaylistContentInfo> info = second->GetContentInfo();
        EXPECT_TRUE(QueryRef<IUntitledPlaylistContentProvider>(info->GetProvider().get()));
        EXPECT_TRUE(WaitFor([&] { return info->GetStatusFlags().Contains(pcsfModifiedLocally); }));
        const QStringList lines = LogLines(restarted.instance(), lcWarning, u"recovered after an unclean stop"_s);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.front().startsWith(u"Playlist 2 recovered"_s)) << lines.front().toStdString();
        // A crash right after the recovery loses nothing either: the copy is still there.
        EXPECT_TRUE(QFileInfo::exists(restarted.Root() + u"config/recovery1.qvp"_s));
    }

    // A clean stop removes the copies, and a start after it recovers nothing.
    IPlayoutModule* playout = PlayoutModuleOf(restarted.instance());
    ASSERT_NE(playout, nullptr);
    playout->FinalizePlayout();
    EXPECT_FALSE(QFileInfo::exists(restarted.Root() + u"config/recovery1.qvp"_s));
    playout->InitializePlayout();
    Ref<IPlayoutEngine> again = playout->GetEngine();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->IsPlaylistRecovered(1));
    EXPECT_EQ(again->GetPlaybackControl(1)->GetCount(), 0);
    EXPECT_EQ(LogLines(restarted.instance(), lcWarning, u"recovered after an unclean stop"_s).size(), 1);
}

TEST_F(PlaylistRecovery, AnUnreadableCopyIsLoggedAndSetAsideWithTheListEmpty)
{
    const QByteArray broken = "<?xml version=\"1.0\"?><Playlist><Item Class=\"File\"><Filename>";
    TStartupInstance restarted(WithConfig({{u"recovery0.qvp"_s, broken}}));
    Ref<IPlayoutEngine> engine = restarted.StartPlayout();
    Ref<IPlaybackControl> first = engine->GetPlaybackControl(0);
    EXPECT_EQ(first->GetCount(), 0);
    EXPECT_FALSE(first->GetAutomation());
    EXPECT_FALSE(engine->IsPlaylistRecovered(0));
    const QString copy = restarted.Root() + u"config/recovery0.qvp"_s;
    const QString aside = copy + u".bad"_s;
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(ReadBytes(aside), broken);
    const QStringList errors = LogLines(restarted.instance(), lcError, u"recovery copy"_s);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().contains(u"cannot be read"_s)) << errors.front().toStdString();
    EXPECT_TRUE(errors.front().contains(aside)) << errors.front().toStdString();
    EXPECT_TRUE(LogLines(restarted.instance(), lcWarning, u"recovered"_s).isEmpty());
}

}  // namespace
