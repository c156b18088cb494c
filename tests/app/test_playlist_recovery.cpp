// A studio that is killed comes back with its playlists: the instance the program makes keeps a
// copy of each playlist's content while playout runs, takes it over at the next start with the
// automation off, and a clean stop leaves nothing to recover.
#include "startup_instance.h"

#include "../playout/playout_test_wav.h"
#include "app/syslog/system_log.h"
#include "classes/files/file_tools.h"
#include "classes/model/update_object.h"
#include "classes/json/document_tree.h"
#include "playlist/item/playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/content/playlist_content.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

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

// Each item as "ID file state": what a recovered list must give back as it was.
QStringList ItemsIn(IPlaylist* iList)
{
    static const char* const kStates[] = {"Normal", "Played", "Skipped", "Playing"};
    QStringList items;
    for (int i = 0; i < iList->GetCount(); ++i) {
        Ref<IPlaylistItemMetadata> metadata = iList->GetMetadata(i);
        items << u"%1 %2 %3"_s.arg(metadata->GetUniqueID(), FileNameOf(iList->GetItem(i).get()),
                                    QString::fromLatin1(kStates[int(metadata->GetState())]));
    }
    return items;
}

QStringList ItemsIn(TInstanceData* iInstance, const QString& iPath)
{
    if (!QFileInfo::exists(iPath))
        return {};
    try {
        Ref<IPlaylist> list = CreateContentPlaylist(iInstance);
        LoadPlaylistFromFile(list.get(), iPath);
        return ItemsIn(list.get());
    } catch (...) {
        return {};
    }
}

// The file's inode; 0 when there is none.
ino_t InodeOf(const QString& iPath)
{
    struct stat status {};
    return ::stat(QFile::encodeName(iPath).constData(), &status) == 0 ? status.st_ino : 0;
}

QJsonObject JsonIn(const QString& iPath) { return QJsonDocument::fromJson(ReadBytes(iPath)).object(); }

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

