/*
 * Loads a station's folders for a scheduler run and keeps them with their items in memory. A
 * folder is fetched on its first request; an item found in several folders has one shared entry,
 * linked with each of them in both directions. Items start in order of last use, oldest first, and
 * marking one as used moves it to the end in each loaded folder that holds it, so no new sort is
 * needed. Rotation positions that differ from the stored ones are written back by a final flush,
 * which does its work once. The links are plain pointers into entries this object owns.
 */
#include "scheduler/settings/folder_data.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/persist/progress.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/item_cache.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/settings/scheduler_log.h"

#include <QtCore/QDate>
#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace DBTypes;

// The latest time with a four-digit year; it stands for "no end" where a restriction names no last
// moment.
const TDateTime kSchedulerMaxDateTime = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);

namespace {

// A null object, an absent or empty member and a text that cannot be parsed all give the default.
// It is returned by name because a failed parse may have changed the local value.
TDateTime DocumentTime(IPersistentObject* iObject, const QString& iName, TDateTime iDefault)
{
    TDateTime value = iDefault;
    const QString text = iObject ? iObject->FindString(iName, {}) : QString();
    if (text.isEmpty() || !TryISOStringToDateTime(text, value))
        return iDefault;
    return value;
}

// oIsFile tells an item that is no file from a file with an empty name, since both return an empty
// text.
QString FileNameOf(TItemCacheEntry* iEntry, bool iWithoutPath, bool& oIsFile)
{
    IFilePlaylistItem* file = iEntry->Item ? iEntry->Item->AsFile() : nullptr;
    oIsFile = file != nullptr;
    if (!file)
        return {};
    const QString name = file->GetFilename();
    if (!iWithoutPath)
        return name;
    // Either kind of slash may come last: in "D:\Music/a.mp3" they stand at 2 and 8, and the name
    // starts at 9. Without a slash both searches give -1, and the whole name is returned from 0.
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return name.mid(slash + 1);
}

}  // namespace

QStringList SplitAlternativeValues(const QString& iText)
{
    // Splits at a semicolon or at a carriage return and line feed together, not at a line feed
    // alone: "A; B" and "C" on the next such line give A, B and C.
    static const QRegularExpression kSeparator(u";|\r\n"_s);
    QStringList parts = iText.split(kSeparator, Qt::SkipEmptyParts);
    for (QString& part : parts)
        part = part.trimmed();
    return parts;
}

TWeekdayHourFilter TWeekdayHourFilter::FromText(const QString& iText)
{
    TWeekdayHourFilter filter;
    // Characters beyond the filter's size are ignored, and positions a short text does not reach
    // keep the value of a new filter. Within the text only "1" allows a slot.
    const qsizetype count = std::min<qsizetype>(iText.size(), qsizetype(filter.fAllowed.size()));
    for (qsizetype i = 0; i < count; ++i)
        filter.fAllowed[std::size_t(i)] = iText[i] == u'1';
    return filter;
}

bool TWeekdayHourFilter::IsAllowedAt(TDateTime iSlot) const
{
    TDateTimeParts parts;
    // A slot that cannot be decoded is not restricted.
    if (!TryDecodeDateTime(iSlot, parts))
        return true;
    // Qt counts Monday as 1 and the filter counts it as 0, so a Wednesday at 14:30 asks for
    // weekday 2, hour 14.
    const int weekday = QDate(parts.Year, parts.Month, parts.Day).dayOfWeek() - 1;
    return IsAllowed(weekday, parts.Hour);
}

// Each folder is listed once, so that MarkUsed moves the item once in each.
void TItemCacheEntry::AddInFolder(TFolderCacheEntry* iFolder)
{
    if (std::find(InFolders.begin(), InFolders.end(), iFolder) == InFolders.end())
        InFolders.push_back(iFolder);
}

void TFolderCacheEntry::MoveToEnd(TItemCacheEntry* iItem)
{
    auto found = std::find(Items.begin(), Items.end(), iItem);
    // Rotating by one closes the gap and keeps the order of the others: A, B, C, D with B moved
    // becomes A, C, D, B. An item that is not in the list changes nothing.
    if (found != Items.end())
        std::rotate(found, found + 1, Items.end());
}

