// The studio's GUI thread never waits for playout, files or the peak cache. The studio runs as
// start-up makes it (the program's units, services and modules, its playout run mode and main
// form); its automation is held inside a file open (an item whose audio comes from a gate in
// memory, opened while the automation stands, under the playback control's lock) and the peak
// cache is held by another user in mid-write. Meanwhile a 1,000-item grid gets a browser insert,
// items of it are edited and selected, rows are deleted, linked and moved through the grid's
// editor, rows are opened (context menu, drag, Extra PFL by menu and by icon, properties, the mix
// editor), a list asks for the selection, a playlist file is inserted, an item's properties are
// saved, and a waveform and the mix editor get a new item: the GUI thread never waits over
// 100 ms, and a 20 ms timer of it keeps firing. Everything asked for is done once the gates open.
#include "../netsync_instance_guard.h"
#include "../app/startup_instance.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "app/filedata/file_data.h"
#include "app/startup/startup.h"
#include "classes/texts/time_text.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "gui/caches/peak_data_service.h"
#include "gui/buttons/zt_button.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/cartwall/cartwall_page_editor.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "playout/cartwall/cartwall_intf.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/grid/playback_grid.h"
#include "gui/gridedit/grid_editor.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/mainform/main_form.h"
#include "gui/mainform/main_window.h"
#include "gui/mixeditor/mix_editor.h"
#include "gui/mixeditor/multi_waveform_editor.h"
#include "gui/playlistwin/playback_form.h"
#include "gui/skins/skin_manager.h"
#include "gui/waveform/waveform_display.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/engine/playlist_recovery.h"
#include "playout/control/playback_control.h"
#include "playout/content/playlist_content.h"
#include "sql/core/sql_interface.h"
#include "tools/itemops/item_tools.h"

