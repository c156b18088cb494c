// Storage scans: what lies in a storage folder against what the database holds of it, and the
// repair of the difference.
#include "dbclient/access/db_access.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/threads/message_rec.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/system/system_info.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_tools.h"
#include "dbclient/access/storage_scan.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// A folder holding the first of these files is skipped with everything below it. The second skips
// only the files directly in its folder, while its subfolders are still walked. The third lists
// the name patterns an entry of its folder must match, and it does not carry over to subfolders.
const QString kExclude = u"Sendalon-exclude.txt"_s;
const QString kExcludeThis = u"Sendalon-exclude-this.txt"_s;
const QString kInclude = u"Sendalon-include.txt"_s;

// A name pattern of an include file: "*" any run, "?" one character, letter case ignored; "*.*"
// takes every name, also one without a dot.
class TNamePattern {
public:
    explicit TNamePattern(const QString& iPattern)
    {
        // Translated like other patterns, "*.*" would demand a dot in the name, so it sets a flag
        // instead and leaves the expression unused.
        if (iPattern == u"*.*") {
            fAll = true;
            return;
        }
        QString expression;
        for (const QChar c : iPattern)
            expression += c == u'*' ? u".*"_s : c == u'?' ? u"."_s : QRegularExpression::escape(QString(c));
        // The anchors make the pattern cover the whole name. For example, "*.mp?" becomes
        // \A(?:.*\.mp.)\z, which takes "Song.MP3" but not "song.mp3.bak".
        fExpression.setPattern(u"\\A(?:"_s + expression + u")\\z"_s);
        fExpression.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
    }
    bool Matches(const QString& iName) const { return fAll || fExpression.match(iName).hasMatch(); }

private:
    bool fAll = false;
    QRegularExpression fExpression;
};

std::vector<TNamePattern> ReadPatterns(const QString& iFile)
{
    std::vector<TNamePattern> result;
    QFile file(iFile);
    // A file that is absent or cannot be opened gives an empty list, which the scan takes as "no
    // filter", not as "nothing matches". A file of blank lines has the same effect.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Trimming also removes the carriage return that splitting at "\n" leaves on lines ended
        // the Windows way.
        const QString pattern = QString::fromUtf8(line).trimmed();
        if (!pattern.isEmpty())
            result.emplace_back(pattern);
    }
    return result;
}

void SortNaturally(TDBSyncItemArray& ioItems)
{
    // The sort is stable, so entries whose names compare equal keep the order in which the scan
    // collected them.
    std::stable_sort(ioItems.begin(), ioItems.end(), [](const TDBSyncItem& a, const TDBSyncItem& b) {
        return CompareNatural(a.Filename, b.Filename) < 0;
    });
}

void LogInfo(IInstanceData* iInstance, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(lcInfo, TranslateText("Synchronize") + u": "_s + iText);
}

void LogError(IInstanceData* iInstance, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(lcError, iText);
}

// A directory's identity, its target's when it is reached through a link.
using TDirectoryID = std::pair<dev_t, ino_t>;
std::optional<TDirectoryID> DirectoryID(const QString& iPath)
{
    struct stat status {};
    // stat follows links, so a link and its target yield the same pair. On failure errno is left
    // set for the caller, which must read it before making another call.
    if (::stat(QFile::encodeName(iPath).constData(), &status) != 0)
        return std::nullopt;
    if (!S_ISDIR(status.st_mode)) {
        // stat itself succeeded here, so errno is set by hand to give the caller a reason to
        // report.
        errno = ENOTDIR;
        return std::nullopt;
    }
    return TDirectoryID {status.st_dev, status.st_ino};
}

QString ErrorText(int iError)
{
    return QString::fromLocal8Bit(std::strerror(iError));
}

std::mutex gListerLock;
TStorageFolderLister gLister;

TStorageFolderLister CurrentLister()
{
    // The function is copied under the lock and called outside it. A scan fetches it once, so
    // replacing the lister during a scan does not affect that scan.
    std::lock_guard lock(gListerLock);
    return gLister ? gLister : TStorageFolderLister(&ListStorageFolder);
}

}  // namespace

