/*
 * Turns the current files of a folder into a playlist and lays it out as the content of one
 * playlist item. Scan does the work: it lists, sorts and cuts the files, takes or makes an item
 * for each, and leaves a playlist of copies in fLastScan. The public layout calls scan first and
 * then let the base class build, which gets its content from DoGetMultiPlaylist and so from
 * fLastScan. Only a rebuild inside IncUpdateState skips the scan, because the lock is held at that
 * point.
 */
#include "audio/containers/auto_file_container_playlist_item.h"

#include "app/factory/factory.h"
#include "audio/containers/containers_common.h"
#include "app/instance/instance.h"
#include "playlist/item/variable_language.h"
#include "playlist/playlist/playlist.h"

#include <QtCore/QCollator>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <mutex>
#include <set>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using containers::CloneItem;
using containers::ItemsOf;

namespace {

std::mutex gMakerMutex;
TAutoFileItemMaker gMaker;

// Hands out a copy, so the maker runs without the mutex. A scan under way keeps the maker it
// started with even if SetAutoFileItemMaker installs another meanwhile.
TAutoFileItemMaker Maker()
{
    std::lock_guard lock(gMakerMutex);
    return gMaker;
}

// Natural order of file names: case-blind, runs of digits compared by their value ("track2"
// before "track10"). The collator's numeric mode does it where its backend supports it; where
// it does not, the digit runs are compared here and only the text between them by the collator.
class TNaturalOrder {
public:
    TNaturalOrder()
    {
        fCollator.setNumericMode(true);
        fCollator.setCaseSensitivity(Qt::CaseInsensitive);
        // A probe of what the collator really does: by value "a2" comes before "a10", while
        // character by character "a10" comes first because 1 is below 2. It has to run after the
        // mode is set.
        fNumeric = fCollator.compare(u"a2"_s, u"a10"_s) < 0;
    }
    int Compare(const QString& iA, const QString& iB) const
    {
        if (fNumeric)
            return fCollator.compare(iA, iB);
        // Both names are walked in runs that are all digits or all non-digits. The first pair of
        // runs that differs decides.
        qsizetype a = 0, b = 0;
        while (a < iA.size() && b < iB.size()) {
            const bool digitA = iA[a].isDigit(), digitB = iB[b].isDigit();
            const qsizetype startA = a, startB = b;
            if (digitA && digitB) {
                while (a < iA.size() && iA[a].isDigit())
                    ++a;
                while (b < iB.size() && iB[b].isDigit())
                    ++b;
                // By value: leading zeros aside, the longer run is the larger number.
                QStringView runA = QStringView(iA).mid(startA, a - startA);
                QStringView runB = QStringView(iB).mid(startB, b - startB);
                // The last digit stays even if it is a zero, so "007" becomes "7" and "000"
                // becomes "0", never an empty run.
                while (runA.size() > 1 && runA.front() == u'0')
                    runA = runA.mid(1);
                while (runB.size() > 1 && runB.front() == u'0')
                    runB = runB.mid(1);
                // For "track2" and "track10" the text runs are equal, then the digit runs have
                // lengths 1 and 2, so "track2" comes first. No number is built, so a run of digits
                // of any length cannot overflow.
                if (runA.size() != runB.size())
                    return runA.size() < runB.size() ? -1 : 1;
                if (const int result = runA.compare(runB); result != 0)
                    return result < 0 ? -1 : 1;
                continue;
            }
            // Reached when at least one side is not at a digit. Each side takes its whole run of
            // its own kind, so both positions move on and the loop ends.
            while (a < iA.size() && iA[a].isDigit() == digitA)
                ++a;
            while (b < iB.size() && iB[b].isDigit() == digitB)
                ++b;
            if (const int result
                = fCollator.compare(QStringView(iA).mid(startA, a - startA), QStringView(iB).mid(startB, b - startB));
                result != 0)
                return result;
        }
        // All shared runs were equal, so the name with something left is the larger: "track"
        // against "track2" gives 0 - 1 = -1. Names such as "track2" and "track02" come out as
        // equal.
        return (a < iA.size()) - (b < iB.size());
    }

private:
    QCollator fCollator;
    bool fNumeric = false;
};

}  // namespace