#include "held_lock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QCursor>
#include <QtGui/QDrag>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Watches a thread's scheduler state from another thread: the longest stretch it slept (waiting
// on a lock, a file or a database) while every sample around it came in time. A GUI thread that
// keeps pumping events never sleeps that long; a thread merely waiting for a CPU on a loaded
// machine is runnable, not asleep, so load alone does not count as standing still. An event
// loop waiting for its next event (a command's own loop while a worker reads its file) sleeps
// in the kernel's wait for events, which is turning, not standing still: such a sleep ends the
// stretch as a run does.
class TSleepWatch {
public:
    explicit TSleepWatch(pid_t iThread)
    {
        const QByteArray task = QByteArray("/proc/self/task/") + QByteArray::number(iThread);
        fStat = ::open((task + "/stat").constData(), O_RDONLY | O_CLOEXEC);
        fSyscall = ::open((task + "/syscall").constData(), O_RDONLY | O_CLOEXEC);
        fThread = std::thread([this] { Watch(); });
    }
    ~TSleepWatch() { Stop(); }
    bool Valid() const { return fStat >= 0; }
    // Milliseconds of the longest sleep seen.
    qint64 Stop()
    {
        if (fThread.joinable()) {
            fStop = true;
            fThread.join();
        }
        if (fStat >= 0) {
            ::close(fStat);
            fStat = -1;
        }
        if (fSyscall >= 0) {
            ::close(fSyscall);
            fSyscall = -1;
        }
        return fLongest;
    }

private:
    char State() const
    {
        char buffer[512];
        const ssize_t size = ::pread(fStat, buffer, sizeof(buffer) - 1, 0);
        if (size <= 0)
            return '?';
        const std::string_view text(buffer, std::size_t(size));
        const std::size_t close = text.rfind(')');
        return close == std::string_view::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    }
    // Whether the thread sleeps in an event loop's wait for its next event: poll, ppoll or epoll
    // with a timeout of at most kEventWaitMs (an event loop with the 20 ms timer running never
    // waits longer). A client waiting for a server's answer (a database's, say) waits without
    // such a bound and counts as asleep.
    static constexpr long kEventWaitMs = 100;
    bool WaitsForEvents() const
    {
#if defined(__x86_64__)
        char buffer[256];
        const ssize_t size = fSyscall >= 0 ? ::pread(fSyscall, buffer, sizeof(buffer) - 1, 0) : -1;
        if (size <= 0)
            return false;
        buffer[size] = '\0';
        // "number arg1 arg2 ... arg6 sp pc", the arguments in hex; "running" while it runs.
        char* at = buffer;
        char* end = nullptr;
        const long number = std::strtol(at, &end, 10);
        if (end == at)
            return false;
        std::array<unsigned long long, 6> args {};
        for (unsigned long long& arg : args) {
            at = end;
            arg = std::strtoull(at, &end, 16);
            if (end == at)
                return false;
        }
        const auto bounded = [](long long iMs) { return iMs >= 0 && iMs <= kEventWaitMs; };
        switch (number) {
        case 7:  // poll(fds, count, timeout in ms)
            return bounded(static_cast<int>(args[2]));
        case 232:  // epoll_wait(fd, events, count, timeout in ms)
        case 281:  // epoll_pwait
            return bounded(static_cast<int>(args[3]));
        case 271: {  // ppoll(fds, count, timeout, mask): the timeout lies in this process's memory
            const auto* timeout = reinterpret_cast<const struct timespec*>(args[2]);
            return timeout && timeout->tv_sec == 0 && bounded(timeout->tv_nsec / 1000000);
        }
        default:
            return false;
        }
#else
        return false;
#endif
    }
    void Watch()
    {
        using TClock = std::chrono::steady_clock;
        auto last = TClock::now();
        std::optional<TClock::time_point> asleepSince;
        while (!fStop && fStat >= 0) {
            const char state = State();
            const auto now = TClock::now();
            // A late sample says nothing about what happened meanwhile: the stretch starts anew.
            if (now - last > std::chrono::milliseconds(10))
                asleepSince.reset();
            if ((state == 'S' || state == 'D') && !WaitsForEvents()) {
                if (!asleepSince)
                    asleepSince = now;
                fLongest = std::max<qint64>(
                    fLongest, std::chrono::duration_cast<std::chrono::milliseconds>(now - *asleepSince).count());
            } else {
                asleepSince.reset();
            }
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int fStat = -1;
    int fSyscall = -1;
    std::atomic<bool> fStop {false};
    std::atomic<qint64> fLongest {0};
    std::thread fThread;
};

// Audio bytes in memory whose reads stop at a gate while it is closed, as a stalled share holds
// a file open.
class TGatedFileData final : public TMemoryFileData {
    SENDALON_CLASS(TGatedFileData, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;

    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override
    {
        {
            std::unique_lock lock(fGateMutex);
            if (fClosed) {
                fHeld = true;
                fGateChanged.notify_all();
                fGateChanged.wait(lock, [this] { return !fClosed; });
            }
        }
        return TMemoryFileData::Read(iOffset, iBuffer, iCount);
    }
    void Close()
    {
        std::lock_guard lock(fGateMutex);
        fClosed = true;
    }
    void Open()
    {
        std::lock_guard lock(fGateMutex);
        fClosed = false;
        fGateChanged.notify_all();
    }
    bool Held()
    {
        std::lock_guard lock(fGateMutex);
        return fHeld;
    }

protected:
    ~TGatedFileData() override = default;

private:
    std::mutex fGateMutex;
    std::condition_variable fGateChanged;
    bool fClosed = false;
    bool fHeld = false;
};

// Pumps the GUI thread's events until iDone or iLimitMs.
bool PumpUntil(const std::function<bool()>& iDone, int iLimitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone()) {
        if (timer.elapsed() > iLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Whether another thread holds the object's lock now.
bool LockTaken(IPlaybackControl* iControl)
{
    auto* object = dynamic_cast<TUpdateObject*>(iControl);
    if (!object || !object->TryBeginRead(0))
        return true;
    object->EndRead();
    return false;
}

// The program's units, services and modules on a root folder of the test's own, as start-up
// installs them before it runs the studio's window.
class TProgramUnits {
public:
    // On a temporary folder of its own, or on iFolder (which outlives the units) when given.
    explicit TProgramUnits(const QByteArray& iIni, const QString& iFolder = {})
        : fBase(iFolder.isEmpty() ? fDir.emplace().path() : iFolder)
    {
        if ((fDir && !fDir->isValid()) || !QDir(fBase).mkpath(u"root/config"_s)
            || !QDir(fBase).mkpath(u"settings"_s))
            throw std::runtime_error("no temporary folder");
        startuptest::TStartupInstance::WriteFile(Root() + u"config/Sendalon.ini"_s, iIni);
        fLocalSettings.Folders = {Path(u"settings/"_s)};
        fLocalSettings.HostName = u"teststudio"_s;
        TUnitInitOptions options;
        options.Arguments = {u"sendalon"_s};
        options.ApplicationFolder = Path(u"bin/"_s);
        options.LocalSettings = &fLocalSettings;
        options.InstallCrashHandler = false;
        const TUnitInitResult init = InitializeUnits(options);
        if (!init.FatalError.isEmpty())
            throw std::runtime_error(init.FatalError.toStdString());
        InstallProgramServices();
        RegisterProgramModules(netsynctest::LeaveOutFor(netsynctest::TNetworkSyncUse::nsuLeftOut, {}));
        if (netsynctest::NetworkSyncRegistered())
            throw std::runtime_error("the network sync module is registered");
    }
    ~TProgramUnits()
    {
        UninstallProgramServices();
        FinalizeUnits();
    }
    QString Root() const { return Path(u"root/"_s); }
    QString Path(const QString& iName) const { return QDir(fBase).filePath(iName); }

private:
    std::optional<QTemporaryDir> fDir;
    const QString fBase;
    TLocalSettingsEnvironment fLocalSettings;
};

// Runs the studio as start-up makes it on the units' root folder, and iBody once its main form
// shows; the studio then closes without its questions.
// iEndingInOrder, when given, runs once the close has found every playlist free, before the
// studio's windows and playout end.
void RunStudio(const TProgramUnits& iUnits, const std::function<void(TInstanceData*, TMainForm&)>& iBody,
               const std::function<void(TMainForm&)>& iEndingInOrder = {})
{
    SetDialogsNonInteractive(true);
    TStartupState state;
    state.RootFolder = iUnits.Root();
    bool ran = false;
    {
        TPlayoutMainWindow window(state);
        window.OnEndingInOrder = iEndingInOrder;
        window.OnFormShown = [&](TMainForm& iForm) {
            ran = true;
            RequestStudioShutdown(u"test done"_s);
            iBody(window.Instance(), iForm);
        };
        EXPECT_EQ(window.Run({}), EXIT_STARTUP_OK);
    }
    SetDialogsNonInteractive(false);
    EXPECT_TRUE(ran);
}

// A second of sound in memory behind a gate, as the program's own file item plays it.
Ref<IPlaylistItem> MemoryItem(IInstanceData* iInstance, const QString& iTitle, IFileData* iData,
                              const QString& iIconFile = {})
{
    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(iInstance);
    TUpdateScope update(*item);
    item->SetFilename(u"ram:"_s + iTitle);
    item->SetTitle(iTitle);
    item->SetDuration(1.0);
    item->SetRAMFileData(iData);
    if (!iIconFile.isEmpty())
        item->SetIconFilename(iIconFile);
    return Ref<IPlaylistItem>(item.get());
}

// A 20 ms timer of the GUI thread, and the longest it went without a tick from a mark on: the
// gap between two ticks of which the later came after the mark, or the time since the mark when
// none came after it; and, from the mark on, the longest the GUI thread slept (TSleepWatch). A
// GUI thread that waits for a lock or a file sleeps; one merely waiting for a CPU on a loaded
// machine stretches the timer's gaps without sleeping.
class TGuiTicker {
public:
    TGuiTicker()
    {
        fClock.start();
        QObject::connect(&fTimer, &QTimer::timeout, [this] { fTicks.push_back(fClock.elapsed()); });
        fTimer.start(20);
    }
    // Gaps and sleeps count from here on.
    void Mark()
    {
        fMark = fClock.elapsed();
        fSleep.emplace(pid_t(::syscall(SYS_gettid)));
    }
    // Milliseconds of the longest sleep since the mark (-1 when it could not be watched).
    qint64 StopSleepWatch()
    {
        if (!fSleep || !fSleep->Valid())
            return -1;
        return fSleep->Stop();
    }
    qint64 SinceMark() const { return fClock.elapsed() - fMark; }
    std::size_t TicksSinceMark() const
    {
        return std::size_t(std::count_if(fTicks.begin(), fTicks.end(), [this](qint64 iTick) { return iTick > fMark; }));
    }
    // Stops the timer; the longest gap since the mark in milliseconds.
    qint64 Stop()
    {
        fTimer.stop();
        qint64 longest = 0;
        qint64 last = fMark;
        bool after = false;
        for (const qint64 tick : fTicks) {
            if (tick > fMark) {
                longest = std::max(longest, tick - last);
                after = true;
            }
            last = tick;
        }
        return after ? longest : fClock.elapsed() - fMark;
    }

private:
    QElapsedTimer fClock;
    QTimer fTimer;
    std::vector<qint64> fTicks;
    qint64 fMark = 0;
    std::optional<TSleepWatch> fSleep;
};

// The GUI thread kept turning since the ticker's mark: it never slept over 100 ms, and its timer
// never went a second without a tick (the bound a loaded two-core machine keeps by itself).
void ExpectKeptTurning(TGuiTicker& ioTicker)
{
    const qint64 sleep = ioTicker.StopSleepWatch();
    const qint64 gap = ioTicker.Stop();
    EXPECT_GE(sleep, 0) << "the GUI thread's state could not be watched";
    EXPECT_LE(sleep, 100) << "the GUI thread waited " << sleep << " ms";
    EXPECT_LE(gap, 1000) << "the GUI thread stood still for " << gap << " ms";
}

// The studio the cartwall tests run: one playlist and a cartwall of four by two carts.
constexpr char kCartwallStudioIni[] = "[General]\nPlaylistCount=1\n[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

// The studio's cartwall window, shown, with its control and the control's one lock; nulls when
// the studio has none (the test fails then).
struct TShownCartwall {
    TCartwallForm* Window = nullptr;
    ICartwallControl* Control = nullptr;
    TUpdateObject* Lockable = nullptr;
    explicit operator bool() const { return Window && Control && Lockable; }
};

TShownCartwall ShowCartwall(TMainForm& iForm)
{
    TShownCartwall result;
    result.Window = iForm.Cartwall();
    if (!result.Window) {
        ADD_FAILURE() << "the studio has no cartwall window";
        return result;
    }
    if (result.Window->isHidden())
        iForm.ToggleCartwall();
    EXPECT_FALSE(result.Window->isHidden());
    result.Control = result.Window->CartwallControl();
    result.Lockable = dynamic_cast<TUpdateObject*>(result.Control);
    EXPECT_NE(result.Lockable, nullptr) << "the cartwall has no lock of its own";
    return result;
}

// A fifth of a second of sound in memory, for carts.
Ref<TMemoryFileData> CartAudio(IInstanceData* iInstance)
{
    const QByteArray wav = playouttest::ConstantWav(playouttest::kRate, 0.2f);
    Ref<TMemoryFileData> audio = Create<TMemoryFileData>(iInstance);
    audio->Append(wav.constData(), int(wav.size()));
    return audio;
}

TEST(GuiResponsive, TheGuiThreadKeepsTurningWhileAutomationOpensAFileAndThePeakCacheIsBusy)
{
    // Players that load only for the automation: switched on while it stands, it opens the next
    // item at once, under the control's lock.
    TProgramUnits units("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n"
                        "[Player0_0]\nAutoLoad=off\n[Player0_1]\nAutoLoad=off\n");
    const QByteArray wav = playouttest::ConstantWav(playouttest::kRate, 0.2f);
    // Every row of the grid names an icon file.
    const QString icon = units.Path(u"row.png"_s);
    {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(icon));
    }
    // A file for the waveform, whose peaks the studio's cache is asked for.
    const QString song = units.Path(u"song.wav"_s);
    {
        QFile file(song);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wav);
    }
    // A playlist file inserted into the grid (read on a worker while the GUI thread turns); the
    // file it names is not there, which the insert does not need.
    const QString insertList = units.Path(u"insert.m3u"_s);
    {
        QFile file(insertList);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(units.Path(u"later.wav"_s).toUtf8() + "\n");
    }

    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        TPlaybackForm* playlist = iForm.PlaylistWindow(0);
        ASSERT_NE(playlist, nullptr);
        IPlaybackControl* control = playlist->PlaybackControl();
        TPlaybackGrid* grid = playlist->Grid();
        IFactory* factory = instance->GetFactory();

        Ref<TMemoryFileData> audio = Create<TMemoryFileData>(instance);
        audio->Append(wav.constData(), int(wav.size()));
        Ref<IPlaylist> rows = factory->CreateTemporaryPlaylist();
        for (int i = 0; i < 1000; ++i)
            rows->Add(MemoryItem(instance, u"Row %1"_s.arg(i), audio.get(), icon).get());
        control->InsertList(0, rows.get(), true);
        ASSERT_TRUE(PumpUntil([&] { return grid->RowCount() == 1000; })) << grid->RowCount();

        // Another user of the peak cache in mid-write: its readers wait out their busy timeout.
        const QString peakFile = TPeakDataService::DefaultFilename(instance, units.Root());
        Ref<ISQLConnection> other = CreateSQLConnection(SQLiteConnectionString(peakFile) + u";BusyTimeout=0"_s);
        other->ExecuteDirect(u"BEGIN EXCLUSIVE"_s);

        // The automation opens the gated item under the control's lock, on a thread of its
        // own (as the update thread would); a releaser opens the gate after a while, so a
        // GUI thread that waits comes back and the test can say so.
        Ref<TGatedFileData> gate = Create<TGatedFileData>(instance);
        gate->Append(wav.constData(), int(wav.size()));
        gate->Close();
        Ref<IPlaylistItem> gated = MemoryItem(instance, u"Gated"_s, gate.get());
        {
            TUpdateScope update(*gated);
            TPlaylistItemOptions options = gated->GetOptions();
            options.Include(pioNoPrebuffering);  // only the automation's open reads it
            gated->SetOptions(options);
        }
        std::future<void> automation = std::async(std::launch::async, [&] {
            control->InsertList(0, [&] {
                Ref<IPlaylist> one = factory->CreateTemporaryPlaylist();
                one->Add(gated.get());
                return one;
            }().get(), true);
            control->SetAutomation(true);
        });
        // Whatever this test meets, the automation gets out of the open before it ends (made
        // after the automation's thread, so it goes first).
        struct TOpenAtEnd {
            TGatedFileData* Gate;
            ~TOpenAtEnd() { Gate->Open(); }
        } openAtEnd {gate.get()};
        ASSERT_TRUE(PumpUntil([&] { return gate->Held() && LockTaken(control); }, 30000))
            << "the automation never got into the open";
        constexpr auto kHold = std::chrono::seconds(4);
        std::future<void> releaser = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(kHold);
            gate->Open();
        });

        TSleepWatch sleepWatch(pid_t(::syscall(SYS_gettid)));
        ASSERT_TRUE(sleepWatch.Valid());
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> ticks;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
        timer.start();
        ticks.push_back(clock.elapsed());
        const auto pumpFor = [&](int iMs) {
            QElapsedTimer span;
            span.start();
            while (span.elapsed() < iMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        pumpFor(200);

        // A browser insert at the end of the 1,000-item grid, edits of items it shows, and
        // the whole grid selected (the control bar shows the selection's count and total).
        Ref<IPlaylist> inserted = factory->CreateTemporaryPlaylist();
        for (int i = 0; i < 3; ++i)
            inserted->Add(MemoryItem(instance, u"Inserted %1"_s.arg(i), audio.get(), icon).get());
        EXPECT_TRUE(playlist->InsertItemsAt(inserted.get(), ipBottom));
        EXPECT_TRUE(playlist->InsertsPending()) << "the insert was made at once, under the automation's lock";
        pumpFor(50);
        // Items the grid shows are edited as their dialog edits them (under their own locks).
        const std::vector<Ref<IPlaylistItem>> edited {rows->GetItem(10), rows->GetItem(500), inserted->GetItem(2)};
        for (const Ref<IPlaylistItem>& item : edited) {
            TUpdateScope update(*item);
            item->SetComment(u"edited while the automation opened a file"_s);
        }
        std::vector<int> all;
        for (int row = 0; row < grid->RowCount(); ++row)
            all.push_back(row);
        grid->SelectRows(all);
        const int selected = int(all.size());
        pumpFor(300);
        const QString selectionCaption = playlist->EndTimeCaption();
        grid->ClearSelection();

        // The grid's editor: a row deleted by its key, one linked by its command, one dragged
        // below the next; each waits for the automation, in the order they were made.
        auto* editor = dynamic_cast<TPlaybackGridEditor*>(grid->EditHandler());
        ASSERT_NE(editor, nullptr);
        const auto rowOf = [&](const QString& iTitle) {
            for (int r = 0; r < grid->RowCount(); ++r)
                if (!grid->IsUnderrunRow(r) && grid->RowData(r)->Title == iTitle)
                    return r;
            return -1;
        };
        const auto select = [&](const QString& iTitle) {
            const int row = rowOf(iTitle);
            grid->SelectRows({row});
            grid->SetFocusedRow(row, false);
        };
        select(u"Row 3"_s);
        QTest::keyClick(grid, Qt::Key_Delete);
        select(u"Row 5"_s);
        EXPECT_TRUE(editor->ExecuteCommand(u"PLAYLIST 1 LINK"_s));
        select(u"Row 7"_s);
        editor->GridDrop(nullptr, grid, rowOf(u"Row 8"_s), gdmBelow, {});
        EXPECT_TRUE(editor->EditsPending()) << "the edits were made at once, under the automation's lock";
        grid->ClearSelection();
        pumpFor(300);

        // What the operator opens on a row: the context menu (shown at once from the rows and
        // the published state), a drag of the row (its items follow the pointer), its Extra
        // PFL and its properties (both opened once the control lets the item be read).
        const qsizetype dialogsBefore = TEditPlaylistItemForm::OpenDialogs().size();
        select(u"Row 40"_s);
        editor->GridContextMenu(grid->mapToGlobal(QPoint(20, 20)));
        EXPECT_TRUE(editor->PopupMenu()->isVisible());
        EXPECT_TRUE(editor->MenuAction(u"fMISkip"_s)->isVisible());
        EXPECT_FALSE(editor->MenuAction(u"fMIRecycle"_s)->isVisible());
        EXPECT_TRUE(editor->MenuAction(u"fMIEditItem"_s)->isVisible());
        EXPECT_TRUE(editor->MenuAction(u"fMIExtraPFL"_s)->isVisible());
        editor->PopupMenu()->hide();
        QTimer::singleShot(200, [] { QDrag::cancel(); });
        editor->GridStartDrag();
        editor->MenuAction(u"fMIExtraPFL"_s)->trigger();
        editor->MenuAction(u"fMIEditItem"_s)->trigger();

        // The window's other reads and writes of the control: a list asking the grid for its
        // selected items outside a drag (refused while the control is held, never waited
        // for), a click on a row's icon (its Extra PFL), the mix editor on a row and the one
        // after it, a playlist file inserted at the focused row, and OK in the properties of
        // an item the grid shows (the item takes the edit under the control's lock, in order
        // with the window's other edits).
        select(u"Row 41"_s);
        EXPECT_EQ(editor->GetDragData(IID_IPlaylist).get(), nullptr)
            << "the selection was read although the automation held the playlist";
        playlist->IconClicked(rowOf(u"Row 42"_s));
        select(u"Row 43"_s);
        EXPECT_TRUE(iForm.ShowMixEditor(playlist, memThisAndNext));
        select(u"Row 45"_s);
        iForm.SetFileDialogAsker([&](const TFileDialogRequest&, TFileDialogAnswer& oAnswer) {
            oAnswer.Files = {insertList};
            return true;
        });
        iForm.PlaylistFileCommand(0, pccInsert);
        const Ref<IPlaylistItem> row45 = rows->GetItem(45);
        const Ref<IPlaylistItem> row46 = rows->GetItem(46);
        const QString changed = u"changed in its properties"_s;
        TEditPlaylistItemForm* properties = iForm.ShowItemProperties(row46.get(), playlist, false);
        ASSERT_NE(properties, nullptr);
        {
            IPlaylistItem* clone = properties->ClonedItem();
            TUpdateScope update(*clone);
            clone->SetComment(changed);
        }
        properties->Ok();
        EXPECT_NE(row46->GetComment().toStdString(), changed.toStdString()) << "the item changed while the automation held the playlist";
        grid->ClearSelection();
        pumpFor(300);

        // A waveform gets a new item: its peaks come from the studio's (busy) cache.
        TWaveformDisplay waveform(nullptr, instance, nullptr);
        waveform.resize(400, 120);
        Ref<TFilePlaylistItem> songItem = Create<TFilePlaylistItem>(instance);
        songItem->SetFilename(song);
        songItem->SetDuration(1.0);
        waveform.SetItem(songItem.get());
        waveform.RenderToImage();
        // The mix editor's lanes take their peaks from the same cache.
        TMultiWaveformEditor mixEditor(nullptr, instance, nullptr);
        mixEditor.resize(600, 200);
        Ref<IPlaylist> mix = factory->CreateTemporaryPlaylist();
        {
            Ref<TFilePlaylistItem> first = Create<TFilePlaylistItem>(instance);
            first->SetFilename(song);
            first->SetDuration(1.0);
            mix->Add(first.get());
        }
        mixEditor.SetPlaylist(mix.get());
        mixEditor.RenderToImage();
        pumpFor(1500);
        timer.stop();
        const bool heldThroughout = !gate->Held() || LockTaken(control);
        qint64 worst = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            worst = std::max(worst, ticks[i] - ticks[i - 1]);
        worst = std::max(worst, clock.elapsed() - ticks.back());
        const qint64 longestSleep = sleepWatch.Stop();
        // The GUI thread pumps events all along: it never waits for anything over 100 ms.
        // The timer's gaps also count time spent waiting for a CPU, which a loaded two-core
        // machine can stretch past 100 ms by itself, so they are held to a second.
        EXPECT_LE(longestSleep, 100) << "the GUI thread waited " << longestSleep << " ms";
        EXPECT_LE(worst, 1000) << "the GUI thread stood still for " << worst << " ms";
        std::cout << "longest wait " << longestSleep << " ms, longest timer gap " << worst << " ms\n";
        EXPECT_TRUE(heldThroughout) << "the automation was no longer inside the open";
        // One second per item.
        EXPECT_EQ(selectionCaption, u"( %1 / %2 )"_s.arg(selected).arg(SecondsToHMS(selected)));

        // Released: the insert, the edits and the waveform's peaks arrive.
        releaser.get();
        automation.get();
        other->ExecuteDirect(u"ROLLBACK"_s);
        ASSERT_TRUE(PumpUntil([&] { return !playlist->InsertsPending(); }));
        ASSERT_TRUE(PumpUntil([&] {
            const int count = grid->RowCount();
            if (count != control->GetCount() || count < 4)
                return false;
            const TGridRow* last = grid->RowData(count - 1);
            return last && last->Title == u"Inserted 2"_s && last->Comment.contains(u"edited"_s);
        })) << grid->RowCount();
        const int row500 = playlist->RowOfItem(edited[1].get());
        ASSERT_GE(row500, 0);
        EXPECT_TRUE(grid->RowData(row500)->Comment.contains(u"edited"_s));
        EXPECT_EQ(control->GetItem(control->GetCount() - 3)->GetTitle(), u"Inserted 0"_s);
        ASSERT_TRUE(PumpUntil([&] { return !editor->EditsPending(); }));
        // The Extra PFL and the properties of Row 40.
        // The Extra PFL and the properties of Row 40, and the Extra PFL of Row 42's icon.
        ASSERT_TRUE(PumpUntil([&] { return TEditPlaylistItemForm::OpenDialogs().size() >= dialogsBefore + 3; }))
            << TEditPlaylistItemForm::OpenDialogs().size();
        QStringList dialogTitles;
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            if (dialog) {
                dialogTitles << dialog->EditedItem()->GetTitle();
                dialog->close();
            }
        dialogTitles.sort();
        EXPECT_EQ(dialogTitles, (QStringList {u"Row 40"_s, u"Row 40"_s, u"Row 42"_s}));
        // The mix editor on Row 43 and the row after it, the playlist file's item before
        // Row 45, and the edit of the properties in Row 46.
        ASSERT_TRUE(PumpUntil([&] { return iForm.MixEditor() && iForm.MixEditor()->isVisible(); }))
            << "the mix editor never opened";
        QStringList mixTitles;
        for (int i = 0; iForm.MixEditor()->Playlist() && i < iForm.MixEditor()->Playlist()->GetCount(); ++i)
            mixTitles << iForm.MixEditor()->Playlist()->GetItem(i)->GetTitle();
        EXPECT_EQ(mixTitles, (QStringList {u"Row 43"_s, u"Row 44"_s}));
        const int at45 = control->IndexOf(row45.get());
        ASSERT_GT(at45, 0);
        IFilePlaylistItem* insertedFile = control->GetItem(at45 - 1)->AsFile();
        ASSERT_NE(insertedFile, nullptr) << control->GetItem(at45 - 1)->GetTitle().toStdString();
        EXPECT_EQ(QFileInfo(insertedFile->GetFilename()).fileName(), u"later.wav"_s);
        EXPECT_EQ(row46->GetComment().toStdString(), changed.toStdString());
        ASSERT_TRUE(PumpUntil([&] {
            const int row = playlist->RowOfItem(row46.get());
            return row >= 0 && grid->RowData(row)->Comment == changed;
        })) << "the grid never showed the edit of the properties";
        ASSERT_TRUE(PumpUntil([&] { return rowOf(u"Row 3"_s) < 0; })) << "the deleted row stays";
        EXPECT_TRUE(grid->RowData(rowOf(u"Row 5"_s))->Linked);
        EXPECT_EQ(rowOf(u"Row 7"_s), rowOf(u"Row 8"_s) + 1) << "the dragged row is not below its target";
        EXPECT_EQ(rowOf(u"Row 6"_s) + 1, rowOf(u"Row 8"_s));
        EXPECT_TRUE(PumpUntil([&] {
            waveform.RenderToImage();
            return waveform.PeakAnalyzer() != nullptr && !waveform.IncompleteData();
        })) << "the waveform's peaks never came";
        EXPECT_TRUE(PumpUntil([&] {
            mixEditor.RenderToImage();
            return mixEditor.LaneCount() == 1 && mixEditor.Lane(0).PeakAnalyzer && !mixEditor.Lane(0).IncompleteData;
        })) << "the mix editor's peaks never came";
        control->SetAutomation(false);
    });
}

// A studio's playlist of three short sound files, and another thread that holds its lock as the
// automation does inside a slow open.
class THeldPlaylistBed {
public:
    static constexpr const char* kIni = "[General]\nPlaylistCount=1\n";