TStorageFolderListing ListStorageFolder(const QString& iPath)
{
    TStorageFolderListing result;
    const QByteArray path = QFile::encodeName(iPath);
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        result.Error = ErrorText(errno);
        return result;
    }
    for (;;) {
        // readdir returns null both at the end and on failure and leaves errno alone at the end,
        // so errno must be cleared before each call to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            // The end of the folder, or a read that failed part way (a share gone away).
            if (errno != 0)
                result.Error = ErrorText(errno);
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        TStorageFolderEntry item;
        item.Name = QFile::decodeName(name);
        // The type delivered with the entry saves a stat for ordinary files and folders. Only
        // links, and entries whose file system reports no type, need the extra call.
        if (entry->d_type == DT_DIR)
            item.IsDirectory = true;
        else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // A link counts as what it points to; one that points nowhere may stand for a
            // folder whose share is not mounted.
            struct stat status {};
            // The name is appended without a separator, which is why the path has to end with "/".
            if (::stat((path + name).constData(), &status) == 0)
                item.IsDirectory = S_ISDIR(status.st_mode);
            else
                item.Error = ErrorText(errno);
        }
        // An entry that could not be examined is listed too, with its Error set, so that the scan
        // can protect the database items at or below it.
        result.Entries.push_back(std::move(item));
    }
    ::closedir(dir);
    // readdir promises no order. Sorting makes the walk repeatable, including which of two ways
    // into the same folder is taken first.
    std::sort(result.Entries.begin(), result.Entries.end(),
              [](const TStorageFolderEntry& a, const TStorageFolderEntry& b) { return a.Name < b.Name; });
    return result;
}

void SetStorageFolderLister(TStorageFolderLister iLister)
{
    std::lock_guard lock(gListerLock);
    gLister = std::move(iLister);
}

std::vector<std::pair<QString, QString>> TDBAccess::GetStorageItemFiles(const QString& iStorage)
{
    Ref<IStrings> parameters = MakeRef<TStringsAdapter>();
    parameters->Add(u"storage="_s + iStorage);
    Ref<IPersistentArray> items = ProcessRequest(u"GET"_s, u"/items"_s, parameters.get())->AsArray();
    // For storage "5", "/storages/5/files/rock/a.mp3" becomes "rock/a.mp3", the form the scan
    // builds from the disk. A name without the prefix is passed on unchanged.
    const QString prefix = u"/storages/"_s + iStorage + u"/files/"_s;
    std::vector<std::pair<QString, QString>> result;
    for (int i = 0; i < items->GetCount(); ++i) {
        Ref<IPersistentObject> item = items->GetItem(i)->AsObject();
        const QString name = item->FindString(u"Filename"_s, {});
        result.emplace_back(item->FindString(u"DatabaseID"_s, {}),
                            name.startsWith(prefix) ? name.mid(prefix.size()) : name);
    }
    return result;
}

namespace {

// The storage's folder, ending with "/"; the scan's two general failures.
QString ScanRoot(const std::optional<TDBStorageInfo>& iStorage)
{
    if (!iStorage)
        throw Exception(TranslateText("Invalid storage ID"));
    // The location must be local and must also have resolved to a folder, since the callers append
    // relative names directly to the result.
    if (iStorage->Location.isEmpty() || GetFileLocationKind(iStorage->Location) != flkLocal
        || iStorage->LocalFolder.isEmpty())
        throw Exception(FormatPercentS(TranslateText("Cannot handle storage location: %s"), {iStorage->Location}));
    return iStorage->LocalFolder;
}

}  // namespace

void TDBAccess::ScanStorage(const QString& iStorage, TDBSyncItemArray& oNewFiles, TDBSyncItemArray& oMissingFiles,
                            IProgressIndicator* iProgress)
{
    TDBSyncItemArray unread;
    // The list of unread folders is dropped here, but its effect stays: items below those folders
    // are not in oMissingFiles.
    ScanStorage(iStorage, oNewFiles, oMissingFiles, unread, iProgress);
}

