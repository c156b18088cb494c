#include "playlistio/packages/playlist_package.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/persist/progress.h"
#include "classes/xml/sxml.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <algorithm>

using namespace SendalonTypes;

namespace {

// The folder of a file name, absolute, with a trailing "/".
QString PackageFolderOf(const QString& iFilename)
{
    return IncludeTrailingDelimiterOrEmpty(QFileInfo(iFilename).absolutePath());
}

// The name of iFilename's file in the package folder iTarget when the file is there already:
// named in that folder, or reached through a link (to the folder or to the file itself) or
// another spelling. Empty for a file elsewhere. Copying such a file would replace it by itself,
// or by another file of its name, before it is read.
QString NameInPackage(const QString& iFilename, const QString& iTarget, const QString& iCanonicalTarget)
{
    const QFileInfo resolved(QFileInfo(iFilename).canonicalFilePath());
    if (!iCanonicalTarget.isEmpty() && !resolved.filePath().isEmpty() && resolved.absolutePath() == iCanonicalTarget)
        return resolved.fileName();
    // A missing file the playlist names inside the folder is not looked for elsewhere either.
    if (PackageFolderOf(iFilename) == iTarget)
        return QFileInfo(iFilename).fileName();
    return QString();
}

// The last part of a stored name, whichever delimiter the system that wrote it used.
QString BareName(const QString& iFilename)
{
    const qsizetype slash = std::max(iFilename.lastIndexOf(u'/'), iFilename.lastIndexOf(u'\\'));
    return slash < 0 ? iFilename : iFilename.mid(slash + 1);
}

// "name (n).ext" for the n-th file of one name.
QString NumberedName(const QString& iName, int iNumber)
{
    const qsizetype dot = iName.lastIndexOf(u'.');
    if (dot <= 0)
        return QStringLiteral("%1 (%2)").arg(iName).arg(iNumber);
    return QStringLiteral("%1 (%2)%3").arg(iName.left(dot)).arg(iNumber).arg(iName.mid(dot));
}

// Every item of iPlaylist, the contents of containers and of all regions included, collected
// first: the walk holds each item's read lock, and the items are changed afterwards.
std::vector<Ref<IPlaylistItem>> AllItems(IPlaylist* iPlaylist)
{
    std::vector<Ref<IPlaylistItem>> items;
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
        iPlaylist->GetItem(i)->Traverse([&items](IPlaylistItem* iItem) { items.emplace_back(iItem); }, true);
    return items;
}

// The file part of a local file item; null for other items and for URLs, "dbserver:" and "ram:"
// references and empty names.
IFilePlaylistItem* LocalFileOf(IPlaylistItem* iItem)
{
    IFilePlaylistItem* file = iItem->AsFile();
    return file && GetFileLocationKind(file->GetFilename()) == flkLocal ? file : nullptr;
}

}  // namespace

std::vector<TPackageCopy> PlanPackageCopies(const QStringList& iSources, const QStringList& iTaken)
{
    QStringList sources = iSources;
    // Sorted without regard to case; names equal but for case keep a fixed order between them.
    std::sort(sources.begin(), sources.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());

    QSet<QString> taken;
    for (const QString& name : iTaken)
        taken.insert(name.toCaseFolded());
    std::vector<TPackageCopy> copies;
    copies.reserve(std::size_t(sources.size()));
    for (const QString& source : sources) {
        const QString bare = BareName(source);
        QString name = bare;
        for (int number = 2; taken.contains(name.toCaseFolded()); ++number)
            name = NumberedName(bare, number);
        taken.insert(name.toCaseFolded());
        copies.push_back({source, name});
    }
    return copies;
}

// ---- exporter

void TQVPEPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("QVPEExport").Description("Export Playlist").Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvpe"));
}