    // The sound files in the units' folder.
    explicit THeldPlaylistBed(const TProgramUnits& iUnits)
    {
        const QByteArray wav = playouttest::ConstantWav(playouttest::kRate, 0.2f);
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
            fFiles << iUnits.Path(QString::fromUtf8(name));
            QFile file(fFiles.back());
            if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
                throw std::runtime_error("cannot write a sound file");
        }
    }
    ~THeldPlaylistBed() { Release(); }

    // The files as the playlist's rows, once its grid shows them.
    ::testing::AssertionResult InsertRows(TInstanceData* iInstance, TPlaybackForm* iPlaylist) const
    {
        Ref<IPlaylist> rows = iInstance->GetFactory()->CreateTemporaryPlaylist();
        for (const QString& file : fFiles) {
            Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(iInstance);
            TUpdateScope update(*item);
            item->SetFilename(file);
            item->SetTitle(QFileInfo(file).baseName());
            rows->Add(item.get());
        }
        iPlaylist->PlaybackControl()->InsertList(0, rows.get(), true);
        TPlaybackGrid* grid = iPlaylist->Grid();
        if (!PumpUntil([&] { return grid->RowCount() == int(fFiles.size()); }))
            return ::testing::AssertionFailure() << "the grid shows " << grid->RowCount() << " rows";
        return ::testing::AssertionSuccess();
    }
    int FileCount() const { return int(fFiles.size()); }

    // Another thread takes the control's lock and keeps it for iFor; without iFor, for as long as
    // the process runs (an open on a share that never answers).
    void Hold(IPlaybackControl* iControl, std::optional<std::chrono::milliseconds> iFor)
    {
        Release();
        auto* lockable = dynamic_cast<TUpdateObject*>(iControl);
        if (!lockable)
            throw std::runtime_error("the control has no lock");
        std::promise<void> taken;
        std::future<void> held = taken.get_future();
        fHolder = std::thread([lockable, iFor, taken = std::move(taken)]() mutable {
            lockable->BeginUpdate();
            taken.set_value();
            if (!iFor)
                for (;;)
                    std::this_thread::sleep_for(std::chrono::hours(1));
            std::this_thread::sleep_for(*iFor);
            lockable->EndUpdate();
        });
        held.wait();
        if (!iFor)
            fHolder.detach();
    }
    // Waits for a hold of a while to end.
    void Release()
    {
        if (fHolder.joinable())
            fHolder.join();
    }

private:
    QStringList fFiles;
    std::thread fHolder;
};

// How many items a playlist file holds.
int PlaylistFileCount(TInstanceData* iInstance, const QString& iFile)
{
    Ref<IPlaylist> read = iInstance->GetFactory()->CreateTemporaryPlaylist();
    LoadPlaylistFromFile(read.get(), iFile);
    return read->GetCount();
}

// New, Open and Save of a playlist the automation holds (here another thread holds its lock, as
// the automation does inside a slow open) wait for it off the GUI thread: the GUI thread keeps
// turning, an edit the operator made before a save is in what is saved, and each command is done
// once the playlist is free.
TEST(GuiResponsive, PlaylistFileCommandsWaitForAHeldPlaylistOffTheGuiThread)
{
    TProgramUnits units(THeldPlaylistBed::kIni);
    THeldPlaylistBed bed(units);

    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        TPlaybackForm* playlist = iForm.PlaylistWindow(0);
        ASSERT_NE(playlist, nullptr);
        IPlaybackControl* control = playlist->PlaybackControl();
        TPlaybackGrid* grid = playlist->Grid();
        ASSERT_TRUE(bed.InsertRows(instance, playlist));

        // Another thread holds the playlist's lock for a while.
        const auto hold = [&] { bed.Hold(control, std::chrono::milliseconds(2000)); };
        const auto released = [&] { bed.Release(); };
        const auto modified = [&] {
            const Ref<IPlaylistContentInfo> info = control->GetContentInfo();
            return info && info->GetStatusFlags().Contains(pcsfModifiedLocally);
        };
        const auto savedCount = [&](const QString& iFile) { return PlaylistFileCount(instance, iFile); };

        // A 20 ms timer of the GUI thread: while a command waits its ticks go on. (The thread
        // mostly sleeps between them, so its sleeps say nothing here; the held lock is held
        // for 2 s, twice the longest gap a loaded machine gives the timer.)
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> ticks;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
        timer.start(20);
        const auto longestGap = [&] {
            qint64 worst = 0;
            for (std::size_t i = 1; i < ticks.size(); ++i)
                worst = std::max(worst, ticks[i] - ticks[i - 1]);
            return worst;
        };

        // Save as: the file is written and the list counts as saved.
        iForm.SetFileDialogAsker([&](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
            oAnswer.Files = {units.Path(u"saved"_s)};
            oAnswer.FilterIndex = iRequest.FilterIndex;
            return true;
        });
        hold();
        iForm.PlaylistFileCommand(0, pccSaveAs);
        released();
        const QString saved = control->GetCurrentPlaylistFilename();
        ASSERT_FALSE(saved.isEmpty()) << "the list was not saved as a file";
        EXPECT_EQ(savedCount(saved), 3);
        EXPECT_FALSE(modified());

        // A row deleted while the list is held, then Save: the deletion is in the file.
        hold();
        grid->SelectRows({1});
        grid->SetFocusedRow(1, false);
        QTest::keyClick(grid, Qt::Key_Delete);
        iForm.PlaylistFileCommand(0, pccSave);
        released();
        EXPECT_EQ(control->GetCount(), 2);
        EXPECT_EQ(savedCount(saved), 2) << "the save came before the operator's earlier edit";
        EXPECT_FALSE(modified());

        // New, then Open of the saved file.
        hold();
        iForm.PlaylistFileCommand(0, pccNew);
        released();
        EXPECT_EQ(control->GetCount(), 0);
        iForm.SetFileDialogAsker([&](const TFileDialogRequest&, TFileDialogAnswer& oAnswer) {
            oAnswer.Files = {saved};
            oAnswer.FilterIndex = 1;
            return true;
        });
        hold();
        iForm.PlaylistFileCommand(0, pccOpen);
        released();
        EXPECT_EQ(control->GetCount(), 2);
        EXPECT_EQ(control->GetCurrentPlaylistFilename(), saved);

        timer.stop();
        EXPECT_GT(ticks.size(), 100u);
        EXPECT_LE(longestGap(), 1000) << "the GUI thread stood still while a command waited for the held playlist";
    });
}

// Every playlist file command of the operator waits for a playlist the automation holds (here
// another thread holds its lock, as the automation does inside an open) only so long. Held for a
// while, the command does its work once the playlist is free; held for good, it gives up, tells
// the operator to try again, and nothing of the playlist changes: the operator's edit made while
// it was held goes in once the playlist is free, nothing is saved, opened or replaced. The GUI
// thread keeps turning all along. Every question is answered with its default button (Yes to
// the save questions: an untitled list is saved as a file).
struct TFileCommandCase {
    const char* Name;
    TPlaylistContentCommand Command;
    bool HeldForGood;
};

void PrintTo(const TFileCommandCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.Name;
}

class GuiResponsiveFileCommand : public ::testing::TestWithParam<TFileCommandCase> {};

TEST_P(GuiResponsiveFileCommand, WaitsForAHeldPlaylistOnlySoLong)
{
    const TFileCommandCase& test = GetParam();
    TProgramUnits units(THeldPlaylistBed::kIni);
    THeldPlaylistBed bed(units);
    // The playlist file Open opens: one of the sound files.
    const QString list = units.Path(u"list.m3u"_s);
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(units.Path(u"a.wav"_s).toUtf8() + "\n");
    }

    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        TPlaybackForm* playlist = iForm.PlaylistWindow(0);
        ASSERT_NE(playlist, nullptr);
        auto* control = dynamic_cast<TPlaybackControl*>(playlist->PlaybackControl());
        ASSERT_NE(control, nullptr);
        TPlaybackGrid* grid = playlist->Grid();
        ASSERT_TRUE(bed.InsertRows(instance, playlist));
        const QString defaultFile = control->GetDefaultPlaylistFilename();
        // Open Default loads the three rows.
        if (test.Command == pccOpenDefault)
            control->ContentSaveDefault();
        iForm.SetFileDialogAsker([&](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
            oAnswer.Files = {iRequest.Save ? units.Path(u"saved"_s) : list};
            oAnswer.FilterIndex = iRequest.Save ? iRequest.FilterIndex : 1;
            return true;
        });
        const auto savedFile = [&] {
            const QFileInfoList found = QDir(units.Path(u"."_s)).entryInfoList({u"saved*"_s}, QDir::Files);
            return found.isEmpty() ? QString() : found.front().canonicalFilePath();
        };
        const auto titles = [&] {
            QStringList result;
            for (int i = 0; i < control->GetCount(); ++i)
                result << control->GetItem(i)->GetTitle();
            return result;
        };
        const auto modified = [&] {
            const Ref<IPlaylistContentInfo> info = control->GetContentInfo();
            return info && info->GetStatusFlags().Contains(pcsfModifiedLocally);
        };

        // Held; the operator deletes row "b", which waits for the playlist in the window's queue.
        auto* lockable = dynamic_cast<TUpdateObject*>(playlist->PlaybackControl());
        ASSERT_NE(lockable, nullptr);
        std::optional<guitest::THeldLock> held(std::in_place, *lockable);
        grid->SelectRows({1});
        grid->SetFocusedRow(1, false);
        QTest::keyClick(grid, Qt::Key_Delete);
        ASSERT_TRUE(playlist->Editor()->EditsPending());
        bool gaveUp = false;
        QTimer release;
        release.setSingleShot(true);
        QObject::connect(&release, &QTimer::timeout, [&] { gaveUp = held->Release(); });
        if (!test.HeldForGood)
            release.start(2000);

        QStringList boxes;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes << box->text();
            QAbstractButton* button = box->defaultButton();
            (button ? button : box->buttons().value(0))->click();
        });
        answer.start(50);
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> ticks {0};
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
        ticker.start(20);
        SetDialogsNonInteractive(false);
        iForm.PlaylistFileCommand(0, test.Command);
        SetDialogsNonInteractive(true);
        ticks.push_back(clock.elapsed());
        ticker.stop();
        answer.stop();
        const bool stillHeld = LockTaken(control);
        release.stop();
        gaveUp = held->Release() || gaveUp;
        held.reset();
        qint64 longest = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            longest = std::max(longest, ticks[i] - ticks[i - 1]);
        std::cout << test.Name << ": the command took " << clock.elapsed() << " ms, longest timer gap " << longest
                  << " ms\n";
        EXPECT_LE(longest, 2000) << "the GUI thread stood still while the command waited for the held playlist";
        EXPECT_FALSE(gaveUp) << "the command waited for the held playlist until its holder gave up";
        ASSERT_TRUE(PumpUntil([&] { return !playlist->Editor()->EditsPending(); }));
        const bool toldToTryAgain = !boxes.isEmpty() && boxes.back().startsWith(u"Playlist 1 is still opening an item"_s);

        if (test.HeldForGood) {
            EXPECT_TRUE(stillHeld) << "the command ended once the playlist was free, not before";
            EXPECT_TRUE(toldToTryAgain) << boxes.join(u" | "_s).toStdString();
            EXPECT_TRUE(boxes.value(boxes.size() - 1).contains(u"try again"_s)) << boxes.join(u" | "_s).toStdString();
            EXPECT_EQ(boxes.size(), test.Command == pccSaveDefault ? 2 : 1) << boxes.join(u" | "_s).toStdString();
            EXPECT_TRUE(iForm.StatusText(0).contains(u"of playlist 1 was not carried out"_s))
                << iForm.StatusText(0).toStdString();
            // The operator's edit went in once the playlist was free; nothing else changed.
            EXPECT_EQ(titles(), (QStringList {u"a"_s, u"c"_s}));
            EXPECT_TRUE(modified());
            EXPECT_TRUE(savedFile().isEmpty()) << "a file was saved: " << savedFile().toStdString();
            EXPECT_NE(control->GetCurrentPlaylistFilename(), list);
            if (test.Command != pccOpenDefault) {
                EXPECT_FALSE(QFileInfo::exists(defaultFile)) << "the default list was saved";
            }
            return;
        }
        EXPECT_FALSE(toldToTryAgain) << boxes.join(u" | "_s).toStdString();
        // What each command does once the playlist is free: the operator's edit first, then the
        // command (with the save its question asked for).
        const QString saved = savedFile();
        switch (test.Command) {
        case pccNew: EXPECT_EQ(titles(), QStringList {}); break;
        case pccOpen:
            EXPECT_EQ(titles(), QStringList {u"a"_s});
            EXPECT_EQ(control->GetCurrentPlaylistFilename(), list);
            break;
        case pccOpenDefault: EXPECT_EQ(titles(), (QStringList {u"a"_s, u"b"_s, u"c"_s})); break;
        case pccSave:
        case pccSaveAs:
            EXPECT_EQ(titles(), (QStringList {u"a"_s, u"c"_s}));
            EXPECT_FALSE(modified());
            EXPECT_EQ(QFileInfo(control->GetCurrentPlaylistFilename()).canonicalFilePath(), saved);
            break;
        case pccSaveDefault:
            EXPECT_EQ(titles(), (QStringList {u"a"_s, u"c"_s}));
            ASSERT_TRUE(QFileInfo::exists(defaultFile));
            EXPECT_EQ(PlaylistFileCount(instance, defaultFile), 2);
            break;
        default: FAIL() << "no such row";
        }
        if (test.Command != pccSaveDefault) {
            ASSERT_FALSE(saved.isEmpty()) << "the changed list was not saved";
            EXPECT_EQ(PlaylistFileCount(instance, saved), 2) << "the save came before the operator's earlier edit";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiResponsiveFileCommand,
                         ::testing::Values(TFileCommandCase {"NewHeldAWhile", pccNew, false},
                                           TFileCommandCase {"NewHeldForGood", pccNew, true},
                                           TFileCommandCase {"OpenHeldAWhile", pccOpen, false},
                                           TFileCommandCase {"OpenHeldForGood", pccOpen, true},
                                           TFileCommandCase {"OpenDefaultHeldAWhile", pccOpenDefault, false},
                                           TFileCommandCase {"OpenDefaultHeldForGood", pccOpenDefault, true},
                                           TFileCommandCase {"SaveHeldAWhile", pccSave, false},
                                           TFileCommandCase {"SaveHeldForGood", pccSave, true},
                                           TFileCommandCase {"SaveAsHeldAWhile", pccSaveAs, false},
                                           TFileCommandCase {"SaveAsHeldForGood", pccSaveAs, true},
                                           TFileCommandCase {"SaveDefaultHeldAWhile", pccSaveDefault, false},
                                           TFileCommandCase {"SaveDefaultHeldForGood", pccSaveDefault, true}),
                         [](const ::testing::TestParamInfo<TFileCommandCase>& iInfo) { return iInfo.param.Name; });