void SetAutoFileItemMaker(TAutoFileItemMaker iMaker)
{
    std::lock_guard lock(gMakerMutex);
    gMaker = std::move(iMaker);
}

void TAutoFileContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("AutoFileContainer")
        .Description("Automatic File Container")
        .Add(PersistentFields<TAutoFileContainerPlaylistItem>());
}

void TAutoFileContainerPlaylistItem::DeclareFields(TFieldDecl<TAutoFileContainerPlaylistItem>& f)
{
    // Only the settings are declared. The file cache, the last scan and the count of made items
    // are working state and not part of the stored form.
    f.String(&TAutoFileContainerPlaylistItem::fFolder, "Folder", "");
    f.String(&TAutoFileContainerPlaylistItem::fPattern, "Pattern", "");
    f.Integer(&TAutoFileContainerPlaylistItem::fItemCount, "ItemCount", 0);
    f.Enum(&TAutoFileContainerPlaylistItem::fSortKey, "SortKey", "Date");
    f.Enum(&TAutoFileContainerPlaylistItem::fSortOrder, "SortOrder", "Descending");
    f.EnumSet(&TAutoFileContainerPlaylistItem::fImportTasks, "ImportTasks", "", "");
}

TAutoFileContainerPlaylistItem::TAutoFileContainerPlaylistItem(IInstanceData* iInstance)
    : TAggregatedPlaylistItem(iInstance)
{
    fAutoStartNext = true;
}

TAutoFileContainerPlaylistItem::~TAutoFileContainerPlaylistItem() = default;

void TAutoFileContainerPlaylistItem::AfterConstruction()
{
    TAggregatedPlaylistItem::AfterConstruction();
    // After the declared defaults: a new container imports as the program does by default.
    fImportTasks = FactoryOf(Instance())->GetDefaultImportTasks();
}

QString TAutoFileContainerPlaylistItem::GetFolder() { return ReadField(fFolder); }
void TAutoFileContainerPlaylistItem::SetFolder(const QString& iValue) { WriteFieldDefault(fFolder, iValue); }
QString TAutoFileContainerPlaylistItem::GetPattern() { return ReadField(fPattern); }
void TAutoFileContainerPlaylistItem::SetPattern(const QString& iValue) { WriteFieldDefault(fPattern, iValue); }
int TAutoFileContainerPlaylistItem::GetItemCount() { return ReadField(fItemCount); }
void TAutoFileContainerPlaylistItem::SetItemCount(int iValue) { WriteFieldDefault(fItemCount, std::int32_t(iValue)); }
TFileSortKey TAutoFileContainerPlaylistItem::GetSortKey() { return ReadField(fSortKey); }
void TAutoFileContainerPlaylistItem::SetSortKey(TFileSortKey iValue) { WriteFieldDefault(fSortKey, iValue); }
TFileSortOrder TAutoFileContainerPlaylistItem::GetSortOrder() { return ReadField(fSortOrder); }
void TAutoFileContainerPlaylistItem::SetSortOrder(const TFileSortOrder iValue)
{
    WriteFieldDefault(fSortOrder, iValue);
}
TFileImportTasks TAutoFileContainerPlaylistItem::GetImportTasks() { return ReadField(fImportTasks); }
void TAutoFileContainerPlaylistItem::SetImportTasks(const TFileImportTasks& iValue)
{
    WriteFieldDefault(fImportTasks, iValue);
}

int TAutoFileContainerPlaylistItem::GetItemsMade() { return ReadField(fItemsMade); }

