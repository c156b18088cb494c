/*
 * Adds a file drop to the playlist's copy and paste. A copy lets the base class put down its own
 * forms, then adds the local files of the file items and their export names. A paste tries the
 * base class first and imports dropped files only if that took nothing. Naming and importing are
 * done by two hooks shared by the whole program.
 */
#include "playlist/playlist/playlist_clipboard.h"

#include "classes/files/file_tools.h"
#include "classes/persist/clipboard.h"
#include "classes/persist/progress.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist.h"

#include <QtCore/QFileInfo>

#include <mutex>

namespace {

std::mutex gHooksMutex;
TPlaylistExportNamer gExportNamer;
TPlaylistFileDropInserter gFileDropInserter;

TPlaylistExportNamer ExportNamer()
{
    // Returns a copy, so the hook runs after the mutex is released; a hook that installed another
    // one while it was held would deadlock.
    std::lock_guard lock(gHooksMutex);
    return gExportNamer;
}

TPlaylistFileDropInserter FileDropInserter()
{
    std::lock_guard lock(gHooksMutex);
    return gFileDropInserter;
}

}  // namespace

void SetPlaylistExportNamer(TPlaylistExportNamer iNamer)
{
    std::lock_guard lock(gHooksMutex);
    gExportNamer = std::move(iNamer);
}

void SetPlaylistFileDropInserter(TPlaylistFileDropInserter iInserter)
{
    std::lock_guard lock(gHooksMutex);
    gFileDropInserter = std::move(iInserter);
}

void TPlaylist::DoCopyToClipboard()
{
    TSerializableList::DoCopyToClipboard();
    const TPlaylistExportNamer namer = ExportNamer();
    QStringList files, exportNames;
    for (int i = 0; i < ItemCount(); ++i) {
        auto* item = dynamic_cast<IPlaylistItem*>(ItemAt(i));
        IFilePlaylistItem* file = item ? item->AsFile() : nullptr;
        if (!file)
            continue;
        const QString filename = file->GetFilename();
        if (filename.isEmpty() || GetFileLocationKind(filename) != flkLocal)
            continue;
        files.append(filename);
        // Taken after the append, so numbers start at 1 and skipped items leave no gap: a local
        // file, an item without a file and another local file give 1 and 2.
        const std::int32_t number = std::int32_t(files.size());
        // Adds one name per entry of files, in the same order, because FileNameMapW pairs names
        // with dropped files by position.
        exportNames.append(namer ? namer(Instance(), item, number) : QFileInfo(filename).fileName());
    }
    if (files.isEmpty())
        return;
    ClipboardSetFiles(files);
    const TClipboardFormat mapFormat = ClipboardRegisterFormat(QStringLiteral("FileNameMapW"));
    if (mapFormat == 0)
        throw EClipboardError(QStringLiteral("The clipboard format FileNameMapW cannot be registered"));
    ClipboardSetText(mapFormat, ClipboardNameListText(exportNames));
}

bool TPlaylist::DoPasteFromClipboard(IProgressIndicator* iProgressIndicator)
{
    if (TSerializableList::DoPasteFromClipboard(iProgressIndicator))
        return true;
    const TPlaylistFileDropInserter inserter = FileDropInserter();
    if (!inserter || !ClipboardHasFormat(CF_HDROP))
        return false;
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    const QStringList files = ClipboardGetFiles();
    // Made apart and taken over in one change: a file that cannot be imported leaves the
    // playlist as it was.
    Ref<IPlaylist> dropped = QueryRef<IPlaylist>(CreateEmpty());
    if (!dropped)
        throw Exception(QStringLiteral("%1 cannot create an empty list of its class").arg(ClassName()));
    inserter(dropped.get(), files, progress.get());
    Assign(dropped.get());
    return true;
}

bool TPlaylist::CanPasteFromClipboard()
{
    // Mirrors the test in DoPasteFromClipboard: without an inserter, a file drop is not offered
    // for pasting.
    return TSerializableList::CanPasteFromClipboard() || (FileDropInserter() && ClipboardHasFormat(CF_HDROP));
}