void TDBAccess::ScanStorage(const QString& iStorage, TDBSyncItemArray& oNewFiles, TDBSyncItemArray& oMissingFiles,
                            TDBSyncItemArray& oUnreadFolders, IProgressIndicator* iProgress)
{
    // This comes before the lists are cleared, so an unknown or unsuitable storage throws with the
    // caller's lists untouched.
    const QString root = ScanRoot(FindStorage(iStorage));
    oNewFiles.clear();
    oMissingFiles.clear();
    oUnreadFolders.clear();
    // A storage folder that is gone (an unmounted share) would report every item missing.
    const std::optional<TDirectoryID> rootID = DirectoryID(root);
    if (!rootID)
        throw Exception(FormatPercentS(TranslateText("Storage folder not found: %s"), {root}));
    const TStorageFolderLister lister = CurrentLister();
    // One read of the database side; names compare without letter case, a later item of the
    // same name replaces an earlier one.
    std::map<QString, TDBSyncItem> known;
    for (auto& [id, name] : GetStorageItemFiles(iStorage)) {
        // Separators are unified because the disk side joins folder and name with "/". The key is
        // lower-cased for comparing, while the value keeps the spelling used for display.
        const QString relative = QString(name).replace(u'\\', u'/');
        known[relative.toLower()] = TDBSyncItem {id, relative, {}};
    }
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    Ref<IProgressIndicatorAccess> task = progress->StartProgress();
    IFactory* factory = FactoryOf(fInstance);

    // Lower-cased relative names below which (a folder, "/"-ended) or at which (an entry) the
    // disk was not seen: their items are neither found nor missing.
    std::vector<QString> unseen;
    // Every failure to read goes through here, so that it is reported, logged and entered in
    // unseen together. Without the entry in unseen, a folder that is briefly unreachable would
    // have its items listed as missing, and AutoSyncStorage could delete them.
    const auto reportUnread = [&](const QString& iRelative, const QString& iError) {
        oUnreadFolders.push_back(TDBSyncItem {{}, iRelative, iError});
        unseen.push_back(iRelative.toLower());
        LogError(fInstance, FormatPercentS(TranslateText("Cannot read %s: %s"), {root + iRelative, iError}));
    };
    // The root's identity is entered at the start, so a link below it that leads back to the root
    // is not walked again.
    std::set<TDirectoryID> visited {*rootID};
    // Pending folders are relative to the root and end with "/", and the empty string stands for
    // the root itself.
    std::deque<QString> pending {QString()};
    while (!pending.empty()) {
        const QString folder = pending.front();
        pending.pop_front();
        const QString path = root + folder;
        // Unlike an unreadable folder, an excluded one is not entered in unseen. Items the
        // database holds below it therefore remain in known and come out as missing.
        if (QFileInfo::exists(path + kExclude))
            continue;
        // The root is left out of this check because its identity is already in visited, so the
        // insert would fail and the scan would end at once.
        if (!folder.isEmpty()) {
            // A link back up the tree (or a second way into one folder) is walked once.
            const std::optional<TDirectoryID> id = DirectoryID(path);
            if (!id) {
                reportUnread(folder, ErrorText(errno));
                continue;
            }
            if (!visited.insert(*id).second) {
                // The files are seen under the path walked first, so nothing can be said about
                // items stored under this one. If "b/" links to "a/" and "a/" came first, an item
                // "b/x.mp3" is not reported missing.
                unseen.push_back(folder.toLower());
                continue;
            }
        }
        const bool excludeFiles = QFileInfo::exists(path + kExcludeThis);
        const std::vector<TNamePattern> patterns = ReadPatterns(path + kInclude);
        Ref<IProgressIndicator> sub
            = task->CreateProgressIndicator(folder.isEmpty() ? root.chopped(1) : path.chopped(1), false, acNever);
        Ref<IProgressIndicatorAccess> subTask = sub->StartProgress();
        const TStorageFolderListing listing = lister(path);
        if (!listing.Error.isEmpty()) {
            // Without a complete listing of the root no comparison is possible, so the scan ends.
            // For a subfolder the failure is recorded and the scan goes on with the entries that
            // were read; items not seen below it are kept out of the missing list.
            if (folder.isEmpty())
                throw Exception(FormatPercentS(TranslateText("Cannot read storage folder %s: %s"),
                                               {root, listing.Error}));
            reportUnread(folder, listing.Error);
            subTask->SetError(listing.Error);
        }
        int count = 0;
        // Depth first: the subfolders of this folder come before the folders still pending, in
        // the order they were listed.
        std::vector<QString> subfolders;
        for (const TStorageFolderEntry& entry : listing.Entries) {
            const QString& name = entry.Name;
            // The patterns are applied to subfolder names as well as files, before the entry's
            // kind or error is looked at. With only "*.mp3" listed, a subfolder "rock" is not
            // entered.
            if (!patterns.empty() && std::none_of(patterns.begin(), patterns.end(), [&](const TNamePattern& p) {
                    return p.Matches(name);
                }))
                continue;
            if (!entry.Error.isEmpty()) {
                reportUnread(folder + name, entry.Error);
                continue;
            }
            if (entry.IsDirectory) {
                // These are the service folders of AppleDouble data and of the Windows recycle
                // bin. They may be spelled in any letter case, hence the lower-cased comparison.
                const QString lower = name.toLower();
                if (lower != u".appledouble" && lower != u"$recycle.bin")
                    subfolders.push_back(folder + name + u'/');
                continue;
            }
            // Names starting with "._" are companion files that macOS writes beside the real ones
            // and may carry an audio extension. The factory is asked last, only for names that
            // pass the other tests.
            if (excludeFiles || name.startsWith(u"._") || !factory->IsAudioFile(path + name))
                continue;
            subTask->SetCurrentItem(name);
            ++count;
            const QString relative = folder + name;
            // A match is removed from known, so whatever is left after the walk has no file that
            // was seen.
            if (auto found = known.find(relative.toLower()); found != known.end())
                known.erase(found);
            else
                oNewFiles.push_back(TDBSyncItem {{}, relative, {}});
        }
        // Inserting at the front gives the depth-first order. With "b/" pending, a folder "a/"
        // that holds "1" and "2" leaves "a/1/", "a/2/", "b/".
        pending.insert(pending.begin(), subfolders.begin(), subfolders.end());
        subTask->SetResult(FormatPercentS(TranslateText("%s files"), {QString::number(count)}));
    }
    for (auto& [lower, entry] : known) {
        // An unseen folder "rock/" covers "rock/a.mp3" but not "rockabilly/a.mp3". An unseen entry
        // "link" has no slash, as its kind is unknown, so it covers both an item "link" and items
        // below "link/".
        const bool seen = std::none_of(unseen.begin(), unseen.end(), [&](const QString& u) {
            return u.endsWith(u'/') ? lower.startsWith(u) : lower == u || lower.startsWith(u + u'/');
        });
        if (seen)
            oMissingFiles.push_back(std::move(entry));
    }
    SortNaturally(oNewFiles);
    SortNaturally(oMissingFiles);
    SortNaturally(oUnreadFolders);
}

