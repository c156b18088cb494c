/*
 * Keeps the last use of artist names and title keys in two numbered tables. Load fills them from
 * the rows of the database, and UpdateItemStatistics moves them on for placed items; both send
 * artist texts through the same TArtistIdentity, so a stored use and a new one meet under the same
 * names. ItemArtistKeys and ItemTitleKeys give an item's numbers in these tables and keep them in
 * its cache entry, once ClaimKeys has made sure that no numbers of another history are left there.
 */
#include "scheduler/history/usage_history.h"

#include "classes/json/document_tree.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"
#include "scheduler/settings/scheduler_settings.h"

#include <algorithm>

using namespace Qt::StringLiterals;

TUsageHistory::TUsageHistory(const TSchedulerRunConfig& iConfig, TSchedulerLog& iLog)
    : fLog(iLog), fAlternativeArtistAttribute(iConfig.AlternativeArtistAttribute),
      fAlternativeTitleAttribute(iConfig.AlternativeTitleAttribute), fNumbering(NewItemNumbering())
{
    fIdentity.AddSeparators(iConfig.ArtistSeparators);
    fLog.Log(u"Calculating artist groups"_s);
    fIdentity.SetGroups(iConfig.ArtistGroups, &fLog);
}

// The number is the name's index in the three vectors, which grow together: the first name gets 0,
// the next 1. Names are not removed, so a number keeps its meaning as long as the table lives.
int TLastUseTable::Key(const QString& iName)
{
    auto found = fKeys.constFind(iName);
    if (found != fKeys.constEnd())
        return found.value();
    const int key = int(fNames.size());
    fKeys.insert(iName, key);
    fNames.push_back(iName);
    fUses.push_back(0);
    fStored.push_back(false);
    return key;
}

// Asking for an unknown name does not number it, so a query leaves the table as it was.
TDateTime TLastUseTable::LastUse(const QString& iName) const
{
    auto found = fKeys.constFind(iName);
    return found == fKeys.constEnd() ? 0 : LastUse(found.value());
}

// iKey has to come from Key of this same table, for the index is not checked.
void TLastUseTable::Store(int iKey, TDateTime iTime)
{
    fUses[std::size_t(iKey)] = iTime;
    fStored[std::size_t(iKey)] = true;
}

void TLastUseTable::StoreLatest(int iKey, TDateTime iTime)
{
    // fStored is asked first, so a name without a use takes even a time of 0 and from then on
    // appears in Stored.
    if (!fStored[std::size_t(iKey)] || iTime > fUses[std::size_t(iKey)])
        Store(iKey, iTime);
}

QHash<QString, TDateTime> TLastUseTable::Stored() const
{
    QHash<QString, TDateTime> table;
    for (std::size_t key = 0; key < fNames.size(); ++key)
        if (fStored[key])
            table.insert(fNames[key], fUses[key]);
    return table;
}

void TUsageHistory::LogTable(const TLastUseTable& iTable)
{
    // Tens of thousands of lines for a large library: made only when someone reads them.
    if (!fLog.IsHeard())
        return;
    fLog.Log({});
    fLog.Log(u"Last use:"_s);
    fLog.Log({});
    // By name, so that two logs of one history read alike.
    const QHash<QString, TDateTime> stored = iTable.Stored();
    QStringList names = stored.keys();
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        fLog.Log(u"%1  %2"_s.arg(name.leftJustified(40, u' ', true), TSchedulerLog::SlotText(stored.value(name))));
    fLog.Log({});
}

void TUsageHistory::Load(TDBAccess* iAccess, const QString& iStation, TDateTime iReferenceSlot)
{
    const QString time = u"time="_s + DateTimeToISOString(true, false, iReferenceSlot);
    for (const bool artists : {true, false}) {
        fLog.Log(artists ? u"Fetching artists"_s : u"Fetching titles"_s);
        Ref<IStrings> parameters = MakeRef<TStringsAdapter>();
        parameters->Add(artists ? u"artists"_s : u"titles"_s);
        parameters->Add(time);
        Ref<IPersistentArray> rows =
            iAccess->ProcessRequestForStation(u"GET"_s, u"/items"_s, iStation, parameters.get())->AsArray();
        for (int i = 0; i < rows->GetCount(); ++i) {
            Ref<IPersistentObject> row = rows->GetItem(i)->AsObject();
            const QString name = row->FindString(u"Name"_s, {});
            // A missing or unreadable time counts as 0. The name is stored all the same, and a
            // real time in another row replaces the 0.
            TDateTime lastUse = 0;
            const QString text = row->FindString(u"LastUse"_s, {});
            if (text.isEmpty() || !TryISOStringToDateTime(text, lastUse))
                lastUse = 0;
            if (artists) {
                // A row can name several artists: without groups, "A & B" used at 10 and "A" used
                // at 12 leave A at 12 and B at 10, whichever row comes first.
                for (const QString& artist : fIdentity.IdentityOf(name))
                    fArtists.StoreLatest(fArtists.Key(artist), lastUse);
            } else {
                fTitles.StoreLatest(fTitles.Key(NormalizeTitle(name)), lastUse);
            }
        }
        LogTable(artists ? fArtists : fTitles);
    }
}