// The lock is taken in short stretches, with the slow work between them. If making an item throws,
// neither the cache nor fLastScan has been touched yet, and the items already made in this scan
// are dropped.
Ref<IPlaylist> TAutoFileContainerPlaylistItem::Scan()
{
    QString folder, pattern;
    int itemCount = 0;
    TFileSortKey sortKey;
    TFileSortOrder sortOrder;
    TFileImportTasks importTasks;
    {
        TReadScope read(*this);
        folder = fFolder;
        pattern = fPattern;
        itemCount = fItemCount;
        sortKey = fSortKey;
        sortOrder = fSortOrder;
        importTasks = fImportTasks;
    }
    IFactory* factory = FactoryOf(Instance());
    // Variables (the day's folder, a dated name) are read at the moment of the scan.
    const TDateTime now = Instance()->FakeNow();
    // Only the local copies are expanded. The fields keep their variables, so the next scan
    // expands them again for its own time.
    folder = ExpandTemplateAt(Instance(), now, this, folder);
    pattern = ExpandTemplateAt(Instance(), now, this, pattern);

    // The listing: files only (hidden and system ones too), no folders.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    std::vector<TFileInfo> files;
    // An empty folder name gives an empty list. Without this check QDir would take the empty path
    // as the current directory.
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        const QStringList masks {pattern.isEmpty() ? u"*"_s : pattern};
        for (const QFileInfo& info : dir.entryInfoList(masks, QDir::Files | QDir::Hidden | QDir::System)) {
            // Without a pattern the factory's audio check picks the files. A given pattern is
            // taken at its word, so each file it matches goes on to the maker.
            if (pattern.isEmpty() && !factory->IsAudioFile(info.fileName()))
                continue;
            // The name with its folder is also the cache key, so files of the same name in two
            // folders have separate entries.
            files.push_back({folder + info.fileName(), info.size(), info.lastModified().toUTC()});
        }
    }

    const TNaturalOrder natural;
    const bool descending = sortOrder == soDescending;
    std::stable_sort(files.begin(), files.end(), [&](const TFileInfo& iA, const TFileInfo& iB) {
        int result = 0;
        if (sortKey == skName)
            result = natural.Compare(QFileInfo(iA.Name).fileName(), QFileInfo(iB.Name).fileName());
        else
            result = iA.Date < iB.Date ? -1 : (iB.Date < iA.Date ? 1 : 0);
        // Files that compare equal give false in both directions, as the sort requires, and keep
        // the order of the listing.
        return descending ? result > 0 : result < 0;
    });
    // The cut follows the sort: with the default order and a count of 3, the three newest files
    // stay. A count of 0 or less keeps them all.
    if (itemCount > 0 && files.size() > std::size_t(itemCount))
        files.resize(std::size_t(itemCount));

    // Which files have an item that still fits them.
    std::vector<Ref<IPlaylistItem>> cached(files.size());
    {
        TReadScope read(*this);
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Size and date must both match. A file saved again at the same length but with a new
            // date gets a new item.
            const auto found = fFileCache.find(files[i].Name);
            if (found != fFileCache.end() && found->second.FileInfo.Size == files[i].Size
                && found->second.FileInfo.Date == files[i].Date)
                cached[i] = found->second.Item;
        }
    }
    // New items are made without the lock: they read the files.
    std::vector<Ref<IPlaylistItem>> made(files.size());
    const TAutoFileItemMaker maker = Maker();
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!cached[i]) {
            // The maker is asked for only when an item is missing, so an empty folder or a fully
            // cached one scans without it.
            if (!maker)
                throw Exception(u"No file item maker is installed"_s);
            made[i] = maker(Instance(), files[i].Name, importTasks);
            if (!made[i])
                throw Exception(u"No item for %1"_s.arg(files[i].Name));
        }

    const Ref<IPlaylist> playlist = containers::NewPlaylist(Instance());
    std::vector<Ref<IPlaylistItem>> items;
    {
        TUpdateScope update(*this);
        std::set<QString> names;
        for (std::size_t i = 0; i < files.size(); ++i) {
            names.insert(files[i].Name);
            if (made[i]) {
                fFileCache[files[i].Name] = {files[i], made[i]};
                ++fItemsMade;
            }
            items.push_back(made[i] ? made[i] : cached[i]);
        }
        // The names were collected after the cut, so files beyond the item count lose their
        // entries just as deleted ones do, and are made again if they come back.
        for (auto it = fFileCache.begin(); it != fFileCache.end();)
            it = names.count(it->first) ? std::next(it) : fFileCache.erase(it);
    }
    // If a copy fails, the update is still closed and fLastScan keeps the earlier scan. The cache
    // already holds the new items, so another try need not make them again for unchanged files.
    playlist->BeginUpdate();
    try {
        for (const Ref<IPlaylistItem>& item : items)
            playlist->Add(CloneItem(item.get()).get());
    } catch (...) {
        playlist->EndUpdate();
        throw;
    }
    playlist->EndUpdate();
    {
        // The playlist is published only once it is filled. The caller and fLastScan then share
        // this one object until a later scan replaces it.
        TUpdateScope update(*this);
        fLastScan = playlist;
    }
    return playlist;
}