// Closing the studio while a playlist stays held for good (its automation inside an open on a
// share that never answers) ends the process, whether an edit of the operator waits for the
// playlist or nothing does: the log names what was left, and the playlist's recovery copy is kept
// and taken over at the next start. The studio runs in a child process, which the close ends;
// should the close wait for good, the harness's alarm ends the child and its status says so.
struct THeldAtCloseCase {
    const char* Name;
    // The operator deletes a row while the playlist is held, just before the close.
    bool Edit;
    // What the log names as left.
    const char* Left;
    // The operator closes the window, with its questions: the held playlist is asked about
    // (No, the default, keeps the studio; then Yes), the others as always.
    bool OperatorCloses = false;
    // The playlist is free when the close looks and is taken again for good just after, before
    // the studio's windows and playout end (the automation opening its next item on a share
    // that then stops answering).
    bool HeldAgainAfterTheCheck = false;
};

class GuiResponsiveHeldAtClose : public ::testing::TestWithParam<THeldAtCloseCase> { };

// The child process runs the test again up to the studio's run: it finds the folder here.
constexpr const char* kHeldAtCloseFolder = "SENDALON_TEST_HELD_AT_CLOSE_FOLDER";
// Far beyond the close's own bounds, even on a loaded machine: only a close that waits for good
// reaches it.
constexpr unsigned kHarnessLimitS = 180;

TEST_P(GuiResponsiveHeldAtClose, TheStudioEndsKeepingTheRecoveryCopyWhichTheNextStartTakesOver)
{
    const THeldAtCloseCase& test = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<QTemporaryDir> own;
    if (!qEnvironmentVariableIsSet(kHeldAtCloseFolder)) {
        own.emplace();
        ASSERT_TRUE(own->isValid());
        qputenv(kHeldAtCloseFolder, own->path().toLocal8Bit());
    }
    const QString folder = qEnvironmentVariable(kHeldAtCloseFolder);

    EXPECT_EXIT(
        {
            ::alarm(kHarnessLimitS);
            TProgramUnits units(THeldPlaylistBed::kIni, folder);
            THeldPlaylistBed bed(units);
            const auto holdAgain = [&](TMainForm& iForm) {
                if (test.HeldAgainAfterTheCheck)
                    bed.Hold(iForm.PlaylistWindow(0)->PlaybackControl(), std::nullopt);
            };
            RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
                TPlaybackForm* playlist = iForm.PlaylistWindow(0);
                if (!playlist || !bed.InsertRows(instance, playlist))
                    std::_Exit(10);
                // The rows are in the recovery copy, as a moment after any change.
                const QString copy = TPlaylistRecovery::RecoveryFilename(instance, 0);
                if (!PumpUntil([&] {
                        return QFileInfo::exists(copy) && PlaylistFileCount(instance, copy) == bed.FileCount();
                    }))
                    std::_Exit(11);
                if (!test.HeldAgainAfterTheCheck)
                    bed.Hold(playlist->PlaybackControl(), std::nullopt);
                if (test.Edit) {
                    playlist->Grid()->SelectRows({1});
                    playlist->Grid()->SetFocusedRow(1, false);
                    QTest::keyClick(playlist->Grid(), Qt::Key_Delete);
                    if (!playlist->Editor()->EditsPending())
                        std::_Exit(12);
                }
                if (test.OperatorCloses) {
                    iForm.close();
                    if (!iForm.isVisible())
                        std::_Exit(13);
                    // The question as the operator sees it, answered Yes.
                    QString question;
                    QTimer answer;
                    QObject::connect(&answer, &QTimer::timeout, [&] {
                        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                            question = box->text();
                            box->button(QMessageBox::Yes)->click();
                        }
                    });
                    answer.start(50);
                    SetDialogsNonInteractive(false);
                    iForm.close();
                    SetDialogsNonInteractive(true);
                    if (iForm.isVisible())
                        std::_Exit(14);
                    if (!question.startsWith(u"Playlist 1 is still opening an item"_s))
                        std::_Exit(15);
                }
            }, holdAgain);
        },
        ::testing::ExitedWithCode(EXIT_STOPPED_UNCLEANLY), "recovery copies are kept");
    qunsetenv(kHeldAtCloseFolder);

    // What the log file says of the close.
    QString log;
    for (const QFileInfo& file : QDir(folder + u"/root/Log"_s).entryInfoList(QDir::Files)) {
        QFile text(file.filePath());
        if (text.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(text.readAll());
    }
    EXPECT_TRUE(log.contains(QString::fromUtf8(test.Left))) << log.toStdString();
    EXPECT_TRUE(log.contains(u"recovery copies are kept"_s)) << log.toStdString();

    // The next start takes the copy over: the rows as they were (an edit never made is not in
    // them), the automation off.
    TProgramUnits units(THeldPlaylistBed::kIni, folder);
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        IPlaybackControl* control = iForm.PlaylistWindow(0)->PlaybackControl();
        EXPECT_TRUE(GetPlayoutEngine(instance)->IsPlaylistRecovered(0));
        EXPECT_EQ(control->GetCount(), 3);
        EXPECT_FALSE(control->GetAutomation());
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiResponsiveHeldAtClose,
                         ::testing::Values(THeldAtCloseCase {"AnEditWaits", true, "the edits of playlist 1 (Delete)"},
                                           THeldAtCloseCase {"NothingWaits", false,
                                                             "playlist 1 (an item of it still opening)"},
                                           THeldAtCloseCase {"TheOperatorCloses", false,
                                                             "playlist 1 (an item of it still opening)", true},
                                           THeldAtCloseCase {"HeldAgainAfterTheCheck", false,
                                                             "The studio ends without waiting any longer for", false,
                                                             true}),
                         [](const ::testing::TestParamInfo<THeldAtCloseCase>& iInfo) { return iInfo.param.Name; });

// The operator's close asks whether a player plays of the players' view its playlist windows
// keep, never of a control on the GUI thread: here the first playlist is held for good (the close
// asks about it) and the second, free when the close looked, is taken again while that question
// is answered: for a few seconds, or for good. The GUI thread keeps turning through the rest of
// the close; a playlist taken again for good is asked about as a held one once its save question
// has waited its time, instead of holding the close for ever. The close then ends the studio
// keeping the held playlists' copies (in a child process, as above).
constexpr const char* kTakenAgainFolder = "SENDALON_TEST_TAKEN_AGAIN_FOLDER";

struct TTakenAgainCase {
    const char* Name;
    std::optional<std::chrono::milliseconds> SecondHeldFor;
    // The questions the operator sees, each answered Yes.
    std::vector<const char*> Questions;
    // The second playlist has unsaved rows and is taken again when its save question comes
    // (Yes: the save waits for it) instead of at the first question.
    bool TakenAtItsSaveQuestion = false;
};

void PrintTo(const TTakenAgainCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.Name;
}

class GuiResponsiveClose : public ::testing::TestWithParam<TTakenAgainCase> {};

TEST_P(GuiResponsiveClose, WhetherAPlayerPlaysIsReadOfTheViewNotOfAPlaylistTakenAgain)
{
    const TTakenAgainCase& test = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<QTemporaryDir> own;
    if (!qEnvironmentVariableIsSet(kTakenAgainFolder)) {
        own.emplace();
        ASSERT_TRUE(own->isValid());
        qputenv(kTakenAgainFolder, own->path().toLocal8Bit());
    }
    const QString folder = qEnvironmentVariable(kTakenAgainFolder);

    EXPECT_EXIT(
        {
            ::alarm(kHarnessLimitS);
            TProgramUnits units("[General]\nPlaylistCount=2\n", folder);
            THeldPlaylistBed forGood(units);
            THeldPlaylistBed takenAgain(units);
            RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
                TPlaybackForm* first = iForm.PlaylistWindow(0);
                TPlaybackForm* second = iForm.PlaylistWindow(1);
                if (!first || !second)
                    std::_Exit(10);
                if (test.TakenAtItsSaveQuestion && !takenAgain.InsertRows(instance, second))
                    std::_Exit(11);
                forGood.Hold(first->PlaybackControl(), std::nullopt);
                // A 20 ms timer of the GUI thread, from the first question's answer on.
                QElapsedTimer clock;
                std::vector<qint64> ticks;
                QTimer ticker;
                QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
                QStringList questions;
                QTimer answer;
                QObject::connect(&answer, &QTimer::timeout, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!box)
                        return;
                    if (questions.size() == (test.TakenAtItsSaveQuestion ? 1 : 0)) {
                        takenAgain.Hold(second->PlaybackControl(), test.SecondHeldFor);
                        clock.start();
                        ticker.start(20);
                    }
                    questions << box->text();
                    box->button(QMessageBox::Yes)->click();
                });
                answer.start(50);
                SetDialogsNonInteractive(false);
                iForm.close();
                SetDialogsNonInteractive(true);
                ticker.stop();
                if (iForm.isVisible())
                    std::_Exit(13);
                if (questions.size() != qsizetype(test.Questions.size())) {
                    std::cerr << "questions: " << questions.join(u" | "_s).toStdString() << std::endl;
                    std::_Exit(14);
                }
                for (std::size_t i = 0; i < test.Questions.size(); ++i)
                    if (!questions[qsizetype(i)].startsWith(QString::fromUtf8(test.Questions[i]))) {
                        std::cerr << "question " << i << ": " << questions[qsizetype(i)].toStdString() << std::endl;
                        std::_Exit(15);
                    }
                qint64 longest = ticks.empty() ? clock.elapsed() : ticks.front();
                for (std::size_t i = 1; i < ticks.size(); ++i)
                    longest = std::max(longest, ticks[i] - ticks[i - 1]);
                // The second playlist is held for seconds: a read of it on the GUI thread stops
                // the ticks for as long.
                if (longest > 2000) {
                    std::cerr << "the GUI thread stood still for " << longest << " ms" << std::endl;
                    std::_Exit(16);
                }
            });
        },
        ::testing::ExitedWithCode(EXIT_STOPPED_UNCLEANLY), "recovery copies are kept");
    qunsetenv(kTakenAgainFolder);

    QString log;
    for (const QFileInfo& file : QDir(folder + u"/root/Log"_s).entryInfoList(QDir::Files)) {
        QFile text(file.filePath());
        if (text.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(text.readAll());
    }
    EXPECT_TRUE(log.contains(u"playlist 1 (an item of it still opening)"_s)) << log.toStdString();
    EXPECT_EQ(log.contains(u"playlist 2 (an item of it still opening)"_s), !test.SecondHeldFor) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiResponsiveClose,
    ::testing::Values(TTakenAgainCase {"ForAFewSeconds", std::chrono::milliseconds(3000), {"Playlist 1 is still opening an item"}},
                      TTakenAgainCase {"ForGood",
                                       std::nullopt,
                                       {"Playlist 1 is still opening an item", "Playlist 2 is still opening an item"}},
                      TTakenAgainCase {"ForGoodAtItsSaveQuestion",
                                       std::nullopt,
                                       {"Playlist 1 is still opening an item", "Save changed playlist 2?",
                                        "Playlist 2 is still opening an item"},
                                       true}),
    [](const ::testing::TestParamInfo<TTakenAgainCase>& iInfo) { return iInfo.param.Name; });