void TUsageHistory::UpdateItemStatistics(IPlaylistItem* iItem, TDateTime iSlot, const QString& iDatabaseUniqueID,
                                         TSchedulerFolders* iFolders)
{
    const auto record = [&](IPlaylistItem* iUsed) {
        const QString artist = iUsed->GetArtist();
        if (!artist.isEmpty())
            for (const QString& name : fIdentity.IdentityOf(artist))
                fArtists.Store(fArtists.Key(name), iSlot);
        // Stays null when neither alternative attribute is configured; the two places that read it
        // below repeat the test for their own attribute.
        Ref<IStrings> attributes;
        if (!fAlternativeArtistAttribute.isEmpty() || !fAlternativeTitleAttribute.isEmpty())
            attributes = iUsed->GetAttributes();
        if (!fAlternativeArtistAttribute.isEmpty())
            for (const QString& value : SplitAlternativeValues(attributes->GetValue(fAlternativeArtistAttribute)))
                for (const QString& name : fIdentity.IdentityOf(value))
                    fArtists.Store(fArtists.Key(name), iSlot);
        const QString title = iUsed->GetTitle();
        if (!title.isEmpty())
            fTitles.Store(fTitles.Key(NormalizeTitle(title)), iSlot);
        if (!fAlternativeTitleAttribute.isEmpty())
            for (const QString& value : SplitAlternativeValues(attributes->GetValue(fAlternativeTitleAttribute)))
                if (!value.isEmpty())
                    fTitles.Store(fTitles.Key(NormalizeTitle(value)), iSlot);
        // An item without a database would equal an empty iDatabaseUniqueID, so the last test
        // keeps it away from the folders.
        if (iFolders && iUsed->GetDatabase() == iDatabaseUniqueID && !iDatabaseUniqueID.isEmpty())
            iFolders->MarkUsed(iUsed->GetDatabaseID(), iSlot);
    };
    iItem->Traverse(record, true);
}

const QStringList& TUsageHistory::ItemArtistGroups(TItemCacheEntry& ioEntry)
{
    // Has to come before the flag is read, since it may clear it.
    ClaimKeys(ioEntry);
    if (ioEntry.HasArtistGroups)
        return ioEntry.ArtistGroups;
    QStringList identity;
    const QString artist = ioEntry.Item->GetArtist().toUpper();
    if (!artist.isEmpty())
        identity << fIdentity.IdentityOf(artist);
    for (const QString& alternative : ioEntry.AlternativeArtists)
        identity << fIdentity.IdentityOf(alternative.toUpper());
    ioEntry.ArtistGroups = identity;
    ioEntry.HasArtistGroups = true;
    return ioEntry.ArtistGroups;
}

// Clears only the flags; the old lists stay in the entry until the method that owns each one fills
// it again. An entry that passes from one history to another is therefore worked out anew, and one
// that stays with its history costs a single comparison.
void TUsageHistory::ClaimKeys(TItemCacheEntry& ioEntry) const
{
    if (ioEntry.KeysOf == fNumbering)
        return;
    ioEntry.KeysOf = fNumbering;
    // The identity too: it follows this history's separators and groups, and the artist
    // numbers are made from it.
    ioEntry.HasArtistKeys = ioEntry.HasTitleKeys = ioEntry.HasArtistGroups = false;
}

const std::vector<int>& TUsageHistory::ItemArtistKeys(TItemCacheEntry& ioEntry)
{
    ClaimKeys(ioEntry);
    if (!ioEntry.HasArtistKeys) {
        ioEntry.ArtistKeys.clear();
        // Key numbers a name that has no use yet, and its last use reads 0. When
        // UpdateItemStatistics stores the name later, it gets the same number, so the numbers kept
        // in the entry find the new use without being made again.
        for (const QString& name : ItemArtistGroups(ioEntry))
            ioEntry.ArtistKeys.push_back(fArtists.Key(name));
        ioEntry.HasArtistKeys = true;
    }
    return ioEntry.ArtistKeys;
}

const std::vector<int>& TUsageHistory::ItemTitleKeys(TItemCacheEntry& ioEntry)
{
    ClaimKeys(ioEntry);
    if (!ioEntry.HasTitleKeys) {
        ioEntry.TitleKeys.clear();
        // Pushed even for an empty title, so the list has at least one number and the first is
        // that of the title itself.
        ioEntry.TitleKeys.push_back(fTitles.Key(NormalizeTitle(ioEntry.Item->GetTitle())));
        for (const QString& alternative : ioEntry.AlternativeTitles)
            ioEntry.TitleKeys.push_back(fTitles.Key(NormalizeTitle(alternative)));
        ioEntry.HasTitleKeys = true;
    }
    return ioEntry.TitleKeys;
}