// Another thread that holds a playback control's lock, as its automation does inside an open on
// a share that stopped answering, until it is let go.
class TControlHolder {
public:
    explicit TControlHolder(IPlaybackControl* iControl)
    {
        auto* lockable = dynamic_cast<TUpdateObject*>(iControl);
        if (!lockable)
            throw std::runtime_error("the control has no lock");
        std::promise<void> taken;
        std::future<void> held = taken.get_future();
        fThread = std::thread([this, lockable, taken = std::move(taken)]() mutable {
            lockable->BeginUpdate();
            taken.set_value();
            std::unique_lock lock(fMutex);
            fChanged.wait(lock, [this] { return fDone; });
            lock.unlock();
            lockable->EndUpdate();
        });
        held.wait();
    }
    ~TControlHolder() { Release(); }
    void Release()
    {
        if (!fThread.joinable())
            return;
        {
            std::lock_guard lock(fMutex);
            fDone = true;
        }
        fChanged.notify_all();
        fThread.join();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fDone = false;
    std::thread fThread;
};

// A playlist held by another thread holds up neither the other playlists' copies nor a write of
// every copy at once (what a studio ending without its orderly stop asks for, to keep the
// changes of the last second): the held one keeps the copy it had and is written once it is
// free again.
TEST_F(PlaylistRecovery, AHeldPlaylistHoldsUpNeitherTheOtherCopiesNorAWriteAtOnce)
{
    TStartupInstance running(WithConfig({{u"Sendalon.ini"_s, kTwoPlaylists}}));
    Ref<IPlayoutEngine> engine = running.StartPlayout();
    Ref<IPlaybackControl> first = engine->GetPlaybackControl(0);
    Ref<IPlaybackControl> second = engine->GetPlaybackControl(1);
    InsertFile(first.get(), 0, fFiles[0], {});
    for (const QString& file : fFiles)
        InsertFile(second.get(), second->GetCount(), file, {});
    const QString firstCopy = running.Root() + u"config/recovery0.qvp"_s;
    const QString secondCopy = running.Root() + u"config/recovery1.qvp"_s;
    ASSERT_TRUE(WaitFor([&] {
        return FilesIn(running.instance(), firstCopy) == QStringList {u"one.wav"_s}
            && FilesIn(running.instance(), secondCopy).size() == 3;
    }));

    {
        TControlHolder held(first.get());
        // The writer goes on with the other playlist while the first stays held.
        second->Delete(0);
        EXPECT_TRUE(WaitFor([&] {
            return FilesIn(running.instance(), secondCopy) == QStringList {u"two.wav"_s, u"three.wav"_s};
        })) << "the copy waited for the held playlist";
        // A change and at once a write of every copy: the change is in its copy when the write
        // returns, and the held playlist makes the write say that not every copy is up to date.
        second->Delete(0);
        EXPECT_FALSE(engine->WritePlaylistRecoveryNow(60000));
        EXPECT_EQ(FilesIn(running.instance(), secondCopy), QStringList {u"three.wav"_s});
        EXPECT_EQ(FilesIn(running.instance(), firstCopy), QStringList {u"one.wav"_s});
    }
    // Free again, the first playlist's change of a moment ago is written at once as well.
    InsertFile(first.get(), 1, fFiles[1], {});
    EXPECT_TRUE(engine->WritePlaylistRecoveryNow(60000));
    EXPECT_EQ(FilesIn(running.instance(), firstCopy), (QStringList {u"one.wav"_s, u"two.wav"_s}));
}

// A list loaded from a file comes back as that file's list: the same items with their IDs and
// marks (played, skipped), its file name and whether it held unsaved changes. Nothing changes it, so nothing
// writes it again; saving it writes its file and only the copy's note of the change.
TEST_F(PlaylistRecovery, AListOfAFileComesBackWithItsMarksAndIsNotWrittenAgain)
{
    const QByteArray threePlaylists = "[General]\nPlaylistCount=3\n";
    const QString show = fMedia.filePath(u"show.qvp"_s);
    const QString spare = fMedia.filePath(u"spare.qvp"_s);
    const QStringList copies {u"recovery0.qvp"_s, u"recovery0.json"_s, u"recovery1.qvp"_s, u"recovery1.json"_s};
    std::map<QString, QByteArray> leftBehind {{u"Sendalon.ini"_s, threePlaylists}};
    QStringList played, untouched;
    {
        TStartupInstance running(WithConfig({{u"Sendalon.ini"_s, threePlaylists}}));
        Ref<IPlayoutEngine> engine = running.StartPlayout();
        // Both files hold a played and a skipped item, and the durations, so that what the
        // control learns of its files changes nothing; the first list gets an item more that is
        // not saved in its file.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Playlist>\n";
        const char* const states[] = {"Played", "Skipped", "Normal"};
        for (int i = 0; i < fFiles.size(); ++i)
            xml += "<PlaylistItem Class=\"File\" State=\"" + QByteArray(states[i]) + "\"><Filename>"
                + fFiles[i].toHtmlEscaped().toUtf8() + "</Filename><Duration>0.100</Duration></PlaylistItem>\n";
        xml += "</Playlist>\n";
        TStartupInstance::WriteFile(show, xml);
        TStartupInstance::WriteFile(spare, xml);
        Ref<IPlaybackControl> first = engine->GetPlaybackControl(0);
        Ref<IPlaybackControl> second = engine->GetPlaybackControl(1);
        first->ContentLoadFile(show, FindPlaylistImporterForFile(running.instance(), show).get());
        second->ContentLoadFile(spare, FindPlaylistImporterForFile(running.instance(), spare).get());
        InsertFile(first.get(), first->GetCount(), fFiles[0], {});
        played = ItemsIn(first.get());
        untouched = ItemsIn(second.get());
        ASSERT_EQ(played.size(), 4);
        ASSERT_TRUE(played[0].endsWith(u"one.wav Played"_s) && played[1].endsWith(u"two.wav Skipped"_s)
                    && played[2].endsWith(u"three.wav Normal"_s))
            << played.join(u',').toStdString();
        const QString config = running.Root() + u"config/"_s;
        ASSERT_TRUE(WaitFor([&] {
            return ItemsIn(running.instance(), config + u"recovery0.qvp"_s) == played
                && ItemsIn(running.instance(), config + u"recovery1.qvp"_s) == untouched
                && JsonIn(config + u"recovery0.json"_s).value(u"Modified"_s).toBool()
                && JsonIn(config + u"recovery1.json"_s).value(u"Filename"_s).toString() == spare;
        })) << ItemsIn(running.instance(), config + u"recovery0.qvp"_s).join(u',').toStdString()
            << ReadBytes(config + u"recovery0.json"_s).toStdString();
        for (const QString& name : copies)
            leftBehind[name] = ReadBytes(config + name);

    }

    TStartupInstance restarted(WithConfig(leftBehind));
    // A copy written again gets a new file (written beside it, then renamed over it), even
    // when its bytes come out the same: the files' identities tell whether anything wrote them.
    const QString config = restarted.Root() + u"config/"_s;
    std::map<QString, ino_t> identities;
    for (const QString& name : copies) {
        identities[name] = InodeOf(config + name);
        ASSERT_NE(identities[name], ino_t(0)) << name.toStdString();
    }
    Ref<IPlayoutEngine> engine = restarted.StartPlayout();
    const struct {
        int Index;
        QString File;
        QStringList Items;
        bool Modified;
    } lists[] = {{0, show, played, true}, {1, spare, untouched, false}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.Index);
        Ref<IPlaybackControl> control = engine->GetPlaybackControl(list.Index);
        EXPECT_TRUE(engine->IsPlaylistRecovered(list.Index));
        EXPECT_EQ(ItemsIn(control.get()), list.Items);
        EXPECT_EQ(control->GetCurrentPlaylistFilename(), list.File);
        EXPECT_EQ(control->GetContentInfo()->GetStatusFlags().Contains(pcsfModifiedLocally), list.Modified);
        EXPECT_FALSE(control->GetAutomation());
        const QStringList lines = LogLines(restarted.instance(), lcWarning,
                                           u"Playlist %1 recovered"_s.arg(list.Index + 1));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.front().contains(u"(the list of \"%1\")"_s.arg(list.File))) << lines.front().toStdString();
    }

    // A change of the third playlist makes the writer look at every list: the recovered ones,
    // unchanged, stay as they are on disk.
    Ref<IPlaybackControl> third = engine->GetPlaybackControl(2);
    InsertFile(third.get(), 0, fFiles[0], {});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(config + u"recovery2.qvp"_s); }));
    for (const QString& name : copies) {
        EXPECT_EQ(ReadBytes(config + name), leftBehind[name]) << name.toStdString();
        EXPECT_EQ(InodeOf(config + name), identities[name]) << name.toStdString() << " was written again";
    }

    // Saved, the list is its file's again: the file holds the marks, the copy is not rewritten,
    // and its note says there is nothing unsaved.
    Ref<IPlaybackControl> first = engine->GetPlaybackControl(0);
    first->ContentSave();
    EXPECT_EQ(ItemsIn(restarted.instance(), show), played);
    EXPECT_TRUE(WaitFor([&] { return !JsonIn(config + u"recovery0.json"_s).value(u"Modified"_s).toBool(true); }))
        << ReadBytes(config + u"recovery0.json"_s).toStdString();
    EXPECT_EQ(ReadBytes(config + u"recovery0.qvp"_s), leftBehind[u"recovery0.qvp"_s]);
    EXPECT_EQ(InodeOf(config + u"recovery0.qvp"_s), identities[u"recovery0.qvp"_s]) << "the copy was written again";

    // Edited once more the list has unsaved changes again, which its note says; a further edit
    // writes the copy only, the note holding nothing new.
    InsertFile(first.get(), 0, fFiles[0], {});
    ASSERT_TRUE(WaitFor([&] { return JsonIn(config + u"recovery0.json"_s).value(u"Modified"_s).toBool(false); }));
    ASSERT_TRUE(WaitFor([&] { return InodeOf(config + u"recovery0.qvp"_s) != identities[u"recovery0.qvp"_s]; }));
    const ino_t note = InodeOf(config + u"recovery0.json"_s);
    const ino_t copy = InodeOf(config + u"recovery0.qvp"_s);
    InsertFile(first.get(), 0, fFiles[0], {});
    ASSERT_TRUE(WaitFor([&] { return InodeOf(config + u"recovery0.qvp"_s) != copy; }));
    EXPECT_EQ(InodeOf(config + u"recovery0.json"_s), note) << "the note was written again";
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