// The close asks whether a cart plays without waiting for the cartwall: a cart that keeps the
// cartwall's lock (its source stuck on a share that stopped answering; here another thread holds
// the lock) makes the close ask, as a playing cart does, instead of holding it. Answered No, the
// studio stays. The cartwall window is hidden: the close alone is looked at here (the window's own
// painting and actions with the lock held are the next test's).
TEST(GuiResponsive, TheCloseAsksInsteadOfWaitingForAHeldCartwall)
{
    TProgramUnits units("[General]\nPlaylistCount=1\n[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n");
    RunStudio(units, [&](TInstanceData*, TMainForm& iForm) {
        ASSERT_NE(iForm.Cartwall(), nullptr);
        ASSERT_FALSE(iForm.CartwallOwnWindow());
        if (!iForm.Cartwall()->isHidden())
            iForm.ToggleCartwall();
        ASSERT_TRUE(iForm.Cartwall()->isHidden());
        QCoreApplication::processEvents();
        auto* lockable = dynamic_cast<TUpdateObject*>(iForm.Cartwall()->CartwallControl());
        ASSERT_NE(lockable, nullptr);
        std::optional<guitest::THeldLock> held(std::in_place, *lockable);
        QStringList questions;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                questions << box->text();
                box->button(QMessageBox::No)->click();
            }
        });
        answer.start(50);
        SetDialogsNonInteractive(false);
        const bool closed = iForm.close();
        SetDialogsNonInteractive(true);
        answer.stop();
        const bool gaveUp = held->Release();
        held.reset();
        EXPECT_FALSE(gaveUp) << "the close waited for the cartwall until its holder gave up";
        EXPECT_EQ(questions, QStringList {u"At least one player is playing. Exit anyway?"_s});
        EXPECT_FALSE(closed);
        EXPECT_TRUE(iForm.isVisible());
    });
}


// The cartwall window never waits for the cartwall's lock on the GUI thread: a cart keeps it
// while its source does not answer (here another thread holds it for good, having switched the
// cartwall to PFL and selected a cart). Shown, its page switched, the studio resized and the
// window repainted, a cart clicked: the GUI thread keeps turning, the switch and the click are
// refused with a word to the operator, and once the lock is let go the window shows the change
// made meanwhile.
TEST(GuiResponsive, TheCartwallWindowNeverWaitsForAHeldCartwall)
{
    TProgramUnits units("[General]\nPlaylistCount=1\n[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n");
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        TCartwallForm* window = iForm.Cartwall();
        ASSERT_NE(window, nullptr);
        if (window->isHidden())
            iForm.ToggleCartwall();
        ASSERT_FALSE(window->isHidden());
        ICartwallControl* control = window->CartwallControl();
        auto* lockable = dynamic_cast<TUpdateObject*>(control);
        ASSERT_NE(lockable, nullptr);

        // Two carts on the first page and a second page to switch to.
        const QByteArray wav = playouttest::ConstantWav(playouttest::kRate, 0.2f);
        Ref<TMemoryFileData> audio = Create<TMemoryFileData>(instance);
        audio->Append(wav.constData(), int(wav.size()));
        Ref<IPlaylist> carts = instance->GetFactory()->CreateTemporaryPlaylist();
        carts->Add(MemoryItem(instance, u"Jingle"_s, audio.get()).get());
        carts->Add(MemoryItem(instance, u"Sweeper"_s, audio.get()).get());
        Ref<ICartwallPageControl> first = control->GetActivePage();
        if (!first)
            first = control->AddPage(true);
        ASSERT_TRUE(first->AddPlaylistItems(carts.get(), QPoint(0, 0), false));
        control->AddPage(false);
        control->SetOnAirModeEx(oamOnAir, true);
        ASSERT_EQ(control->GetOnAirMode(), oamOnAir);
        ASSERT_TRUE(PumpUntil([&] {
            return window->Tabs()->count() == 2 && window->PageForm()
                   && window->PageForm()->ItemInfos().size() == 2;
        }));
        // Guarded: a page switch that went through would take the button with its page.
        const QPointer<TCartPlayerForm> button = window->PageForm()->ItemInfos()[0]->Button();
        const Ref<ICartwallItem> cart(window->PageForm()->ItemInfos()[0]->Item());
        ASSERT_TRUE(PumpUntil([&] { return button->Category() == cpscInactivePlayer; }));
        ASSERT_EQ(window->Tabs()->currentIndex(), 0);

        std::vector<qint64> ticks;
        QElapsedTimer clock;
        clock.start();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
        ticker.start(20);
        std::optional<guitest::THeldLock> held(std::in_place, *lockable, [&] {
            control->SetOnAirModeEx(oamPFL, true);
            first->SelectItem(cart.get());
        });
        const qint64 heldSince = clock.elapsed();

        window->Tabs()->setCurrentIndex(1);
        iForm.resize(iForm.width() + 120, iForm.height() + 80);
        window->repaint();
        if (window->PageForm())
            window->PageForm()->repaint();
        ASSERT_TRUE(button);
        button->repaint();
        QTest::mouseClick(button, Qt::LeftButton);
        // A second of the GUI thread's life with the cartwall held: its own changes arrive and
        // are put off, the timers of the window try again.
        ASSERT_TRUE(PumpUntil([&] { return clock.elapsed() - heldSince > 1000; }, 30000));
        EXPECT_EQ(window->Tabs()->currentIndex(), 0) << "the switch shows what the cartwall did not do";
        ASSERT_TRUE(button);
        EXPECT_EQ(button->Category(), cpscInactivePlayer) << "shown before the lock was let go";
        EXPECT_TRUE(PumpUntil([&] { return iForm.StatusText(0).contains(u"cartwall is busy"_s); }, 5000))
            << iForm.StatusText(0).toStdString();

        const bool gaveUp = held->Release();
        held.reset();
        ticker.stop();
        EXPECT_FALSE(gaveUp) << "the GUI thread waited for the cartwall until its holder gave up";
        qint64 longest = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            if (ticks[i] > heldSince)
                longest = std::max(longest, ticks[i] - ticks[i - 1]);
        EXPECT_GT(ticks.size(), 20u);
        EXPECT_LE(longest, 100) << "the GUI thread stood still for " << longest << " ms";

        // Caught up: the selection and the PFL mode made while held; the page not switched and
        // the cart not fired.
        ASSERT_TRUE(button);
        EXPECT_TRUE(PumpUntil([&] { return button->Category() == cpscSelectedPlayer; }, 5000))
            << int(button->Category());
        EXPECT_TRUE(PumpUntil([&] { return window->Toolbar().IsActive(ctbPFL); }, 5000));
        EXPECT_EQ(control->GetActivePageIndex(), 0);
        EXPECT_EQ(window->Tabs()->currentIndex(), 0);
        EXPECT_FALSE(control->GetActiveItemCount() > 0);
        control->SetOnAirModeEx(oamOffAir, true);
    });
}

// A cart closed in design mode while the cartwall is held: a close is no toggle, so it is kept and
// done once the cartwall comes (a cart's report holds it a moment, longer on a busy machine); only
// a cartwall held past the close's few seconds is told as busy, the cart left. The GUI thread never
// waits for it. Before, a close that did not get the cartwall within 40 ms was refused.
TEST(GuiResponsive, ACartClosedWhileTheCartwallIsHeldIsClosedOnceItComes)
{
    TProgramUnits units(kCartwallStudioIni);
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        const TShownCartwall cartwall = ShowCartwall(iForm);
        ASSERT_TRUE(cartwall);
        TCartwallForm* window = cartwall.Window;
        const Ref<TMemoryFileData> audio = CartAudio(instance);
        Ref<ICartwallPageControl> page = cartwall.Control->GetActivePage();
        if (!page)
            page = cartwall.Control->AddPage(true);
        window->SetDesignMode(true);
        // How long the cartwall is held after the click, and whether the cart is gone after it.
        const struct {
            const char* Name;
            qint64 HeldMs;
            bool Closed;
        } cases[] = {{"held a second", 1000, true}, {"held past the close's wait", 6500, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            Ref<IPlaylist> carts = instance->GetFactory()->CreateTemporaryPlaylist();
            carts->Add(MemoryItem(instance, u"Jingle"_s, audio.get()).get());
            ASSERT_TRUE(page->AddPlaylistItems(carts.get(), QPoint(0, 0), false));
            ASSERT_TRUE(PumpUntil([&] { return window->PageForm() && window->PageForm()->ItemInfos().size() == 1; }));
            TCartwallItemInfo* info = window->PageForm()->ItemInfos()[0].get();
            ASSERT_TRUE(PumpUntil([&] { return !info->CloseButton()->isHidden(); }));

            TGuiTicker ticker;
            std::optional<guitest::THeldLock> held(std::in_place, *cartwall.Lockable);
            ticker.Mark();
            QTest::mouseClick(info->CloseButton(), Qt::LeftButton);
            ASSERT_TRUE(PumpUntil([&] { return ticker.SinceMark() > c.HeldMs; }, 30000));
            // The page itself is not read here: it shares the cartwall's lock. The view shows it.
            EXPECT_EQ(window->PageForm()->ItemInfos().size(), 1u) << "closed while the cartwall was held";
            EXPECT_EQ(iForm.StatusText(0).contains(u"cartwall is busy"_s), !c.Closed) << iForm.StatusText(0).toStdString();
            EXPECT_FALSE(held->Release()) << "the GUI thread waited for the cartwall until its holder gave up";
            held.reset();
            if (c.Closed)
                EXPECT_TRUE(PumpUntil([&] { return page->GetItems()->GetCount() == 0; }, 5000)) << "the kept close was not done";
            else
                EXPECT_FALSE(PumpUntil([&] { return page->GetItems()->GetCount() == 0; }, 500)) << "a close told as busy was done";
            ExpectKeptTurning(ticker);
            page->GetItems()->Clear();
            ASSERT_TRUE(PumpUntil([&] { return window->PageForm() && window->PageForm()->ItemInfos().empty(); }));
        }
        window->SetDesignMode(false);
    });
}

// The cartwall's context menu opened while a cart finishing its load holds the cartwall (here
// another thread holds it): the menu is whole, its Numbering and Options entries as the window
// shows the cartwall, and the GUI thread keeps turning. What the operator chooses in it is made
// once the cartwall comes; only a cartwall held past the change's few seconds is told as busy,
// nothing changed. Before, such a menu had empty Numbering and Options entries.
TEST(GuiResponsive, TheCartwallMenuIsWholeAndItsChangesAreMadeOnceAHeldCartwallComes)
{
    TProgramUnits units(kCartwallStudioIni);
    RunStudio(units, [&](TInstanceData*, TMainForm& iForm) {
        const TShownCartwall cartwall = ShowCartwall(iForm);
        ASSERT_TRUE(cartwall);
        TCartwallForm* window = cartwall.Window;
        ICartwallControl* control = cartwall.Control;
        QMenu* popup = window->PopupMenu();
        const auto entry = [](QMenu* iMenu, const QString& iText) -> QAction* {
            for (QAction* action : iMenu->actions())
                if (action->text() == iText)
                    return action;
            return nullptr;
        };
        const auto submenu = [&](const QString& iText) {
            QAction* action = entry(popup, iText);
            return action ? action->menu() : nullptr;
        };
        QMenu* numbering = submenu(u"Numbering"_s);
        QMenu* options = submenu(u"Options"_s);
        ASSERT_TRUE(numbering && options);
        // How long the cartwall is held after the menu opened, and whether the choices are made.
        const struct {
            const char* Name;
            qint64 HeldMs;
            bool Made;
        } cases[] = {{"held a second", 1000, true}, {"held past the change's wait", 6500, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            control->SetNumbering(cnLeftToRight);
            TCartwallOptions start = control->GetOptions();
            start.Set(coShowArtist, false);
            control->SetOptions(start);
            // The window has followed once a menu opened with the cartwall free shows it.
            ASSERT_TRUE(PumpUntil([&] {
                emit popup->aboutToShow();
                const QAction* left = entry(numbering, u"Left to right"_s);
                const QAction* artist = entry(options, u"Show artist"_s);
                return left && left->isChecked() && artist && !artist->isChecked();
            }, 10000));
            numbering->clear();
            options->clear();

            TGuiTicker ticker;
            std::optional<guitest::THeldLock> held(std::in_place, *cartwall.Lockable);
            ticker.Mark();
            const QPoint at = window->mapToGlobal(window->rect().center());
            QContextMenuEvent event(QContextMenuEvent::Mouse, window->mapFromGlobal(at), at);
            QApplication::sendEvent(window, &event);
            EXPECT_TRUE(popup->isVisible());
            EXPECT_EQ(numbering->actions().size(), EnumValueCount<TCartwallNumbering>);
            EXPECT_EQ(options->actions().size(), EnumValueCount<TCartwallOption> - 2);
            QAction* left = entry(numbering, u"Left to right"_s);
            QAction* topDown = entry(numbering, u"Top to bottom"_s);
            QAction* artist = entry(options, u"Show artist"_s);
            ASSERT_TRUE(left && topDown && artist) << "the menu opened on a held cartwall lacks its entries";
            EXPECT_TRUE(left->isChecked());
            EXPECT_FALSE(artist->isChecked());
            topDown->trigger();
            artist->trigger();
            popup->hide();
            ASSERT_TRUE(PumpUntil([&] { return ticker.SinceMark() > c.HeldMs; }, 30000));
            const QString status = iForm.StatusText(0);
            EXPECT_EQ(status.contains(u"cartwall is busy"_s), !c.Made) << status.toStdString();
            EXPECT_FALSE(held->Release()) << "the GUI thread waited for the cartwall until its holder gave up";
            held.reset();
            const auto made = [&] {
                return control->GetNumbering() == cnTopToBottom && control->GetOptions().Contains(coShowArtist);
            };
            const auto touched = [&] {
                return control->GetNumbering() != cnLeftToRight || control->GetOptions().Contains(coShowArtist);
            };
            if (c.Made) {
                EXPECT_TRUE(PumpUntil(made, 5000)) << "the choices were not made once the cartwall came";
            } else {
                EXPECT_TRUE(status.contains(u"so the option change was not done"_s)) << status.toStdString();
                EXPECT_FALSE(PumpUntil(touched, 500)) << "a change told as not done was made";
            }
            ExpectKeptTurning(ticker);
        }
    });
}

// The check for unsaved cartwall pages (before a preset is loaded or saved) looks at the pages off
// the GUI thread for a while at most: with the cartwall held it tells the operator in plain words
// and lets nothing go on (no question, the page still modified); once free it asks as ever.
TEST(GuiResponsive, TheUnsavedPageCheckSaysSoInsteadOfWaitingForAHeldCartwall)
{
    TProgramUnits units("[General]\nPlaylistCount=1\n[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n");
    RunStudio(units, [&](TInstanceData*, TMainForm& iForm) {
        TCartwallForm* window = iForm.Cartwall();
        ASSERT_NE(window, nullptr);
        ICartwallControl* control = window->CartwallControl();
        auto* lockable = dynamic_cast<TUpdateObject*>(control);
        ASSERT_NE(lockable, nullptr);
        TCartwallOptions options = control->GetOptions();
        options.Set(coSaveConfirmation, true);
        control->SetOptions(options);
        Ref<ICartwallPageControl> page = control->GetActivePage();
        if (!page)
            page = control->AddPage(true);
        page->SetModified(true);

        QStringList questions;
        window->OnQuestion = [&](const QString& iText, bool, bool) {
            questions << iText;
            return int(dbcNo);
        };
        QStringList told;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told << box->text();
                box->accept();
            }
        });
        answer.start(20);
        SetDialogsNonInteractive(false);
        bool whileHeld = true;
        std::optional<guitest::THeldLock> held(std::in_place, *lockable);
        whileHeld = window->SaveConfirmation();
        const bool gaveUp = held->Release();
        held.reset();
        const bool onceFree = window->SaveConfirmation();
        SetDialogsNonInteractive(true);
        answer.stop();

        EXPECT_FALSE(gaveUp) << "the check waited for the cartwall until its holder gave up";
        EXPECT_FALSE(whileHeld) << "nothing goes on while the pages could not be looked at";
        ASSERT_EQ(told.size(), 1) << told.join(u" | "_s).toStdString();
        EXPECT_TRUE(told.front().startsWith(u"The cartwall is busy"_s)) << told.front().toStdString();
        EXPECT_TRUE(told.front().contains(u"Nothing was changed"_s)) << told.front().toStdString();
        EXPECT_TRUE(page->GetModified());
        EXPECT_TRUE(onceFree);
        EXPECT_EQ(questions, QStringList {u"Cartwall page has been modified. Save it?"_s});
    });
}