bool AdvancedRotationLess(TDBAdvancedRotationSortOrder iOrder, const QString& iAttribute, TItemCacheEntry* iA,
                          TItemCacheEntry* iB)
{
    switch (iOrder) {
    case soID: return CompareNatural(iA->ID, iB->ID) < 0;
    case soExternalID: return CompareNatural(iA->Item->GetExternalID(), iB->Item->GetExternalID()) < 0;
    case soTitle: return CompareNatural(iA->Item->GetTitle(), iB->Item->GetTitle()) < 0;
    case soFilename:
    case soFilenameWithoutPath: {
        bool fileA = false, fileB = false;
        const QString a = FileNameOf(iA, iOrder == soFilenameWithoutPath, fileA);
        const QString b = FileNameOf(iB, iOrder == soFilenameWithoutPath, fileB);
        // Items that are no files come before files, and two of them count as equal. Without this
        // rule they would be compared by empty names and mix with files that have none.
        if (fileA != fileB)
            return !fileA;
        return fileA && CompareNatural(a, b) < 0;
    }
    case soLastUse: return iA->LastUse < iB->LastUse;
    case soAttribute:
        return CompareNatural(iA->Item->GetAttributes()->GetValue(iAttribute), iB->Item->GetAttributes()->GetValue(iAttribute)) < 0;
    }
    // An order without a case makes all items equal, so a stable sort leaves the list as it was.
    return false;
}

TSchedulerFolders::TSchedulerFolders(TDBAccess* iAccess, const QString& iStation, TDateTime iReferenceSlot,
                                     const TSchedulerRunConfig& iConfig, TSchedulerLog& iLog, TSchedulerRandom& iRandom,
                                     TDBItemCache& iItemCache)
    : fAccess(iAccess), fStation(iStation), fReferenceSlot(iReferenceSlot), fConfig(iConfig), fLog(iLog), fRandom(iRandom),
      fItemCache(iItemCache)
{
    // The folder tree is fetched once here, so FolderName answers later calls from memory.
    Ref<IPersistentArray> folders = fAccess->GetFolders({});
    fFolderTree = FolderTreeFromArray(folders.get(), true);
}

TSchedulerFolders::~TSchedulerFolders() = default;

QString TSchedulerFolders::FolderName(const QString& iID) const
{
    return fFolderTree->NameOfID(iID);
}

// Knows only items of folders loaded so far; for any other ID the result is null.
TItemCacheEntry* TSchedulerFolders::FindItem(const QString& iID) const
{
    return fItemIndex.value(iID, nullptr);
}

// Moving to the end keeps the folders in order of last use as long as iSlot is not earlier than
// the last use of their other items. An item that is not loaded is ignored.
void TSchedulerFolders::MarkUsed(const QString& iID, TDateTime iSlot)
{
    TItemCacheEntry* entry = FindItem(iID);
    if (!entry)
        return;
    entry->LastUse = iSlot;
    for (TFolderCacheEntry* folder : entry->InFolders)
        folder->MoveToEnd(entry);
}

Ref<IStrings> TSchedulerFolders::GetFolderConfig(const QString& iFolder)
{
    // The caller receives the cached object itself, so a change made to it would show in later
    // calls for the same folder.
    if (auto found = fFolderConfigCache.find(iFolder); found != fFolderConfigCache.end())
        return found->second;
    Ref<IPersistentStorage> reply = fAccess->ProcessRequestForStation(u"GET"_s, u"/folders/%1/config"_s.arg(iFolder), fStation);
    Ref<IStrings> config = MakeRef<TStringsAdapter>();
    config->LoadMap(reply.get());
    fFolderConfigCache[iFolder] = config;
    return config;
}