void TDBAccess::AddStorageItems(const QString& iStorage, TDBSyncItemArray& ioItems, const TDBSyncSettings& iSettings,
                                IProgressIndicator* iProgress)
{
    AddStorageItemsWithCallback(iStorage, ioItems, iSettings, {}, iProgress);
}

void TDBAccess::AddStorageItemsWithCallback(const QString& iStorage, TDBSyncItemArray& ioItems,
                                            const TDBSyncSettings& iSettings, const TDBSyncItemCallback& iCallback,
                                            IProgressIndicator* iProgress)
{
    const QString root = ScanRoot(FindStorage(iStorage));
    // The tree is read once and extended as folders are created, so later items find those folders
    // without another request.
    std::unique_ptr<TDBFolderTreeNode> tree = FolderTreeFromArray(GetFolders({}).get(), true);
    if (iSettings.PreserveFolderStructure && iSettings.Folder == u"unsorted")
        throw EMessage(
            TranslateText("Preserving the folder structure does not work with the \"Unsorted\" folder. Please select a "
                          "different one."));
    // The target folder is checked before the loop, so a wrong setting throws before any item or
    // folder has been created.
    TDBFolderTreeNode* target = tree->FindByID(iSettings.Folder);
    if (!target)
        throw Exception(u"Folder %1 is not in the folder tree"_s.arg(iSettings.Folder));
    // The tasks are copied because the database lookup is switched off for this run only, and the
    // caller's settings stay as they are.
    TFileImportTasks tasks = iSettings.ImportTasks;
    tasks.Exclude(fitDatabaseLookup);

    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    Ref<IProgressIndicatorAccess> task = progress->StartProgressWithCount(std::int64_t(ioItems.size()), rmNumber);
    std::map<QString, QString> folders;  // relative folder -> database folder
    for (TDBSyncItem& entry : ioItems) {
        Ref<IProgressIndicator> sub = task->CreateProgressIndicator(entry.Filename, false, acNever);
        Ref<IProgressIndicatorAccess> subTask = sub->StartProgress();
        // Each item succeeds or fails by itself: its entry receives either the new ID or an error
        // message, and the loop goes on.
        try {
            Ref<IPlaylistItem> item
                = QueryRef<IPlaylistItem>(FactoryOf(fInstance)->CreateFilePlaylistItem(root + entry.Filename, tasks));
            if (!item)
                throw Exception(u"No item for %1"_s.arg(entry.Filename));
            // Any database reference the created item already carries is cleared before it is
            // added to this database.
            item->SetDatabase({});
            item->SetDatabaseID({});
            if (iSettings.ItemType != pitUnknown)
                item->SetItemType(iSettings.ItemType);
            QString folderID = iSettings.Folder;
            if (iSettings.PreserveFolderStructure) {
                // For "rock/live/a.mp3" the last slash is at index 9 and the relative folder is
                // "rock/live/". A file directly in the root gives an empty string, which has no
                // parts and so ends at the target folder.
                const int slash = entry.Filename.lastIndexOf(u'/');
                const QString relative = slash < 0 ? QString() : entry.Filename.left(slash + 1);
                auto known = folders.find(relative);
                if (known == folders.end()) {
                    TDBFolderTreeNode* node = target;
                    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
                        auto child = std::find_if(node->Subfolders.begin(), node->Subfolders.end(), [&](const auto& c) {
                            // Existing folders are reused whatever their letter case, in line with
                            // the scan's own comparison of names.
                            return c->Name.compare(part, Qt::CaseInsensitive) == 0;
                        });
                        if (child != node->Subfolders.end()) {
                            node = child->get();
                            continue;
                        }
                        auto created = std::make_unique<TDBFolderTreeNode>();
                        // A new folder directly under the tree's root is requested with an empty
                        // parent instead of the ID "root".
                        created->ID = CreateFolder(part, node->ID == u"root" ? QString() : node->ID);
                        created->Name = part;
                        // The folder joins the tree as soon as it exists. If creating a deeper
                        // part then fails, the next item with the same path continues from here
                        // and does not create this one twice.
                        node = node->AddSubfolder(std::move(created));
                    }
                    // The path is remembered only once its whole chain exists, so a failed attempt
                    // is tried again with the next item.
                    known = folders.emplace(relative, node->ID).first;
                }
                folderID = known->second;
            }
            entry.ID = AddPlaylistItem(item.get(), folderID);
        } catch (const EAbort&) {
            // An abort must end the whole run, so it is caught ahead of the general handler, which
            // would turn it into an item error. Items added before it stay added.
            throw;
        } catch (const std::exception& e) {
            entry.ErrorMessage = QString::fromUtf8(e.what());
            if (auto* own = dynamic_cast<const Exception*>(&e))
                entry.ErrorMessage = own->Message();
            subTask->SetError(entry.ErrorMessage);
        }
        // The callback runs after success and after failure alike, so it has to look at
        // ErrorMessage to tell them apart.
        if (iCallback)
            try {
                iCallback(entry);
            } catch (...) {
                // What a caller's report does with an entry never stops the run.
            }
    }
}