// Every file and page command of the cartwall window waits for the cartwall a moment at most,
// also when a cart takes it while the operator is asked (a question, a file choice, a new title,
// the page's sequence): another thread holds the cartwall's lock for good from there on. The
// GUI thread keeps turning, the operator reads in the status line what was not done, nothing
// changes; once the lock is let go the same command does what it always did.
struct TCartwallCommandCase {
    const char* Name;
    // The status line's words for it, followed by the file chosen when NamesFile.
    const char* Told;
    bool NamesFile = false;
};

TEST(GuiResponsive, TheCartwallWindowsFileAndPageCommandsNeverWaitForAHeldCartwall)
{
    TProgramUnits units("[General]\nPlaylistCount=1\n[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n");
    const QString files = units.Path(u"cartfiles"_s);
    ASSERT_TRUE(QDir().mkpath(files));
    const QString wavFile = files + u"/jingle.wav"_s;
    {
        QFile wav(wavFile);
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(playouttest::ConstantWav(playouttest::kRate, 0.2f));
    }
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        TCartwallForm* window = iForm.Cartwall();
        ASSERT_NE(window, nullptr);
        if (window->isHidden())
            iForm.ToggleCartwall();
        ICartwallControl* control = window->CartwallControl();
        auto* lockable = dynamic_cast<TUpdateObject*>(control);
        ASSERT_NE(lockable, nullptr);
        TCartwallOptions options = control->GetOptions();
        options.Set(coSaveConfirmation, true);
        options.Set(coPageCloseConfirmation, true);
        options.Set(coAutoReloadFavorites, true);
        control->SetOptions(options);

        // A page with a cart made from a file, kept as three page files and a preset of one.
        Ref<ICartwallPageControl> first = control->GetActivePage();
        if (!first)
            first = control->AddPage(true);
        IFactory* factory = instance->GetFactory();
        Ref<IPlaylist> carts = factory->CreateTemporaryPlaylist();
        carts->Add(factory->CreatePlaylistItemFromFile(wavFile, factory->GetDefaultImportTasks()).get());
        ASSERT_TRUE(first->AddPlaylistItems(carts.get(), QPoint(0, 0), false));
        first->SetCaption(u"Jingles"_s);
        const QString jingles = files + u"/jingles.qcp"_s;
        first->SaveToFile(jingles);
        for (const QString& copy : {u"/opened.qcp"_s, u"/favourite.qcp"_s})
            ASSERT_TRUE(QFile::copy(jingles, files + copy));
        const QString preset = files + u"/evening.qcpx"_s;
        control->SavePageListToFile(preset);
        Ref<IStrings> favourites = MakeRef<TStringsAdapter>();
        favourites->Add(files + u"/favourite.qcp"_s);
        instance->GetConfig()->WriteSectionItems(u"gui"_s, u"Cartwall Favorites"_s, favourites.get());
        window->LoadFavorites();
        ASSERT_EQ(window->FavoritesMenu()->actions().size(), 1);

        const auto pageOf = [&](const QString& iFile) -> Ref<ICartwallPageControl> {
            const Ref<ICartwallPageControlList> pages = control->GetPages();
            for (int i = 0; i < pages->GetCount(); ++i)
                if (pages->GetItem(i)->GetFilename() == iFile)
                    return pages->GetItem(i);
            return {};
        };
        const auto activeCartCount = [&] {
            const Ref<ICartwallPageControl> page = control->GetActivePage();
            return page ? page->GetItems()->GetCount() : -1;
        };

        std::optional<guitest::THeldLock> held;
        bool holdAtAsk = false;
        const auto hold = [&] {
            if (holdAtAsk && !held)
                held.emplace(*lockable);
        };
        // The window's questions: No to saving, Yes to closing; file choices by the case.
        QString chosen;
        window->OnQuestion = [&](const QString& iText, bool, bool) {
            hold();
            return iText == u"Close page?"_s ? int(dbcYes) : int(dbcNo);
        };
        window->OnFileDialog = [&](const TCartwallFileDialog&) {
            hold();
            return chosen.isEmpty() ? QStringList() : QStringList {chosen};
        };
        window->OnInputQuery = [&](const QString&, const QString&, QString& ioValue) {
            hold();
            ioValue = u"Renamed"_s;
            return true;
        };
        window->OnShowModal = [&](QDialog& iDialog) {
            auto& editor = static_cast<TEditCartwallPageForm&>(iDialog);
            editor.MoveToSequence(0, -1);
            hold();
            editor.Apply();
        };
        const auto activate = [&](const Ref<ICartwallPageControl>& iPage) {
            const Ref<ICartwallPageControlList> pages = control->GetPages();
            for (int i = 0; i < pages->GetCount(); ++i)
                if (pages->GetItem(i).get() == iPage.get())
                    control->SetActivePageIndex(i);
            return PumpUntil([&] { return window->PageForm() && window->PageForm()->Page() == iPage.get(); }, 10000);
        };

        // Each case: made ready with the cartwall free, then run (the lock taken when the window
        // asks, or before when it asks nothing), then whether it was done.
        struct TCase {
            TCartwallCommandCase Info;
            bool HoldFirst;
            std::function<void()> Ready;
            std::function<void()> Run;
            std::function<bool()> Done;
        };
        Ref<ICartwallPageControl> target;
        int before = 0;
        const std::vector<TCase> cases = {
            {{"Open Page", "opening the page", true},
             true,
             [&] { chosen = files + u"/opened.qcp"_s; },
             [&] { window->OpenPage(chosen); },
             [&] { return pageOf(chosen) && pageOf(chosen)->GetItems()->GetCount() == 1; }},
            {{"a favourite", "opening the page", true},
             true,
             [&] { chosen = files + u"/favourite.qcp"_s; },
             [&] { window->FavoritesMenu()->actions().at(0)->trigger(); },
             [&] { return pageOf(chosen) && pageOf(chosen)->GetItems()->GetCount() == 1; }},
            {{"Open audio files", "inserting the files"},
             true,
             [&] {
                 chosen = wavFile;
                 target = pageOf(jingles);
                 ASSERT_TRUE(activate(target));
                 before = activeCartCount();
                 // Where the context menu opened: a free cell of the page.
                 const QPoint free = window->PageForm()->mapToGlobal(
                     QPoint(window->PageForm()->width() * 5 / 8, window->PageForm()->height() * 3 / 4));
                 QCursor::setPos(free);
                 QContextMenuEvent event(QContextMenuEvent::Mouse, window->mapFromGlobal(free), free);
                 QApplication::sendEvent(window, &event);
                 window->PopupMenu()->hide();
             },
             [&] { window->OpenAudioFiles(); },
             [&] { return activeCartCount() == before + 1; }},
            {{"Load Preset", "loading the preset"},
             false,
             [&] {
                 chosen = preset;
                 control->AddPage(true);
                 ASSERT_TRUE(
                     PumpUntil([&] { return window->Tabs()->count() == control->GetPages()->GetCount(); }, 10000));
             },
             [&] { window->LoadPreset(); },
             [&] { return control->GetPages()->GetCount() == 1 && pageOf(jingles); }},
            {{"Save Preset", "saving the preset"},
             false,
             [&] {
                 chosen = files + u"/saved.qcpx"_s;
                 QFile::remove(chosen);
             },
             [&] { window->SavePreset(); },
             [&] { return QFile::exists(chosen); }},
            {{"Save Page", "saving the page"},
             false,
             [&] { chosen = files + u"/saved.qcp"_s; },
             [&] { window->SavePage(control->GetActivePageIndex()); },
             [&] { return QFile::exists(chosen); }},
            {{"Rename Page", "renaming the page"},
             false,
             [&] { control->GetActivePage()->SetCaption(u"Jingles"_s); },
             [&] { window->RenamePage(); },
             [&] { return control->GetActivePage()->GetCaption() == u"Renamed"_s; }},
            {{"Page Settings", "the page settings"},
             false,
             [&] { control->GetActivePage()->SetSequence(MakeRef<TStringsAdapter>().get()); },
             [&] { window->EditPageSettings(); },
             [&] { return control->GetActivePage()->GetSequence()->GetCount() == 1; }},
            {{"New Page on the toolbar", "the toolbar button"},
             true,
             [&] { before = control->GetPages()->GetCount(); },
             [&] { window->ExecuteToolbarButton(ctbNewPage); },
             [&] { return control->GetPages()->GetCount() == before + 1; }},
            {{"Close Page (asked first)", "closing the page"},
             false,
             [&] {
                 target = control->AddPage(true);
                 Ref<IPlaylist> cart = factory->CreateTemporaryPlaylist();
                 cart->Add(factory->CreatePlaylistItemFromFile(wavFile, factory->GetDefaultImportTasks()).get());
                 ASSERT_TRUE(target->AddPlaylistItems(cart.get(), QPoint(0, 0), false));
                 target->SaveToFile(files + u"/closing.qcp"_s);
                 ASSERT_TRUE(activate(target));
             },
             [&] { window->ClosePage(control->GetActivePageIndex()); },
             [&] { return !pageOf(files + u"/closing.qcp"_s); }},
        };

        for (const TCase& test : cases) {
            SCOPED_TRACE(test.Info.Name);
            test.Ready();
            if (::testing::Test::HasFatalFailure())
                return;
            QCoreApplication::processEvents();
            ASSERT_FALSE(test.Done()) << "done before it ran";

            std::vector<qint64> ticks;
            QElapsedTimer clock;
            clock.start();
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
            ticker.start(20);
            holdAtAsk = true;
            if (test.HoldFirst)
                hold();
            test.Run();
            ASSERT_TRUE(held) << "the cartwall was never taken: the case does not ask what it should";
            const qint64 heldSince = clock.elapsed();
            ASSERT_TRUE(PumpUntil([&] { return clock.elapsed() - heldSince > 300; }, 30000));
            QString told = u"so %1"_s.arg(QString::fromUtf8(test.Info.Told));
            if (test.Info.NamesFile)
                told += u' ' + chosen;
            EXPECT_TRUE(PumpUntil([&] {
                return iForm.StatusText(0).contains(u"cartwall is busy"_s) && iForm.StatusText(0).contains(told);
            }, 5000)) << iForm.StatusText(0).toStdString();
            holdAtAsk = false;
            const bool gaveUp = held->Release();
            held.reset();
            ticker.stop();
            EXPECT_FALSE(gaveUp) << "the GUI thread waited for the cartwall until its holder gave up";
            qint64 longest = ticks.empty() ? clock.elapsed() : ticks.front();
            for (std::size_t i = 1; i < ticks.size(); ++i)
                longest = std::max(longest, ticks[i] - ticks[i - 1]);
            EXPECT_LE(longest, 100) << "the GUI thread stood still for " << longest << " ms";
            EXPECT_FALSE(test.Done()) << "done once let go, without being asked again";

            // Once free, the same command as ever.
            test.Run();
            EXPECT_TRUE(PumpUntil(test.Done, 10000)) << "not done once the cartwall was free";
            ASSERT_TRUE(WaitForCartwallLoads(60000));
        }
    });
}