TFolderCacheEntry* TSchedulerFolders::LoadFolder(const QString& iFolder, bool iRecursive, IProgressIndicator* iProgress)
{
    // A folder read with its subfolders can hold other items than the folder alone, so the two
    // forms are cached apart.
    auto& cache = fFolderCache[iRecursive ? 1 : 0];
    if (auto found = cache.find(iFolder); found != cache.end())
        return found->second.get();

    fLog.Log(u"Loading folder \"%1\" (%2), recursive=%3"_s.arg(FolderName(iFolder), iFolder,
                                                                iRecursive ? u"True"_s : u"False"_s));
    fLog.Log({});
    auto folder = std::make_unique<TFolderCacheEntry>();
    folder->ID = iFolder;
    folder->Recursive = iRecursive;

    Ref<IStrings> parameters = MakeRef<TStringsAdapter>();
    parameters->Add(u"folder="_s + iFolder);
    parameters->Add(u"time="_s + DateTimeToISOString(true, false, fReferenceSlot));
    if (iRecursive)
        parameters->Add(u"recursive=true"_s);

    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    Ref<IProgressIndicatorAccess> steps = progress->StartProgress();
    // Declared outside the braces because it must outlast them; they release the indicator of the
    // load step before the prepare step makes its own.
    Ref<IPersistentArray> documents;
    {
        Ref<IProgressIndicator> load = steps->CreateProgressIndicator(TranslateText("Load items"), false, acAlways);
        documents = fAccess->ProcessRequestForStation(u"GET"_s, u"/items"_s, fStation, parameters.get(), nullptr, load.get())
                        ->AsArray();
    }
    {
        Ref<IProgressIndicator> prepare = steps->CreateProgressIndicator(TranslateText("Prepare items"), false, acAlways);
        Ref<ISimpleProgressIndicatorAccess> counter = prepare->StartSimpleProgress(documents->GetCount(), rmNumber);
        for (int i = 0; i < documents->GetCount(); ++i) {
            Ref<IPersistentObject> document = documents->GetItem(i)->AsObject();
            counter->SetCurrentItem(document->FindString(u"Title"_s, {}));
            const QString id = document->FindString(u"DatabaseID"_s, {});
            // An item known from another folder keeps its entry, including a last use set by
            // MarkUsed since then, which the time in this document does not overwrite.
            TItemCacheEntry* entry = FindItem(id);
            if (!entry) {
                auto made = std::make_unique<TItemCacheEntry>();
                made->ID = id;
                made->Item = fAccess->DeserializePlaylistItem(document.get());
                made->Created = DocumentTime(document.get(), u"Created"_s, 0);
                made->Updated = DocumentTime(document.get(), u"Updated"_s, 0);
                made->LastUse = DocumentTime(document.get(), u"LastUse"_s, 0);
                made->LastPlayed = DocumentTime(document.get(), u"LastPlayed"_s, 0);
                Ref<IPersistentArray> filed;
                if (document->FindArray(u"Folders"_s, filed))
                    for (int f = 0; f < filed->GetCount(); ++f)
                        made->Folders << filed->GetItem(f)->AsObject()->FindString(u"ID"_s, {});
                Ref<IPersistentObject> restrictions;
                // A restriction without a start begins at 0 and one without an end runs to the
                // maximum date. Without a "Restrictions" object the entry keeps its initial
                // values.
                if (document->FindObject(u"Restrictions"_s, restrictions)) {
                    made->RestrictionHours = TWeekdayHourFilter::FromText(restrictions->FindString(u"Hours"_s, {}));
                    made->RestrictionNotBefore = DocumentTime(restrictions.get(), u"NotBefore"_s, 0);
                    made->RestrictionNotAfter = DocumentTime(restrictions.get(), u"NotAfter"_s, kSchedulerMaxDateTime);
                }
                Ref<IStrings> attributes = made->Item->GetAttributes();
                if (!fConfig.AlternativeArtistAttribute.isEmpty())
                    made->AlternativeArtists = SplitAlternativeValues(attributes->GetValue(fConfig.AlternativeArtistAttribute));
                if (!fConfig.AlternativeTitleAttribute.isEmpty())
                    made->AlternativeTitles = SplitAlternativeValues(attributes->GetValue(fConfig.AlternativeTitleAttribute));
                // The plain pointer is taken before the move below empties made; fItems then owns
                // the entry, while the index only refers to it.
                entry = made.get();
                fItemIndex.insert(id, entry);
                fItems.push_back(std::move(made));
            }
            // A reply that names an item twice still files it once.
            if (std::find(entry->InFolders.begin(), entry->InFolders.end(), folder.get()) == entry->InFolders.end()) {
                // Both directions are set together: the folder lists the item, and the item names
                // the folder for MarkUsed.
                entry->AddInFolder(folder.get());
                folder->Items.push_back(entry);
            }
            // An item without a creation time is not considered, and of several created at the
            // same moment the first in the reply stays. The result remains unset if no item has a
            // creation time.
            if (entry->Created > 0 && (!folder->MostRecentItem || entry->Created > folder->MostRecentItem->Created))
                folder->MostRecentItem = entry;
            counter->StepIt();
        }
    }

    Ref<IStrings> config = GetFolderConfig(iFolder);
    // The folder's own settings apply only when the override is exactly "on"; otherwise the run's
    // defaults are taken as a whole.
    if (config->GetValue(u"SchedulerSettingsOverride"_s) == u"on"_s)
        folder->SchedulerSettings.Load(config.get());
    else
        folder->SchedulerSettings = fConfig.DefaultSettings;
    for (const auto& [key, target] : {std::pair {u"Opener"_s, &folder->Opener}, std::pair {u"Closer"_s, &folder->Closer}}) {
        const QString id = config->GetValue(key);
        if (!id.isEmpty())
            *target = fItemCache.CreatePlaylistItem(id);
    }
    folder->AdvancedRotationSortOrder = soID;
    TEnum<TDBAdvancedRotationSortOrder>::TryFromKey(config->GetValue(u"AdvancedRotationSortOrder"_s),
                                                   folder->AdvancedRotationSortOrder, true);
    folder->AdvancedRotationSortOrderAttribute = config->GetValue(u"AdvancedRotationSortOrderAttribute"_s);
    // The stored index is kept unclamped beside the working one. With 12 stored and 8 items the
    // working index becomes 7, and the difference makes FlushStatistics write it back in advanced
    // rotation.
    folder->OriginalAdvancedRotationNextIndex = ConfigInteger(config->GetValue(u"AdvancedRotationNextIndex"_s), 0);
    // For an empty folder the size less one would be -1, below the lower bound, which std::clamp
    // does not allow; the maximum makes it 0.
    const int last = std::max(0, int(folder->Items.size()) - 1);
    folder->AdvancedRotationNextIndex = std::clamp(folder->OriginalAdvancedRotationNextIndex, 0, last);

    // Shuffled first, so that items of equal last use come in random order after the sort.
    std::vector<TItemCacheEntry*>& items = folder->Items;
    // Each position swaps with itself or a later one: at position 1 of 4 the call is Next(3),
    // which has to return 0 to 2 to stay within the list.
    for (int i = 0; i < int(items.size()); ++i)
        std::swap(items[std::size_t(i)], items[std::size_t(i + fRandom.Next(int(items.size()) - i))]);
    // The sort must be stable, or the shuffled order of equal entries would not be certain to
    // survive. Items without a last use carry 0 and stand ahead of those with a later time.
    std::stable_sort(items.begin(), items.end(),
                     [](TItemCacheEntry* iA, TItemCacheEntry* iB) { return iA->LastUse < iB->LastUse; });
    // A separate copy: MoveToEnd reorders Items alone, so marking items as used does not shift the
    // positions in this list.
    folder->SortedItems = items;
    // Items that are equal in the rotation order stay in order of last use, because this sort is
    // stable as well.
    if (folder->SchedulerSettings.SelectionMode == smAdvancedRotation)
        std::stable_sort(folder->SortedItems.begin(), folder->SortedItems.end(),
                         [&](TItemCacheEntry* iA, TItemCacheEntry* iB) {
                             return AdvancedRotationLess(folder->AdvancedRotationSortOrder,
                                                         folder->AdvancedRotationSortOrderAttribute, iA, iB);
                         });

    fLog.Log(u"Items in this folder:"_s);
    fLog.Log({});
    // A line per item (a hundred thousand in a large folder): made only when someone reads them.
    if (fLog.IsHeard())
        for (TItemCacheEntry* entry : folder->SortedItems)
            fLog.Log(u"%1  %2  Last use: %3"_s.arg(entry->ID.leftJustified(10, u' ', true),
                                                     entry->Item->GetTitle().leftJustified(40, u' ', true),
                                                     TSchedulerLog::SlotText(entry->LastUse)));
    fLog.Log({});

    // Taken before the move, which empties folder. The object stays at its address, so the
    // pointers stored in the items' InFolders still fit.
    TFolderCacheEntry* result = folder.get();
    cache[iFolder] = std::move(folder);
    return result;
}

void TSchedulerFolders::FlushStatistics()
{
    if (fStatisticsFlushed)
        return;
    for (auto& cache : fFolderCache)
        for (auto& [id, folder] : cache) {
            // Only folders in advanced rotation whose index differs from the stored one are
            // written; the others cost no request.
            if (folder->SchedulerSettings.SelectionMode != smAdvancedRotation ||
                folder->AdvancedRotationNextIndex == folder->OriginalAdvancedRotationNextIndex)
                continue;
            const QString path = u"/folders/%1/config"_s.arg(id);
            // Read afresh instead of from the configuration cache, because the whole map is sent
            // back: values changed elsewhere since the folder was loaded are returned as they now
            // stand, with the index alone replaced.
            Ref<IStrings> config = MakeRef<TStringsAdapter>();
            config->LoadMap(fAccess->ProcessRequestForStation(u"GET"_s, path, fStation).get());
            config->SetValue(u"AdvancedRotationNextIndex"_s, QString::number(folder->AdvancedRotationNextIndex));
            fAccess->ProcessRequestForStation(u"PUT"_s, path, fStation, nullptr, config->SaveMap().get());
        }
    // Set after the last write, so if a request throws, a later call goes through the folders
    // again.
    fStatisticsFlushed = true;
}