void TQVPEPlaylistExporter::SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename,
                                         IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    const QString target = PackageFolderOf(iFilename);
    const QString canonicalTarget = QFileInfo(target).canonicalFilePath();

    Ref<IPlaylist> clone = QueryRef<IPlaylist>(iPlaylist->Clone());
    if (!clone)
        throw EPlaylistStorageError(QStringLiteral("The playlist cannot be copied"));
    const std::vector<Ref<IPlaylistItem>> items = AllItems(clone.get());

    // Which files are copied and under which names is settled before anything is renamed.
    QStringList sources;
    QHash<QString, QString> packageNames;  // file name in the playlist -> name in the package
    for (const Ref<IPlaylistItem>& item : items) {
        if (IFilePlaylistItem* file = LocalFileOf(item.get())) {
            const QString name = file->GetFilename();
            if (packageNames.contains(name))
                continue;
            const QString inside = NameInPackage(name, target, canonicalTarget);
            if (inside.isEmpty())
                sources << name;
            else
                packageNames.insert(name, inside);
        }
    }
    const std::vector<TPackageCopy> copies = PlanPackageCopies(sources, packageNames.values());
    QHash<QString, QString> copyNames = packageNames;
    for (const TPackageCopy& copy : copies)
        copyNames.insert(copy.Source, copy.Name);

    for (const Ref<IPlaylistItem>& item : items) {
        item->SetDatabase(QString());
        item->SetDatabaseID(QString());
        if (IFilePlaylistItem* file = LocalFileOf(item.get())) {
            const QString name = file->GetFilename();
            file->SetFilename(copyNames.value(name, QFileInfo(name).fileName()));
        }
    }

    Ref<ISimpleProgressIndicatorAccess> access = progress->StartSimpleProgress(std::int64_t(copies.size()), rmNormal);
    for (const TPackageCopy& copy : copies) {
        access->SetCurrentItem(copy.Name);
        const QString destination = target + copy.Name;
        for (;;) {
            QString error;
            try {
                // Through a temporary file renamed into place: a file of that name already in
                // the folder is replaced only by a whole copy, never lost to a failed one.
                CopyFileChecked(copy.Source, destination, true);
                break;
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            const QString message = TranslateText("Error copying %1 to %2: %3").arg(copy.Source, destination, error);
            const TAbortRetryIgnore answer = access->QueryAbortRetryIgnore(message);
            if (answer == ariAbort)
                throw EPlaylistPackageAborted(TranslateText("Process aborted."));
            if (answer == ariIgnore) {
                // The package will name a file it does not hold; without a progress window
                // nobody was asked, so this is where the user learns of it.
                fWarnings->Add(message);
                if (ISystemLog* log = Instance()->GetSystemLog())
                    log->Log(lcWarning, message);
                break;
            }
        }
        access->StepIt();
    }

    // The package file is an own-format playlist, written by that format's exporter.
    Ref<IPlaylistExporter> writer = QueryRef<IPlaylistExporter>(
        StorageFactory(Instance())->CreateObjectByClassID(IID_IPlaylistExporter, QStringLiteral("QVP")));
    if (!writer)
        throw EPlaylistStorageError(QStringLiteral("Unknown class: QVP"));
    writer->SavePlaylist(clone.get(), iFilename, progress.get());
}

// ---- importer

void TQVPEPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("QPVEImport").Description("Export Playlist").Add<PlaylistFileExtensionAttribute>(QStringLiteral("qvpe"));
}

Ref<IPlaylist> TQVPEPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator*)
{
    const QString folder = PackageFolderOf(iFilename);
    Ref<ISXMLDocument> document = LoadDocument(iFilename);
    Ref<IPlaylist> playlist = LoadPlaylistElement(document->GetDocumentElement().get());
    for (const Ref<IPlaylistItem>& item : AllItems(playlist.get()))
        if (IFilePlaylistItem* file = LocalFileOf(item.get()))
            file->SetFilename(folder + BareName(file->GetFilename()));
    return playlist;
}

// ---- registration

void RegisterPlaylistPackageClasses(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IPlaylistImporter, CreateAdapter(TQVPEPlaylistImporter::ClassInfo()).get(), 0);
    iFactory->RegisterClass(IID_IPlaylistExporter, CreateAdapter(TQVPEPlaylistExporter::ClassInfo()).get(), 0);
}