// A page or preset file on a share that does not answer (here a named pipe whose reads wait) is
// read on a worker: Open Page and Load Preset wait for it a while at most with the GUI thread's
// events going on (its 20 ms timer never stops), and the page or the preset's pages follow once
// the file comes.
enum class TSlowFileKind { Page, Preset };

struct TSlowFileCase {
    const char* Name;
    TSlowFileKind Kind;
    // A cart's report keeps the cartwall a moment (300 ms, longer than an action's look) from
    // the file choice on (Load Preset), or from the command on (Open Page).
    bool HeldAMoment = false;
};

class GuiResponsiveSlowCartwallFile : public ::testing::TestWithParam<TSlowFileCase> {};

// A file on a share that does not answer: a named pipe that opens at once and whose reads wait.
// Answered when told, or after ten seconds whatever happens (were the file read on the GUI
// thread, the test would stand there until then): a reader already in it gets iContent and its
// end, and the name is an ordinary file of that content from then on (a file is read more than
// once). TimedOut says how it was answered.
class TSlowShare {
public:
    explicit TSlowShare(const QString& iPipe) : fPath(iPipe)
    {
        const QByteArray name = QFile::encodeName(iPipe);
        // Held open for reading and writing, so a reader's open does not wait, its reads do.
        if (::mkfifo(name.constData(), 0600) == 0)
            fPipe = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        fThread = std::thread([this] { Serve(); });
    }
    ~TSlowShare()
    {
        Answer({});
        fThread.join();
    }
    bool Valid() const { return fPipe >= 0; }
    // Answers with iContent, unless answered already.
    void Answer(const QByteArray& iContent)
    {
        {
            std::lock_guard lock(fMutex);
            if (fAnswer)
                return;
            fAnswer = true;
            fContent = iContent;
        }
        fChanged.notify_all();
    }
    bool TimedOut()
    {
        std::lock_guard lock(fMutex);
        return fTimedOut;
    }

private:
    void Serve()
    {
        QByteArray content;
        {
            std::unique_lock lock(fMutex);
            fTimedOut = !fChanged.wait_for(lock, std::chrono::seconds(10), [this] { return fAnswer; });
            content = fContent;
        }
        if (fPipe < 0)
            return;
        {
            QFile copy(fPath + u".answer"_s);
            if (copy.open(QIODevice::WriteOnly)) {
                copy.write(content);
                copy.close();
                ::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(fPath).constData());
            }
        }
        // The pipe holds what a waiting reader gets; nobody may be reading, so it never waits
        // for room longer than a few seconds.
        ::fcntl(fPipe, F_SETFL, ::fcntl(fPipe, F_GETFL) | O_NONBLOCK);
        QElapsedTimer limit;
        limit.start();
        for (qsizetype at = 0; at < content.size() && limit.elapsed() < 5000;) {
            const ssize_t written = ::write(fPipe, content.constData() + at, std::size_t(content.size() - at));
            if (written > 0)
                at += written;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fPipe);
    }

    const QString fPath;
    int fPipe = -1;
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fAnswer = false;
    bool fTimedOut = false;
    QByteArray fContent;
    std::thread fThread;
};

TEST_P(GuiResponsiveSlowCartwallFile, IsReadOffTheGuiThread)
{
    const TSlowFileCase& test = GetParam();
    TProgramUnits units(kCartwallStudioIni);
    const QString files = units.Path(u"cartfiles"_s);
    ASSERT_TRUE(QDir().mkpath(files));
    const QString wavFile = files + u"/jingle.wav"_s;
    {
        QFile wav(wavFile);
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(playouttest::ConstantWav(playouttest::kRate, 0.2f));
    }
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        TCartwallForm* window = iForm.Cartwall();
        ASSERT_NE(window, nullptr);
        ICartwallControl* control = window->CartwallControl();
        Ref<ICartwallPageControl> first = control->GetActivePage();
        if (!first)
            first = control->AddPage(true);
        IFactory* factory = instance->GetFactory();
        Ref<IPlaylist> carts = factory->CreateTemporaryPlaylist();
        carts->Add(factory->CreatePlaylistItemFromFile(wavFile, factory->GetDefaultImportTasks()).get());
        ASSERT_TRUE(first->AddPlaylistItems(carts.get(), QPoint(0, 0), false));
        const QString jingles = files + u"/jingles.qcp"_s;
        first->SaveToFile(jingles);
        const QString preset = files + u"/evening.qcpx"_s;
        control->SavePageListToFile(preset);
        control->AddPage(true);
        const QString source = test.Kind == TSlowFileKind::Preset ? preset : jingles;
        QFile sourceFile(source);
        ASSERT_TRUE(sourceFile.open(QIODevice::ReadOnly));
        const QByteArray content = sourceFile.readAll();
        const QString pipe = files + u"/slow."_s + QFileInfo(source).suffix();
        TSlowShare share(pipe);
        ASSERT_TRUE(share.Valid());

        window->OnQuestion = [](const QString&, bool, bool) { return int(dbcNo); };
        std::optional<guitest::THeldLock> held;
        bool gaveUp = false;
        const auto holdAMoment = [&] {
            if (!test.HeldAMoment)
                return;
            held.emplace(*dynamic_cast<TUpdateObject*>(control));
            QTimer::singleShot(300, [&] { gaveUp = held->Release(); });
        };
        window->OnFileDialog = [&](const TCartwallFileDialog&) {
            holdAMoment();
            return QStringList {pipe};
        };
        TGuiTicker ticker;
        switch (test.Kind) {
        case TSlowFileKind::Preset: window->LoadPreset(); break;
        case TSlowFileKind::Page:
            holdAMoment();
            window->OpenPage(pipe);
            break;
        }
        ticker.Mark();
        PumpUntil([&] { return ticker.SinceMark() > 300; });
        share.Answer(content);
        EXPECT_FALSE(share.TimedOut()) << "the command waited for the file until the share gave up";
        // Never asleep over 100 ms; the timer's gaps only as a loaded machine keeps them.
        ExpectKeptTurning(ticker);
        EXPECT_EQ(held.has_value(), test.HeldAMoment);
        EXPECT_FALSE(gaveUp) << "the GUI thread waited for the cartwall until its holder gave up";
        EXPECT_FALSE(iForm.StatusText(0).contains(u"cartwall is busy"_s)) << iForm.StatusText(0).toStdString();

        // The file comes: the page or the preset's pages follow.
        const auto pageOf = [&](const QString& iFile) {
            const Ref<ICartwallPageControlList> pages = control->GetPages();
            for (int i = 0; i < pages->GetCount(); ++i)
                if (pages->GetItem(i)->GetFilename() == iFile)
                    return pages->GetItem(i);
            return Ref<ICartwallPageControl>();
        };
        EXPECT_TRUE(PumpUntil(
            [&] {
                switch (test.Kind) {
                case TSlowFileKind::Preset: return control->GetPages()->GetCount() == 1 && bool(pageOf(jingles));
                case TSlowFileKind::Page: {
                    const Ref<ICartwallPageControl> page = pageOf(pipe);
                    return page && page->GetItems()->GetCount() == 1;
                }
                }
                return false;
            },
            30000));
        EXPECT_TRUE(WaitForCartwallLoads(60000));
        const Ref<ICartwallPageControl> active = control->GetActivePage();
        EXPECT_TRUE(PumpUntil([&] { return window->PageForm() && window->PageForm()->Page() == active.get(); }, 10000))
            << "the window shows the pages that came";
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiResponsiveSlowCartwallFile,
                         ::testing::Values(TSlowFileCase {"OpenPage", TSlowFileKind::Page},
                                           TSlowFileCase {"LoadPreset", TSlowFileKind::Preset},
                                           TSlowFileCase {"LoadPresetWhileACartKeepsTheCartwallAMoment",
                                                          TSlowFileKind::Preset, true},
                                           TSlowFileCase {"OpenPageWhileACartKeepsTheCartwallAMoment",
                                                          TSlowFileKind::Page, true}),
                         [](const ::testing::TestParamInfo<TSlowFileCase>& iInfo) { return iInfo.param.Name; });
}  // namespace

namespace {

// The default preset ("default.qcpx" of the configuration folder) on a share that does not answer
// at the studio's start: the studio shows without waiting for it, its GUI thread keeps turning,
// and the preset's pages come once the file does.
TEST(GuiResponsive, TheDefaultPresetOnASlowShareDoesNotHoldTheStart)
{
    TProgramUnits units(kCartwallStudioIni);
    const QString files = units.Path(u"cartfiles"_s);
    ASSERT_TRUE(QDir().mkpath(files));
    const QString pipe = units.Root() + u"config/default.qcpx"_s;
    TSlowShare share(pipe);
    ASSERT_TRUE(share.Valid());
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        EXPECT_FALSE(share.TimedOut()) << "the studio's start waited for the default preset";
        ASSERT_EQ(QDir(instance->GetConfigFolder()).filePath(u"default.qcpx"_s), QDir::cleanPath(pipe));
        const TShownCartwall cartwall = ShowCartwall(iForm);
        ASSERT_TRUE(cartwall);
        ICartwallControl* control = cartwall.Control;

        // The preset's page: a cart from memory on a page of its own, kept as a page file.
        const QString jingles = files + u"/jingles.qcp"_s;
        QByteArray preset;
        {
            const Ref<TMemoryFileData> audio = CartAudio(instance);
            Ref<IPlaylist> carts = instance->GetFactory()->CreateTemporaryPlaylist();
            carts->Add(MemoryItem(instance, u"Jingle"_s, audio.get()).get());
            const Ref<ICartwallPageControl> page = control->AddPage(false);
            ASSERT_TRUE(page->AddPlaylistItems(carts.get(), QPoint(0, 0), false));
            page->SaveToFile(jingles);
            const QString written = files + u"/preset.qcpx"_s;
            control->SavePageListToFile(written);
            QFile file(written);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            preset = file.readAll();
            const Ref<ICartwallPageControlList> pages = control->GetPages();
            for (int i = pages->GetCount() - 1; i >= 0; --i)
                if (pages->GetItem(i).get() == page.get())
                    control->DeletePage(i);
        }
        const auto hasPreset = [&] {
            const Ref<ICartwallPageControlList> pages = control->GetPages();
            return pages->GetCount() == 1 && pages->GetItem(0)->GetFilename() == jingles
                   && pages->GetItem(0)->GetItems()->GetCount() == 1;
        };
        EXPECT_FALSE(hasPreset());

        TGuiTicker ticker;
        ticker.Mark();
        PumpUntil([&] { return ticker.SinceMark() > 300; });
        share.Answer(preset);
        EXPECT_FALSE(share.TimedOut());
        ExpectKeptTurning(ticker);
        EXPECT_TRUE(PumpUntil(hasPreset, 30000)) << "the preset's pages did not come";
        EXPECT_TRUE(WaitForCartwallLoads(60000));
        const Ref<ICartwallPageControl> active = control->GetActivePage();
        EXPECT_TRUE(PumpUntil(
            [&] { return cartwall.Window->PageForm() && cartwall.Window->PageForm()->Page() == active.get(); }, 10000))
            << "the window shows the preset's page";
    });
}

// Local files dropped onto the cartwall, or chosen with the menu's "Open audio files...", have
// their tags read on the window's file worker: a file on a share that does not answer (a named
// pipe whose open waits) keeps the GUI thread turning, and the carts come once the file does,
// where they were dropped: onto a stopped cart's button (the cart replaced), onto an empty cell
// of the grid, onto the window without a page (a new page), or at the cell the menu opened over.
// A window closed before the file comes takes its drop with it; a window deleted while its menu
// command waits for the file takes the command with it, and nothing of it is touched after.
enum class TDropSite { Cart, Grid, EmptyWindow, WindowClosed, MenuCommand, MenuCommandWindowDeleted };

struct TSlowDropCase {
    const char* Name;
    TDropSite Site;
};

class GuiResponsiveSlowDrop : public ::testing::TestWithParam<TSlowDropCase> {};

// A file on a share whose open does not answer: a named pipe nobody writes to, so a reader's open
// waits (the tag reader takes a pipe for an empty file, so it is the open that must wait). Answered
// when told, or after ten seconds whatever happens: the name is an ordinary file of iContent from
// then on, and a reader waiting in the open gets an empty file. TimedOut says how it was answered.
class TSlowOpen {
public:
    explicit TSlowOpen(const QString& iPipe) : fPath(iPipe)
    {
        fValid = ::mkfifo(QFile::encodeName(iPipe).constData(), 0600) == 0;
        fThread = std::thread([this] { Serve(); });
    }
    ~TSlowOpen()
    {
        Answer({});
        fThread.join();
    }
    bool Valid() const { return fValid; }
    void Answer(const QByteArray& iContent)
    {
        {
            std::lock_guard lock(fMutex);
            if (fAnswer)
                return;
            fAnswer = true;
            fContent = iContent;
        }
        fChanged.notify_all();
    }
    bool TimedOut()
    {
        std::lock_guard lock(fMutex);
        return fTimedOut;
    }

private:
    void Serve()
    {
        QByteArray content;
        {
            std::unique_lock lock(fMutex);
            fTimedOut = !fChanged.wait_for(lock, std::chrono::seconds(10), [this] { return fAnswer; });
            content = fContent;
        }
        if (!fValid)
            return;
        const QByteArray name = QFile::encodeName(fPath);
        // Opened for writing only when a reader waits in its open (else ENXIO): the reader's open
        // returns once the ordinary file has taken the name.
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QFile copy(fPath + u".answer"_s);
        if (copy.open(QIODevice::WriteOnly)) {
            copy.write(content);
            copy.close();
            ::rename(QFile::encodeName(copy.fileName()).constData(), name.constData());
        }
        if (writer >= 0)
            ::close(writer);
    }

    const QString fPath;
    bool fValid = false;
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fAnswer = false;
    bool fTimedOut = false;
    QByteArray fContent;
    std::thread fThread;
};