void TDBAccess::AutoSyncStorage(const QString& iStorage, const TDBSyncSettings& iSettings, bool iAdd, bool iDelete)
{
    TDBSyncItemArray newFiles, missingFiles;
    // Both lists come from one scan made before anything changes. If the scan throws, for instance
    // because the storage folder is gone, nothing is added or deleted.
    ScanStorage(iStorage, newFiles, missingFiles);
    if (iAdd)
        AddStorageItemsWithCallback(iStorage, newFiles, iSettings, [this](const TDBSyncItem& iEntry) {
            if (iEntry.ErrorMessage.isEmpty())
                LogInfo(fInstance,
                        FormatPercentS(TranslateText("Added new item: %s (%s)"), {iEntry.Filename, iEntry.ID}));
            else
                LogInfo(fInstance,
                        FormatPercentS(TranslateText("Error adding %s: %s"), {iEntry.Filename, iEntry.ErrorMessage}));
        });
    if (iDelete)
        for (const TDBSyncItem& entry : missingFiles) {
            // The handler sits inside the loop, so an item that cannot be deleted is logged and
            // the remaining ones are still tried.
            try {
                DeletePlaylistItem(entry.ID);
                LogInfo(fInstance, FormatPercentS(TranslateText("Deleted item: %s (%s)"), {entry.Filename, entry.ID}));
            } catch (const Exception& e) {
                LogInfo(fInstance,
                        FormatPercentS(TranslateText("Error deleting %s (%s): %s"),
                                       {entry.Filename, entry.ID, e.Message()}));
            }
        }
}