Ref<IPlaylist> TAutoFileContainerPlaylistItem::GetPlaylist() { return Scan(); }

Ref<IMultiPlaylist> TAutoFileContainerPlaylistItem::GetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount)
{
    // The returned playlist is not needed here, since the layout picks it up from fLastScan.
    Scan();
    return TAggregatedPlaylistItem::GetMultiPlaylist(iBlacklist, ioErrorCount);
}

Ref<IMultiPlaylist> TAutoFileContainerPlaylistItem::GetCachedMultiPlaylist()
{
    bool scan = false;
    {
        TReadScope read(*this);
        // A layout still cached is served without touching the disk. The read scope ends before
        // Scan, which blocks and opens update scopes of its own.
        scan = !fCachedMultiPlaylist && !fInUpdateState;
    }
    if (scan)
        Scan();
    return TAggregatedPlaylistItem::GetCachedMultiPlaylist();
}

Ref<IAudioSource> TAutoFileContainerPlaylistItem::BuildSource(TAudioPurpose iPurpose)
{
    Scan();
    return TAggregatedPlaylistItem::BuildSource(iPurpose);
}

void TAutoFileContainerPlaylistItem::DoExpandVariables(bool& ioChanged, TDateTime iTime)
{
    TAggregatedPlaylistItem::DoExpandVariables(ioChanged, iTime);
    for (QString* field : {&fFolder, &fPattern}) {
        // Unlike in Scan, the result goes back into the field, so later scans start from the text
        // fixed for iTime. A change is reported only when the text really differs.
        const QString expanded = ExpandTemplateAt(Instance(), iTime, this, *field);
        if (expanded != *field) {
            *field = expanded;
            fChanged |= cdPIItemData;
            ioChanged = true;
        }
    }
}

void TAutoFileContainerPlaylistItem::IncUpdateState()
{
    // The lock is held here: the rebuild lays out the last scan instead of listing the folder.
    fInUpdateState = true;
    // The flag must be cleared on the failure path too. Left set, it would keep
    // GetCachedMultiPlaylist from scanning from then on.
    try {
        TAggregatedPlaylistItem::IncUpdateState();
    } catch (...) {
        fInUpdateState = false;
        throw;
    }
    fInUpdateState = false;
    // That layout came from the last scan; the next one who asks for the cached layout scans
    // the folder again (without the lock).
    if ((fChanged & cdPIContent) != 0)
        fCachedMultiPlaylist.reset();
}

// Before the first scan the result is an empty layout, not null. The blacklist and the error count
// are not used.
Ref<IMultiPlaylist> TAutoFileContainerPlaylistItem::DoGetMultiPlaylist(IPlaylist*, int&)
{
    Ref<IMultiPlaylist> result = CreateMultiPlaylist(Instance());
    if (fLastScan)
        result->AddPlaylist(fLastScan.get(), 0, false, 0, 0, 0, nullptr);
    return result;
}
