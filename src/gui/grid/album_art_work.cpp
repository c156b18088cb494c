/*
 * Passes picture requests from grid passes to one worker thread and the results back, through a
 * map keyed by file name and guarded by a mutex. Update adds unfinished entries and wakes the
 * worker; WorkerProc reads one file at a time, marks its entry done and calls the work-done
 * callback, and a later Update hands the result out and removes the entry. The mutex is released
 * while a file is read, so a slow read does not hold up a pass.
 */
#include "gui/grid/album_art_work.h"

#include "classes/enums/enum_conv.h"
#include "classes/threads/simple_thread.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QCoreApplication>

#include <exception>
#include <set>

using namespace Qt::StringLiterals;

namespace {
// An idle worker looks again this often even without a signal.
constexpr std::uint32_t kIdleWaitMs = 10000;
}  // namespace

TAlbumArtWorkList::TAlbumArtWorkList(TAlbumArtExtractor iExtractor, std::function<void()> iWorkDone)
    : fExtractor(std::move(iExtractor)), fWorkDone(std::move(iWorkDone))
{
    fThread = std::make_unique<TSimpleThread>(
        false, [this] { WorkerProc(); }, u"AlbumArt Work Thread"_s);
}

// WorkerProc uses the mutex, the map and both callbacks, so the thread has to end before they are
// destroyed.
TAlbumArtWorkList::~TAlbumArtWorkList() { fThread.reset(); }

int TAlbumArtWorkList::EntryCount() const
{
    std::lock_guard lock(fMutex);
    return int(fWork.size());
}

void TAlbumArtWorkList::Update(const std::vector<QString>& iFiles,
                               const std::function<void(std::size_t, const TAlbumArtInfo&)>& iApply)
{
    bool added = false;
    {
        std::lock_guard lock(fMutex);
        std::set<QString> finished;
        for (std::size_t i = 0; i < iFiles.size(); ++i) {
            const QString& file = iFiles[i];
            if (file.isEmpty())
                continue;
            auto it = fWork.find(file);
            if (it == fWork.end()) {
                TAlbumArtInfo info;
                info.Filename = file;
                fWork.emplace(file, std::move(info));
                added = true;
            } else if (it->second.WorkDone) {
                // Runs with the mutex held, so iApply must not call Update or EntryCount: the
                // mutex is not recursive.
                iApply(i, it->second);
                // Erasing here would break files shared by rows: with rows A and A, the second
                // would find no entry and queue A for another read.
                finished.insert(file);
            }
        }
        for (const QString& file : finished)
            fWork.erase(file);
    }
    if (added)
        fThread->SignalEvent();
}

void TAlbumArtWorkList::WorkerProc()
{
    while (!TSimpleThread::CurrentTerminated()) {
        QString file;
        {
            std::lock_guard lock(fMutex);
            // Takes the first unfinished entry in name order, not in the order of the requests.
            for (const auto& [name, info] : fWork)
                if (!info.WorkDone) {
                    file = name;
                    break;
                }
        }
        if (file.isEmpty()) {
            TSimpleThread::WaitForCurrentEvent(kIdleWaitMs);
            continue;
        }
        bool found = false;
        QString mime;
        QByteArray data;
        // An exception must not leave the loop, or the remaining entries would go unread.
        try {
            found = fExtractor && fExtractor(file, mime, data);
        } catch (const std::exception& e) {
            found = false;
            GuiLogWarning(TranslateText("Error loading album art for %1: %2").arg(file, QString::fromUtf8(e.what())));
        } catch (...) {
            found = false;
            GuiLogWarning(TranslateText("Error loading album art for %1: %2").arg(file, u"unknown exception"_s));
        }
        // Failed reads and files without a picture count too.
        ++fExtractions;
        bool report = false;
        {
            std::lock_guard lock(fMutex);
            auto it = fWork.find(file);
            // Gone meanwhile: the result is dropped.
            if (it != fWork.end()) {
                // Set after a failure as well; otherwise the scan above would pick the same file
                // again and again.
                it->second.WorkDone = true;
                // An extractor that reports success but delivers no bytes counts as having no
                // picture.
                it->second.HasAlbumArt = found && !data.isEmpty();
                it->second.MimeType = found ? mime : QString();
                it->second.Data = found ? data : QByteArray();
                report = true;
            }
        }
        if (report && fWorkDone) {
            try {
                fWorkDone();
            } catch (...) {
                GuiLogWarning(u"Album art: the grid could not be told of a result"_s);
            }
        }
    }
}