// Drops local files onto a widget at a point of it, as a file manager would; whether the drop
// was taken.
bool DropLocalFiles(QWidget* iTarget, const QPoint& iPoint, const QStringList& iFiles)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : iFiles)
        urls.append(QUrl::fromLocalFile(file));
    data.setUrls(urls);
    QDragEnterEvent enter(iPoint, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iTarget, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(iPoint), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iTarget, &drop);
    return drop.isAccepted();
}

TEST_P(GuiResponsiveSlowDrop, ReadsTheFilesOffTheGuiThread)
{
    const TSlowDropCase& test = GetParam();
    TProgramUnits units(kCartwallStudioIni);
    const QString files = units.Path(u"dropfiles"_s);
    ASSERT_TRUE(QDir().mkpath(files));
    const QString pipe = files + u"/Slow Song.wav"_s;
    TSlowOpen share(pipe);
    ASSERT_TRUE(share.Valid());
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        const TShownCartwall cartwall = ShowCartwall(iForm);
        ASSERT_TRUE(cartwall);
        ICartwallControl* control = cartwall.Control;
        const Ref<TMemoryFileData> audio = CartAudio(instance);
        Ref<ICartwallPageControl> page = control->GetActivePage();
        if (!page)
            page = control->AddPage(true);
        if (test.Site == TDropSite::EmptyWindow) {
            while (control->GetPages()->GetCount() > 0)
                control->DeletePage(0);
        } else {
            Ref<IPlaylist> carts = instance->GetFactory()->CreateTemporaryPlaylist();
            carts->Add(MemoryItem(instance, u"Stopped"_s, audio.get()).get());
            ASSERT_TRUE(page->AddPlaylistItems(carts.get(), QPoint(0, 0), false));
        }
        cartwall.Window->UpdatePageForm();
        TCartwallPageForm* view = cartwall.Window->PageForm();
        if (test.Site != TDropSite::EmptyWindow) {
            ASSERT_NE(view, nullptr);
            view->resize(400, 200);
            ASSERT_TRUE(PumpUntil([&] { return view->ItemInfos().size() == 1; }, 10000));
            ASSERT_TRUE(PumpUntil(
                [&] {
                    const Ref<ICartPlayerControl> player = page->GetPlayerControl(0);
                    return player && player->GetState() != psLoading;
                },
                30000));
        }
        // A cartwall held a moment (a cart's report) refuses a drop before anything is read: the
        // operator drops again.
        const auto drop = [&](QWidget* iTarget, const QPoint& iPoint) {
            return PumpUntil([&] { return DropLocalFiles(iTarget, iPoint, {pipe}); }, 30000);
        };
        // What a page holds: the caption of each cart by its top left cell.
        const auto captionAt = [&](const Ref<ICartwallPageControl>& iPage, const QPoint& iCell) {
            const Ref<ICartwallItem> cart = iPage ? iPage->GetItemAtPos(iCell) : Ref<ICartwallItem>();
            return cart ? cart->GetCaption() : QString();
        };

        // A second window over the same cartwall, closed while the file is read.
        std::unique_ptr<TCartwallForm> closing;
        if (test.Site == TDropSite::WindowClosed || test.Site == TDropSite::MenuCommandWindowDeleted) {
            closing = std::make_unique<TCartwallForm>(nullptr, true, control, instance, cartwall.Window->SkinManager());
            closing->UpdatePageForm();
            ASSERT_NE(closing->PageForm(), nullptr);
            closing->PageForm()->resize(400, 200);
        }

        TGuiTicker ticker;
        ticker.Mark();
        switch (test.Site) {
        case TDropSite::Cart: {
            TCartPlayerForm* button = view->ItemInfos().front()->Button();
            ASSERT_TRUE(drop(button, button->rect().center()));
            break;
        }
        case TDropSite::Grid:
            // The second cell of the four by two grid.
            ASSERT_TRUE(drop(view, QPoint(view->width() * 3 / 8, view->height() / 4)));
            break;
        case TDropSite::EmptyWindow:
            ASSERT_EQ(view, nullptr);
            ASSERT_TRUE(drop(cartwall.Window, cartwall.Window->rect().center()));
            break;
        case TDropSite::WindowClosed:
            ASSERT_TRUE(drop(closing->PageForm(), QPoint(350, 150)));
            break;
        case TDropSite::MenuCommand:
        case TDropSite::MenuCommandWindowDeleted: {
            // The menu opened over the second cell of the grid; the command waits for the file a
            // while with the window's events going on, in which the share answers, or the window
            // is deleted and the share answers after.
            const bool deleted = test.Site == TDropSite::MenuCommandWindowDeleted;
            TCartwallForm* window = deleted ? closing.get() : cartwall.Window;
            TCartwallPageForm* pageView = window->PageForm();
            const QPoint at = pageView->mapToGlobal(QPoint(pageView->width() * 3 / 8, pageView->height() / 4));
            QCursor::setPos(at);
            QContextMenuEvent menu(QContextMenuEvent::Mouse, window->mapFromGlobal(at), at);
            QApplication::sendEvent(window, &menu);
            window->PopupMenu()->hide();
            window->OnFileDialog = [&](const TCartwallFileDialog&) { return QStringList {pipe}; };
            const QPointer<TCartwallForm> guard(window);
            QTimer::singleShot(300, [&, deleted] {
                if (deleted)
                    closing.reset();
                share.Answer(playouttest::ConstantWav(playouttest::kRate, 0.2f));
            });
            window->OpenAudioFiles();
            EXPECT_EQ(guard.isNull(), deleted);
            break;
        }
        }
        PumpUntil([&] { return ticker.SinceMark() > 300; });
        if (closing)
            closing.reset();
        share.Answer(playouttest::ConstantWav(playouttest::kRate, 0.2f));
        EXPECT_FALSE(share.TimedOut()) << "the drop waited for the file until the share gave up";
        ExpectKeptTurning(ticker);

        EXPECT_TRUE(WaitForCartwallLoads(60000));
        switch (test.Site) {
        case TDropSite::Cart:
            EXPECT_TRUE(PumpUntil([&] { return captionAt(page, QPoint(0, 0)) == u"Slow Song"_s; }, 30000));
            EXPECT_EQ(page->GetItems()->GetCount(), 1) << "the stopped cart was replaced";
            break;
        case TDropSite::Grid:
        case TDropSite::MenuCommand:
            EXPECT_TRUE(PumpUntil([&] { return captionAt(page, QPoint(1, 0)) == u"Slow Song"_s; }, 30000));
            EXPECT_EQ(captionAt(page, QPoint(0, 0)), u"Stopped"_s);
            EXPECT_EQ(page->GetItems()->GetCount(), 2);
            break;
        case TDropSite::EmptyWindow:
            // On a new page, at the cell under the point.
            EXPECT_TRUE(PumpUntil(
                [&] {
                    if (control->GetPages()->GetCount() != 1)
                        return false;
                    const Ref<ICartwallItemList> carts = control->GetPages()->GetItem(0)->GetItems();
                    return carts->GetCount() == 1 && carts->GetItem(0)->GetCaption() == u"Slow Song"_s;
                },
                30000));
            break;
        case TDropSite::WindowClosed:
        case TDropSite::MenuCommandWindowDeleted:
            // The worker's end, posted before it counted itself done, reaches no window.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(page->GetItems()->GetCount(), 1);
            EXPECT_EQ(captionAt(page, QPoint(0, 0)), u"Stopped"_s);
            break;
        }
        if (test.Site != TDropSite::WindowClosed && test.Site != TDropSite::MenuCommandWindowDeleted
            && cartwall.Window->PageForm()) {
            EXPECT_TRUE(PumpUntil(
                [&] {
                    TCartwallPageForm* shown = cartwall.Window->PageForm();
                    return shown && int(shown->ItemInfos().size()) == int(shown->Page()->GetItems()->GetCount());
                },
                10000))
                << "the page view shows the carts that came";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Sites, GuiResponsiveSlowDrop,
                         ::testing::Values(TSlowDropCase {"OntoAStoppedCart", TDropSite::Cart},
                                           TSlowDropCase {"OntoAnEmptyCell", TDropSite::Grid},
                                           TSlowDropCase {"OntoTheWindowWithoutAPage", TDropSite::EmptyWindow},
                                           TSlowDropCase {"OntoAWindowClosedBeforeTheFileComes",
                                                          TDropSite::WindowClosed},
                                           TSlowDropCase {"OpenAudioFilesFromTheMenu", TDropSite::MenuCommand},
                                           TSlowDropCase {"OpenAudioFilesOfAWindowDeletedMeanwhile",
                                                          TDropSite::MenuCommandWindowDeleted}),
                         [](const ::testing::TestParamInfo<TSlowDropCase>& iInfo) { return iInfo.param.Name; });

// A page file is written on a worker. One that cannot be written (its folder is not there) is
// told in the status line, the page kept modified under its old name and the save answered
// false (so a close waits); one that can is the page's file from then on, the page no longer
// modified.
TEST(GuiResponsive, APageFileThatCannotBeWrittenIsToldAndThePageStaysModified)
{
    TProgramUnits units(kCartwallStudioIni);
    const QString files = units.Path(u"cartfiles"_s);
    ASSERT_TRUE(QDir().mkpath(files));
    RunStudio(units, [&](TInstanceData* instance, TMainForm& iForm) {
        const TShownCartwall cartwall = ShowCartwall(iForm);
        ASSERT_TRUE(cartwall);
        ICartwallControl* control = cartwall.Control;
        Ref<ICartwallPageControl> page = control->GetActivePage();
        if (!page)
            page = control->AddPage(true);
        const Ref<TMemoryFileData> audio = CartAudio(instance);
        Ref<IPlaylist> carts = instance->GetFactory()->CreateTemporaryPlaylist();
        carts->Add(MemoryItem(instance, u"Jingle"_s, audio.get()).get());
        ASSERT_TRUE(page->AddPlaylistItems(carts.get(), QPoint(0, 0), false));
        page->SetCaption(u"Jingles"_s);
        page->SetModified(true);
        const QString tab = TCartwallForm::TabText(u"Jingles"_s, {}, true);
        ASSERT_TRUE(PumpUntil([&] { return cartwall.Window->Tabs()->tabText(0) == tab; }, 10000));

        QString chosen;
        cartwall.Window->OnFileDialog = [&](const TCartwallFileDialog&) { return QStringList {chosen}; };
        const struct {
            const char* Name;
            QString File;
            bool Saved;
        } cases[] = {{"a folder that is not there", files + u"/gone/jingles.qcp"_s, false},
                     {"a folder that is there", files + u"/jingles.qcp"_s, true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            chosen = c.File;
            TGuiTicker ticker;
            ticker.Mark();
            EXPECT_EQ(cartwall.Window->SavePage(control->GetActivePageIndex()), c.Saved);
            EXPECT_TRUE(WaitForCartwallLoads(60000));
            const QString told = u"Cannot save the cartwall page %1"_s.arg(c.File);
            if (c.Saved) {
                EXPECT_TRUE(PumpUntil([&] { return !page->GetModified(); }, 10000));
                EXPECT_EQ(page->GetFilename(), c.File);
                EXPECT_TRUE(QFile::exists(c.File));
                EXPECT_TRUE(PumpUntil(
                    [&] { return cartwall.Window->Tabs()->tabText(0) == TCartwallForm::TabText(u"Jingles"_s, c.File, false); },
                    10000))
                    << cartwall.Window->Tabs()->tabText(0).toStdString();
                EXPECT_FALSE(iForm.StatusText(0).contains(told)) << iForm.StatusText(0).toStdString();
            } else {
                EXPECT_TRUE(PumpUntil([&] { return iForm.StatusText(0).contains(told); }, 10000))
                    << iForm.StatusText(0).toStdString();
                EXPECT_TRUE(page->GetModified());
                EXPECT_TRUE(page->GetFilename().isEmpty()) << page->GetFilename().toStdString();
                EXPECT_EQ(cartwall.Window->Tabs()->tabText(0), tab);
                EXPECT_FALSE(QFile::exists(c.File));
            }
            ExpectKeptTurning(ticker);
        }
    });
}

}  // namespace

namespace {

// A narrow playlist window hides what does not fit by priority instead of letting the end-time
// box, aligned right, cover the automation buttons: the shown buttons never overlap and stay
// inside the bar.
TEST(GuiResponsive, ANarrowControlBarHidesTheDurationBoxRatherThanCoverNext)
{
    startuptest::TStartupInstance run;
    const Ref<IPlayoutEngine> engine = run.StartPlayout();
    const Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    ASSERT_TRUE(control);
    control->SetAutomation(true);
    TSkinManager skin(run.Path(u"skin.ini"_s));
    TPlaybackForm form(nullptr, control.get(), run.instance(), &skin);
    form.show();
    const TControlBarButton2 buttons[] = {cbbAssist, cbbAuto, cbbStop, cbbPlay, cbbNext, cbbEndTime, cbbAutoFloat};
    struct TCase {
        int Width;
        bool EndTimeShown;
        bool AutoFloatShown;
    };
    // The buttons on the left take 353 pixels, the end-time box 171 and AutoFloat 50.
    for (const TCase& c : {TCase {900, true, true}, TCase {560, true, false}, TCase {400, false, false}}) {
        SCOPED_TRACE(c.Width);
        form.resize(c.Width, 300);
        PumpUntil([&] { return form.width() == c.Width; }, 5000);
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.ControlBarButtonShown(cbbNext)) << "Next is never given up for the duration box";
        EXPECT_EQ(form.ControlBarButtonShown(cbbEndTime), c.EndTimeShown);
        EXPECT_EQ(form.ControlBarButtonShown(cbbAutoFloat), c.AutoFloatShown);
        std::vector<QRect> shown;
        for (TControlBarButton2 button : buttons)
            if (form.ControlBarButtonShown(button)) {
                const QRect rect = form.ControlBarButton(button)->parentWidget()->geometry();
                EXPECT_GE(rect.left(), 0) << int(button);
                EXPECT_LE(rect.right(), c.Width - 1) << int(button);
                for (const QRect& other : shown)
                    EXPECT_FALSE(rect.intersects(other)) << int(button) << " overlaps another button";
                shown.push_back(rect);
            }
    }
    control->SetAutomation(false);
}

}  // namespace
