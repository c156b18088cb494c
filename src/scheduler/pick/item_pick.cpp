/*
 * Picks one item from a folder and returns a copy of it, with an opener and closer where these
 * apply. Each pick runs inside RunPick, which loads the folder, calls the selection and turns an
 * exception into an error item. A folder's SelectionMode leads to a random, first, next-in-turn or
 * smart choice. The smart choice draws one value per soft filter, scores the items by soft and
 * separation penalties, and retries with one filter less while nothing fits. The picker keeps the
 * soft filter history and the numbering of attribute texts from one pick to the next, and
 * SelectSmart must set fHeard before SeparationPenalties reads it.
 */
#include "scheduler/pick/item_pick.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/system/bug_report.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "dbclient/access/item_cache.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"
#include "scheduler/settings/scheduler_settings.h"
#include "tools/expand/expand_variables.h"

#include <QtCore/QDate>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;
using namespace DBTypes;
using namespace SendalonTypes;

namespace {

// Penalties are products of configured values; an overflow is a failure of the pick, not a
// wrapped-around penalty that would favour the item.
int CheckedAdd(int iA, int iB)
{
    int result = 0;
    if (__builtin_add_overflow(iA, iB, &result))
        throw EIntOverflow(u"Integer overflow"_s);
    return result;
}

// Used for the separation products, where both factors come from settings or hours. The exception
// leaves the whole pick through RunPick, so no item is chosen on a partial score.
int CheckedMul(int iA, int iB)
{
    int result = 0;
    if (__builtin_mul_overflow(iA, iB, &result))
        throw EIntOverflow(u"Integer overflow"_s);
    return result;
}

// Whole hours from a use to the slot, halves to even; a use after the slot counts as 0.
int HoursBefore(TDateTime iSlot, TDateTime iUse)
{
    // Slot and use are day counts, so the factor 24 gives hours. Halves to even means that 2.5
    // hours become 2 and 3.5 become 4.
    const double hours = std::nearbyint((iSlot - iUse) * 24.0);
    // Written as a negation so that a NaN also ends up as 0 rather than reaching the cast below.
    if (!(hours > 0))
        return 0;
    // Converting a double beyond the int range is undefined in C++, so the range is checked before
    // the cast.
    if (hours >= double(std::numeric_limits<int>::max()))
        throw EIntOverflow(u"Integer overflow"_s);
    return int(hours);
}

QString Seconds(double iValue) { return QString::number(iValue, 'f', 3); }

// The "name=value" line's two parts, split at the first "=".
void SplitLine(const QString& iLine, QString& oName, QString& oValue)
{
    // Only the first "=" separates, so a value may hold more of them: "Mood=a=b" gives "Mood" and
    // "a=b". A line without "=" is all name, and its value is empty.
    const qsizetype equals = iLine.indexOf(u'=');
    oName = equals < 0 ? iLine : iLine.left(equals);
    oValue = equals < 0 ? QString() : iLine.mid(equals + 1);
}

}  // namespace

// The folders, history, log, random source and item cache are held by reference and must outlive
// the picker. fNumbering marks the attribute numbers this picker stores in the cache entries, so
// that numbers stored under another numbering are not mistaken for its own.
TItemPicker::TItemPicker(IInstanceData* iInstance, TSchedulerFolders& iFolders, TUsageHistory& iHistory,
                         TSchedulerLog& iLog, TSchedulerRandom& iRandom, TDBItemCache& iItemCache)
    : fInstance(iInstance), fFolders(iFolders), fHistory(iHistory), fLog(iLog), fRandom(iRandom), fItemCache(iItemCache),
      fNumbering(NewItemNumbering())
{ }

// Numbers run from 0 in the order in which texts first appear, and Values at that number gives the
// text back. Map and list must grow together. As no number is negative, -1 stays free to mean "not
// read yet" in the cache entries.
int TItemPicker::TSoftAttribute::Number(const QString& iValue)
{
    auto found = Numbers.constFind(iValue);
    if (found != Numbers.constEnd())
        return found.value();
    const int number = int(Values.size());
    Numbers.insert(iValue, number);
    Values.push_back(iValue);
    return number;
}

// Gives an attribute name its position in fSoftAttributes, adding an empty value table on first
// sight. The numbers stay valid for the picker's life because nothing is removed here, which lets
// cache entries store values by attribute number.
int TItemPicker::SoftAttributeNumber(const QString& iName)
{
    auto found = fSoftAttributeNumbers.constFind(iName);
    if (found != fSoftAttributeNumbers.constEnd())
        return found.value();
    const int number = int(fSoftAttributes.size());
    fSoftAttributeNumbers.insert(iName, number);
    fSoftAttributes.emplace_back();
    return number;
}

// Returns the number of the item's text for one attribute and keeps it in the entry, so the
// attribute is read once per entry and numbering. A later change to the item's attribute is
// therefore not seen while the numbering stays the same.
int TItemPicker::SoftAttributeValue(TItemCacheEntry& iEntry, int iAttribute, const QString& iName)
{
    // The entry was last filled under a different numbering, whose numbers would point to other
    // texts here. Both stores must be emptied before any of their values is used.
    if (iEntry.SoftAttributeValuesOf != fNumbering) {
        iEntry.SoftAttributeValuesOf = fNumbering;
        iEntry.SoftAttributeValues.fill(-1);
        iEntry.MoreSoftAttributeValues.clear();
    }
    int* value = nullptr;
    if (iAttribute < TItemCacheEntry::kInlineSoftAttributes) {
        value = &iEntry.SoftAttributeValues[std::size_t(iAttribute)];
    } else {
        std::vector<int>& more = iEntry.MoreSoftAttributeValues;
        // Attributes past the inline slots continue in the vector from 0: with
        // kInlineSoftAttributes slots, the attribute of exactly that number is at index 0. Slots
        // added by growing start at -1, so they count as unread.
        const std::size_t index = std::size_t(iAttribute - TItemCacheEntry::kInlineSoftAttributes);
        if (more.size() <= index)
            more.resize(index + 1, -1);
        value = &more[index];
    }
    if (*value < 0)
        *value = fSoftAttributes[std::size_t(iAttribute)].Number(iEntry.Item->GetAttributes()->GetValue(iName));
    return *value;
}

// Tells SelectSmart whether it may skip scoring an item whose soft penalty alone is too high. True
// means that no separation penalty can lower a total and that no checked sum or product can
// overflow, so skipping hides neither a better item nor an exception.
bool TItemPicker::PenaltiesBounded(const TDBSchedulerSettings& iSettings,
                                   const std::vector<TSoftAttributeFilterInfo>& iInfos) const
{
    // A separation's penalty is at most the separation times its penalty (the distance is never
    // negative); the sum of all of them and of every soft penalty, in 64 bits, bounds every
    // total and every partial sum.
    const int separations[] = {iSettings.TrackSeparation, iSettings.ArtistSeparation, iSettings.TitleSeparation};
    const int penalties[] = {iSettings.TrackSeparationPenalty, iSettings.ArtistSeparationPenalty,
                             iSettings.TitleSeparationPenalty};
    std::int64_t bound = 0;
    for (int i = 0; i < 3; ++i) {
        // A negative penalty could bring a total below its soft part. A separation at the int
        // maximum would make the "separation + 1" in SeparationPenalties throw, and a skipped item
        // would hide that.
        if (penalties[i] < 0 || separations[i] == std::numeric_limits<int>::max())
            return false;
        // A separation of 48 hours with a penalty of 10 adds 480. A negative separation adds
        // nothing, since a distance of 0 or more already exceeds it.
        bound += std::int64_t(std::max(separations[i], 0)) * penalties[i];
    }
    // The absolute value is taken because a negative soft penalty also moves partial sums; a
    // filter of -50 widens the bound by 50.
    for (const TSoftAttributeFilterInfo& info : iInfos)
        bound += std::abs(std::int64_t(info.Filter.Penalty));
    return bound <= std::numeric_limits<int>::max();
}

QString TItemPicker::FolderCaption(const QString& iID) const
{
    return u"\"%1\" (%2)"_s.arg(fFolders.FolderName(iID), iID);
}

namespace {

// The frame both picks share: the folder loaded under a progress step, the selection run, and
// any failure turned into an error item.
template <class TSelect>
TItemPickResult RunPick(IInstanceData* iInstance, TSchedulerFolders& iFolders, const QString& iFolder, bool iRecursive,
                        IProgressIndicator* iProgress, TSelect&& iSelect)
{
    Q_ASSERT(!iFolder.isEmpty());
    TItemPickResult result;
    try {
        Ref<IProgressIndicator> progress(iProgress);
        EnsureProgressIndicator(progress);
        Ref<IProgressIndicatorAccess> steps = progress->StartProgress();
        TFolderCacheEntry* folder = nullptr;
        {
            // The inner block ends the reference to the loading step before the selection starts.
            Ref<IProgressIndicator> load = steps->CreateProgressIndicator(
                FormatPercentS(TranslateText("Load folder %s"), {iFolders.FolderName(iFolder)}), false, acAlways);
            folder = iFolders.LoadFolder(iFolder, iRecursive, load.get());
        }
        // The selection must set result.Item before it returns, because its title is read right
        // after. Picked is set last, so it becomes true only when every step has succeeded.
        iSelect(*folder, result);
        steps->SetResult(result.Item->GetTitle());
        result.Picked = true;
    } catch (...) {
        const QString text = CurrentExceptionText();
        // A failure may come after the item or its opener was already set. Resetting the result
        // first keeps such leftovers from being returned beside the error item.
        result = {};
        result.Item = Ref<IPlaylistItem>(TErrorPlaylistItem::CreateWithMessage(iInstance, text).get());
        if (iInstance && iInstance->HasOption(goDebugMode))
            SaveBugReport(text);
    }
    return result;
}

// Called from inside the selections, so the exception ends in RunPick's handler and the caller
// receives an error item with this text.
[[noreturn]] void RaiseEmpty(TSchedulerFolders& iFolders, const QString& iFolder)
{
    throw EMessage(
        FormatPercentS(TranslateText("Folder \"%s\" (%s) is empty."), {iFolders.FolderName(iFolder), iFolder}));
}

}  // namespace

TItemPickResult TItemPicker::PickFromFolder(const TItemPickRequest& iRequest, IProgressIndicator* iProgress)
{
    // Reset here rather than in SelectSmart, which adds up the items examined over its rounds.
    // After a pick in another mode it stays 0.
    fLastExamined = 0;
    return RunPick(
        fInstance, fFolders, iRequest.Folder, iRequest.Recursive, iProgress,
        [&](TFolderCacheEntry& iFolder, TItemPickResult& oResult) {
            const int count = int(iFolder.Items.size());
            if (count == 0)
                RaiseEmpty(fFolders, iRequest.Folder);
            const QString head
                = u"Pick item from folder %1, item count: %2, "_s.arg(FolderCaption(iRequest.Folder)).arg(count);
            TItemCacheEntry* picked = nullptr;
            switch (iFolder.SchedulerSettings.SelectionMode) {
            case smRandom: {
                const int index = fRandom.Next(count);
                fLog.Log(head + u"random mode, pick idx: %1"_s.arg(index));
                picked = iFolder.Items[std::size_t(index)];
                break;
            }
            case smRotation:
                fLog.Log(head + u"rotation mode, pick idx: 0"_s);
                // Items are in order of last use, so the first one has been unused the longest.
                picked = iFolder.Items.front();
                break;
            case smAdvancedRotation: {
                // The position is kept in the folder entry between picks and may lie outside the
                // present item count, so it is clamped. It indexes SortedItems, not the last-use
                // order of Items, and both lists must therefore have the same length.
                const int index = std::clamp(iFolder.AdvancedRotationNextIndex, 0, count - 1);
                fLog.Log(head + u"advanced rotation mode, pick idx: %1"_s.arg(index));
                picked = iFolder.SortedItems[std::size_t(index)];
                // The position wraps after the last item: with 5 items, index 3 leads to 4 and
                // index 4 back to 0.
                iFolder.AdvancedRotationNextIndex = index == count - 1 ? 0 : index + 1;
                break;
            }
            case smSmart:
                picked = SelectSmart(iFolder, iRequest);
                break;
            }
            fLog.Log({});
            fLog.Log(u"Picked: ID %1, artist \"%2\", title \"%3\""_s.arg(picked->ID, picked->Item->GetArtist(),
                                                                         picked->Item->GetTitle()));
            fLog.Log({});
            // The result gets a clone, so the item in the folder's cache entry is not handed out.
            // The clone must be set before the next call, which reads the opener and closer
            // attributes from it.
            oResult.Item = QueryRef<IPlaylistItem>(picked->Item->Clone());
            AddOpenersAndClosers(*picked, iFolder, iRequest, oResult);
        });
}

// Takes the folder's most recent item without looking at the selection mode, a slot or filters.
// Opener and closer come from the folder alone; unlike PickFromFolder, the item's own opener and
// closer attributes are not consulted.
TItemPickResult TItemPicker::PickMostRecentFromFolder(const QString& iFolder, bool iRecursive,
                                                      IProgressIndicator* iProgress)
{
    return RunPick(fInstance, fFolders, iFolder, iRecursive, iProgress,
                   [&](TFolderCacheEntry& iEntry, TItemPickResult& oResult) {
                       if (!iEntry.MostRecentItem)
                           RaiseEmpty(fFolders, iFolder);
                       oResult.Item = QueryRef<IPlaylistItem>(iEntry.MostRecentItem->Item->Clone());
                       if (iEntry.Opener)
                           oResult.Opener = QueryRef<IPlaylistItem>(iEntry.Opener->Clone());
                       if (iEntry.Closer)
                           oResult.Closer = QueryRef<IPlaylistItem>(iEntry.Closer->Clone());
                   });
}

// Draws one value per filter by weight, leaving out values the history says were used too often in
// a row, and returns the filters in the order in which SelectSmart gives them up. The history is
// only read here; SelectSmart updates it once an item is found.
std::vector<TSoftAttributeFilterInfo> TItemPicker::ChooseSoftFilterValues(const TSoftAttributeFilters& iFilters)
{
    std::vector<TSoftAttributeFilterInfo> infos;
    for (const TSoftAttributeFilter& filter : iFilters) {
        auto history = fSoftAttributeFilterHistory.find(filter.Name);
        std::vector<bool> skipped(std::size_t(filter.Values.size()), false);
        int sum = 0;
        for (qsizetype i = 0; i < filter.Values.size(); ++i) {
            const TSoftAttributeFilterValue& value = filter.Values[i];
            if (history != fSoftAttributeFilterHistory.end() && history->second.MustSkip(value)) {
                skipped[std::size_t(i)] = true;
                fLog.Log(u"Ignoring soft attribute filter value %1 for %2 - used too often in a row"_s.arg(
                    value.Value, filter.Name));
                continue;
            }
            sum = CheckedAdd(sum, value.Weight);
        }
        // Also reached when a filter has no values or all of them were skipped. Such a filter
        // takes no part in this pick, and the random draw below needs a positive range.
        if (sum <= 0) {
            fLog.Log(u"Skipping soft attribute filter for %1 - total weight is 0"_s.arg(filter.Name));
            continue;
        }
        TSoftAttributeFilterInfo info;
        info.Filter = filter;
        // Weighted draw: with weights 2, 3 and 5, r lies between 0 and 9. For r = 4 the first
        // value does not take it, r becomes 2, and 2 < 3 selects the second. Skipped values must
        // be passed over here too, as their weights are not in the sum.
        int r = fRandom.Next(sum);
        for (qsizetype i = 0; i < filter.Values.size(); ++i) {
            if (skipped[std::size_t(i)])
                continue;
            const TSoftAttributeFilterValue& value = filter.Values[i];
            if (r < value.Weight) {
                info.Value = value;
                break;
            }
            r -= value.Weight;
        }
        fLog.Log(u"Soft attribute filter for %1: %2"_s.arg(filter.Name, info.Value.Value));
        info.Prepare();
        infos.push_back(std::move(info));
    }
    // Shuffled first, so that filters of equal priority come in random order after the sort.
    for (int i = int(infos.size()) - 1; i >= 1; --i)
        std::swap(infos[std::size_t(i)], infos[std::size_t(fRandom.Next(i + 1))]);
    // The sort must be stable to keep the shuffled order among equals. Priorities 1, 3 and 2 come
    // out as 3, 2, 1, and since SelectSmart removes from the front, the filter with the largest
    // number is dropped first.
    std::stable_sort(infos.begin(), infos.end(),
                     [](const TSoftAttributeFilterInfo& iA, const TSoftAttributeFilterInfo& iB) {
                         return iA.Filter.Priority > iB.Filter.Priority;
                     });
    return infos;
}

// Every line must hold, and the first that fails decides. A leading "!" negates and a "~" after it
// marks a regular expression, so "Genre=!~^Rock" accepts items whose genre does not begin with
// "Rock". The order matters: in "~!x" the "!" belongs to the expression.
bool TItemPicker::HardAttributesMatch(TItemCacheEntry& iEntry, const TItemPickRequest& iRequest)
{
    Ref<IStrings> attributes = iEntry.Item->GetAttributes();
    TExpandVariablesContext context;
    // Variables that depend on time follow the slot being filled, not the moment of the pick.
    context.CurrentTime = iRequest.Slot;
    for (const QString& line : iRequest.Attributes) {
        QString name, value;
        SplitLine(line, name, value);
        // Expanded before the prefixes are examined, so a variable's text may itself supply the
        // "!" or "~".
        value = ExpandVarsWithContext(fInstance, context, value);
        const QString actual = attributes->GetValue(name);
        bool negate = false;
        if (value.startsWith(u'!')) {
            value.remove(0, 1);
            negate = true;
        }
        bool match = false;
        if (value.startsWith(u'~')) {
            const QRegularExpression expression(value.mid(1));
            // The expression may match anywhere in the text: "~rock" also accepts "Hardrock". An
            // invalid expression counts as no match, so it rejects the item unless the line is
            // negated.
            match = expression.isValid() && expression.match(actual).hasMatch();
        } else {
            match = actual == value;
        }
        if (match == negate)
            return false;
    }
    return true;
}

// Adds the track, artist and title penalties to ioTotal. The track penalty is also returned on its
// own, because only that part follows the order of the items and so lets SelectSmart end its
// search early.
void TItemPicker::SeparationPenalties(TItemCacheEntry& iEntry, const TDBSchedulerSettings& iSettings, TDateTime iSlot,
                                      int& oTrack, int& ioTotal)
{
    oTrack = 0;
    if (iEntry.LastUse != 0) {
        if (fHeard)
            fLog.Log(u"Last use: %1"_s.arg(TSchedulerLog::SlotText(iEntry.LastUse)));
        const int hours = HoursBefore(iSlot, iEntry.LastUse);
        if (fHeard)
            fLog.Log(u"Track separation is %1"_s.arg(hours));
        if (iSettings.TrackSeparation >= hours) {
            // The penalty grows with each hour missing: separation 24, penalty 10 and a last use
            // 20 hours before the slot give (24 - 20) * 10 = 40. At exactly 24 hours it is 0.
            oTrack = CheckedMul(iSettings.TrackSeparation - hours, iSettings.TrackSeparationPenalty);
            if (fHeard)
                fLog.Log(u"Track separation penalty is %1"_s.arg(oTrack));
            ioTotal = CheckedAdd(ioTotal, oTrack);
        }
    } else {
        if (fHeard) {
            fLog.Log(u"Last use: never"_s);
            fLog.Log(u"Track separation is <infinite>"_s);
        }
    }

    // The smallest distance of any of the names (or titles) decides; none used: no penalty.
    const auto separation = [&](const QString& iWhat, int iSeparation, int iPenalty, const std::vector<int>& iKeys,
                                const TLastUseTable& iTable) {
        // Starting one hour past the separation makes "never used" fall under the no-penalty case
        // below. With separation 4 and names used 6 and 1 hours ago, the distance goes from 5 to 1
        // and the penalty is 3 times the configured one.
        int distance = CheckedAdd(iSeparation, 1);
        for (const int key : iKeys) {
            const TDateTime used = iTable.LastUse(key);
            if (used > 0) {
                const int hours = HoursBefore(iSlot, used);
                if (fHeard)
                    fLog.Log(u"%1 separation for \"%2\" is %3"_s.arg(iWhat, iTable.Name(key)).arg(hours));
                distance = std::min(distance, hours);
            } else {
                if (fHeard)
                    fLog.Log(u"%1 separation for \"%2\" is <infinite>"_s.arg(iWhat, iTable.Name(key)));
            }
        }
        if (iSeparation < distance) {
            if (fHeard)
                fLog.Log(u"%1 separation penalty is 0"_s.arg(iWhat));
            return;
        }
        const int penalty = CheckedMul(iSeparation - distance, iPenalty);
        if (fHeard)
            fLog.Log(u"%1 separation penalty is %2"_s.arg(iWhat).arg(penalty));
        ioTotal = CheckedAdd(ioTotal, penalty);
    };
    // The item's names and title keys by their numbers, worked out once per run, not in every pick.
    separation(u"Artist"_s, iSettings.ArtistSeparation, iSettings.ArtistSeparationPenalty,
               fHistory.ItemArtistKeys(iEntry), fHistory.ArtistTable());
    separation(u"Title"_s, iSettings.TitleSeparation, iSettings.TitleSeparationPenalty, fHistory.ItemTitleKeys(iEntry),
               fHistory.TitleTable());
}

// Goes through the items in order of last use, keeps those with the smallest total penalty and
// returns the one at a randomly drawn position among them. It throws when no item passes even
// without the soft filters that stood in the way.
TItemCacheEntry* TItemPicker::SelectSmart(TFolderCacheEntry& iFolder, const TItemPickRequest& iRequest)
{
    const TDBSchedulerSettings& settings = iFolder.SchedulerSettings;
    const int count = int(iFolder.Items.size());
    // A run without a log file or watcher skips making the lines of every examined item.
    fHeard = fLog.IsHeard();
    // The slot's weekday and hour, for the hour restrictions of every item.
    int slotWeekday = -1, slotHour = 0;
    TDateTimeParts slotParts;
    if (iRequest.Slot > 0 && TryDecodeDateTime(iRequest.Slot, slotParts)) {
        // QDate counts Monday as 1, the restriction table's weekday starts at 0. A weekday left at
        // -1 switches the hour check off.
        slotWeekday = QDate(slotParts.Year, slotParts.Month, slotParts.Day).dayOfWeek() - 1;
        slotHour = slotParts.Hour;
    }
    const int variance = std::clamp(settings.Variance, 0, 99);
    int pickIndex = 0;
    // Each step further is taken with a chance of variance percent: at 50, position 0 comes up in
    // half of the picks and position 1 in a quarter. Variance 0 stays at 0, and the position never
    // passes 31 or the last item.
    while (pickIndex < 31 && pickIndex < count - 1 && fRandom.Next(100) < variance)
        ++pickIndex;
    if (fHeard)
        fLog.Log(
            u"Pick item from folder %1, item count: %2, smart mode, pick idx: %3"_s.arg(FolderCaption(iRequest.Folder))
                .arg(count)
                .arg(pickIndex));
    if (iRequest.ForceArtist)
        if (fHeard)
            fLog.Log(u"Artist filter: %1"_s.arg(iRequest.Artist));
    if (iRequest.MinDuration > 0)
        if (fHeard)
            fLog.Log(u"Min duration: %1"_s.arg(Seconds(iRequest.MinDuration)));
    if (iRequest.MaxDuration > 0)
        if (fHeard)
            fLog.Log(u"Max duration: %1"_s.arg(Seconds(iRequest.MaxDuration)));

    // Drawn once, before the rounds, so a retry works with the same values and merely has fewer
    // filters.
    std::vector<TSoftAttributeFilterInfo> infos = ChooseSoftFilterValues(iRequest.SoftAttributes);
    std::vector<TItemCacheEntry*> candidates;
    constexpr std::size_t kPrefetchDistance = 8;
    // Each active filter's attribute by number and, for a plain comparison, its text's number.
    constexpr int kNotExact = -1;
    struct TActiveFilter {
        const TSoftAttributeFilterInfo* Info;
        int Attribute;
        int Expected;
    };
    std::vector<TActiveFilter> activeFilters;
    for (;;) {
        // Rebuilt in each round because the entries point into infos, and erasing its first
        // element moves the others.
        activeFilters.clear();
        for (const TSoftAttributeFilterInfo& info : infos) {
            const int attribute = SoftAttributeNumber(info.Filter.Name);
            activeFilters.push_back({&info, attribute,
                                     info.IsExactText()
                                         ? fSoftAttributes[std::size_t(attribute)].Number(info.ExpectedText())
                                         : kNotExact});
        }
        // Depends on the filters still active, so it is worked out anew in each round.
        const bool bounded = !fHeard && PenaltiesBounded(settings, infos);
        int minPenalty = std::numeric_limits<int>::max();
        candidates.clear();
        // Records whether a soft filter turned down or penalised any item in this round. Items
        // rejected by the fixed conditions do not set it, since dropping a soft filter would not
        // bring them back.
        bool softMismatch = false;
        int examined = 0;
        const std::size_t itemCount = iFolder.Items.size();
        for (std::size_t index = 0; index < itemCount; ++index) {
            TItemCacheEntry* entry = iFolder.Items[index];
            // The items lie all over the heap and each is read briefly: ask for later ones early.
            if (index + kPrefetchDistance < itemCount) {
                const TItemCacheEntry* later = iFolder.Items[index + kPrefetchDistance];
                const char* start = reinterpret_cast<const char*>(later);
                __builtin_prefetch(start);
                __builtin_prefetch(start + 64);
                __builtin_prefetch(start + 128);
                if (slotWeekday >= 0)
                    __builtin_prefetch(later->RestrictionHours.AddressOf(slotWeekday, slotHour));
            }
            IPlaylistItem* item = entry->Item.get();
            ++examined;
            if (fHeard)
                fLog.Log({});
            if (fHeard)
                fLog.Log(u"%1/%2: ID %3, artist \"%4\", title \"%5\""_s.arg(examined).arg(count).arg(
                    entry->ID, item->GetArtist(), item->GetTitle()));
            if (iRequest.ItemType != pitUnknown && iRequest.ItemType != item->GetItemType()) {
                if (fHeard)
                    fLog.Log(u"Item type does not match: %1 vs. %2"_s.arg(
                        TEnum<TPlaylistItemType>::ToCaption(iRequest.ItemType),
                        TEnum<TPlaylistItemType>::ToCaption(item->GetItemType())));
                continue;
            }
            if (iRequest.ForceArtist && iRequest.Artist != item->GetArtist()) {
                if (fHeard)
                    fLog.Log(u"Artist does not match: %1 vs. %2"_s.arg(iRequest.Artist, item->GetArtist()));
                continue;
            }
            if (iRequest.MinDuration > 0 || iRequest.MaxDuration > 0) {
                const double duration = item->GetEffectivePlaybackDuration();
                if (iRequest.MinDuration > 0 && duration < iRequest.MinDuration) {
                    if (fHeard)
                        fLog.Log(u"Duration constraint not satisfied: %1 < %2"_s.arg(Seconds(duration),
                                                                                     Seconds(iRequest.MinDuration)));
                    continue;
                }
                if (iRequest.MaxDuration > 0 && duration > iRequest.MaxDuration) {
                    if (fHeard)
                        fLog.Log(u"Duration constraint not satisfied: %1 > %2"_s.arg(Seconds(duration),
                                                                                     Seconds(iRequest.MaxDuration)));
                    continue;
                }
            }
            if (iRequest.Slot > 0) {
                if (slotWeekday >= 0 && !entry->RestrictionHours.IsAllowed(slotWeekday, slotHour)) {
                    if (fHeard)
                        fLog.Log(u"Hour restrictions are not satisifed"_s);
                    continue;
                }
                // The start is included and the end is not: an item is allowed from exactly
                // RestrictionNotBefore until just before RestrictionNotAfter.
                if (entry->RestrictionNotBefore > iRequest.Slot || iRequest.Slot >= entry->RestrictionNotAfter) {
                    if (fHeard)
                        fLog.Log(u"Before/after restrictions are not satisifed"_s);
                    continue;
                }
            }
            if (!iRequest.Attributes.isEmpty() && !HardAttributesMatch(*entry, iRequest)) {
                if (fHeard)
                    fLog.Log(u"Attributes do not match"_s);
                continue;
            }
            int softPenalty = 0;
            bool dropped = false;
            for (const TActiveFilter& active : activeFilters) {
                const TSoftAttributeFilterInfo& info = *active.Info;
                // Read and numbered already, as a run's items mostly are: no call.
                int value = entry->SoftAttributeValuesOf == fNumbering && active.Attribute < TItemCacheEntry::kInlineSoftAttributes
                    ? entry->SoftAttributeValues[std::size_t(active.Attribute)]
                    : -1;
                if (value < 0)
                    value = SoftAttributeValue(*entry, active.Attribute, info.Filter.Name);
                // Plain texts are compared by number, and an inverted filter turns the outcome
                // round: equal numbers then mean no match. Other filters test the text found under
                // the number.
                const bool matches = active.Expected != kNotExact
                    ? (value == active.Expected) != info.Inverted()
                    : info.Matches(fSoftAttributes[std::size_t(active.Attribute)].Values[std::size_t(value)]);
                if (matches)
                    continue;
                softMismatch = true;
                // A penalty of 0 makes the filter exclusive: the item is dropped instead of merely
                // scoring worse.
                if (info.Filter.Penalty == 0) {
                    if (fHeard)
                        fLog.Log(u"Soft attribute filter for %1 does not match"_s.arg(info.Filter.Name));
                    dropped = true;
                    break;
                }
                if (fHeard)
                    fLog.Log(u"Soft attribute filter for %1 does not match, penalty %2"_s.arg(info.Filter.Name)
                                 .arg(info.Filter.Penalty));
                softPenalty = CheckedAdd(softPenalty, info.Filter.Penalty);
            }
            if (dropped)
                continue;
            // With no negative separation penalty and no overflow possible, its total exceeds the
            // smallest one: it is no candidate, and with a soft penalty it ends no search. Only a
            // silent log may skip its lines.
            if (bounded && softPenalty != 0 && softPenalty > minPenalty)
                continue;
            if (softPenalty > 0)
                if (fHeard)
                    fLog.Log(u"Soft attribute filter penalty is %1"_s.arg(softPenalty));
            int trackPenalty = 0, total = 0;
            SeparationPenalties(*entry, settings, iRequest.Slot, trackPenalty, total);
            total = CheckedAdd(total, softPenalty);
            if (fHeard)
                fLog.Log(u"Overall penalty is %1"_s.arg(total));
            // A limit of 0 or less means no limit. A total equal to the limit is still accepted.
            if (settings.MaxPenalty > 0 && total > settings.MaxPenalty) {
                if (fHeard)
                    fLog.Log(u"Maximum penalty of %1 exceeded, skipping"_s.arg(settings.MaxPenalty));
                continue;
            }
            // Items are in order of last use: later ones cannot carry a smaller track penalty.
            if (softPenalty == 0 && trackPenalty > minPenalty) {
                if (fHeard)
                    fLog.Log({});
                if (fHeard)
                    fLog.Log(u"Track separation penalty (%1) is greater than minPenalty (%2), we can stop here."_s
                                 .arg(trackPenalty)
                                 .arg(minPenalty));
                // Cannot happen before there is a candidate, as minPenalty is then still the int
                // maximum. An equal track penalty does not end the search, because that item may
                // still tie.
                break;
            }
            // Totals of 40, 20, 20 and 30 leave the two items with 20: a smaller total empties the
            // list, an equal one joins it, a larger one is ignored. Candidates thus stay in order
            // of last use.
            if (total < minPenalty) {
                minPenalty = total;
                candidates.clear();
            }
            if (total == minPenalty)
                candidates.push_back(entry);
            // Once the best penalty is 0, the search needs only enough candidates to reach the
            // drawn position: with pickIndex 2 it ends at the third one.
            if (minPenalty == 0 && int(candidates.size()) > pickIndex) {
                if (fHeard)
                    fLog.Log({});
                if (fHeard)
                    fLog.Log(u"Pick index reached"_s);
                break;
            }
        }
        fLastExamined += examined;
        if (fHeard)
            fLog.Log({});
        if (fHeard)
            fLog.Log(u"End of search, i=%1, Count=%2, minPenalty=%3, minPenaltyListCount=%4"_s.arg(examined)
                         .arg(count)
                         .arg(minPenalty)
                         .arg(candidates.size()));
        if (!candidates.empty())
            break;
        // A mismatch implies that at least one filter is active, so the front element used below
        // exists. Each retry removes one filter, and without filters the flag stays false, so the
        // loop ends here at the latest.
        if (!softMismatch)
            throw EMessage(TranslateText("Did not find any item that matches all filters."));
        if (fHeard)
            fLog.Log(
                u"No matching items found, retrying without soft attribute filter %1"_s.arg(infos.front().Filter.Name));
        infos.erase(infos.begin());
    }
    // Only filters still in force when an item was found enter the history. Those dropped on the
    // way, and picks that failed, leave it unchanged.
    for (const TSoftAttributeFilterInfo& info : infos)
        fSoftAttributeFilterHistory[info.Filter.Name].Update(info.Value);
    // There may be fewer candidates than the drawn position asks for; the last one is then taken.
    // Position 5 with 3 candidates gives index 2.
    return candidates[std::size_t(std::min(pickIndex, int(candidates.size()) - 1))];
}

// Fills opener and closer separately, the item's own attributes coming first and a folder's
// setting filling what is still empty. An item may therefore bring its own opener and take the
// closer from a folder.
void TItemPicker::AddOpenersAndClosers(TItemCacheEntry& iEntry, TFolderCacheEntry& iFolder,
                                       const TItemPickRequest& iRequest, TItemPickResult& ioResult)
{
    const TSchedulerRunConfig& config = fFolders.Config();
    Ref<IStrings> attributes = ioResult.Item->GetAttributes();
    const QString itemOpener = attributes->GetValue(config.OpenerAttribute);
    if (!itemOpener.isEmpty())
        ioResult.Opener = fItemCache.CreatePlaylistItem(itemOpener);
    const QString itemCloser = attributes->GetValue(config.CloserAttribute);
    if (!itemCloser.isEmpty())
        ioResult.Closer = fItemCache.CreatePlaylistItem(itemCloser);

    // All three must hold: a recursive pick, the option switched on, and an item that is not
    // directly in the picked folder. Otherwise the picked folder's opener and closer apply.
    const bool fromSubfolder = iRequest.Recursive && config.Options.Contains(dbsoRecursiveOpenerCloser)
        && !iEntry.IsContainedInFolder(iRequest.Folder);
    if (!fromSubfolder) {
        if (!ioResult.Opener && iFolder.Opener)
            ioResult.Opener = QueryRef<IPlaylistItem>(iFolder.Opener->Clone());
        if (!ioResult.Closer && iFolder.Closer)
            ioResult.Closer = QueryRef<IPlaylistItem>(iFolder.Closer->Clone());
        return;
    }
    // The first of the item's folders below the picked one lends its opener and closer; the
    // picked folder's own are not used.
    TDBFolderTreeNode* tree = fFolders.FolderTree();
    for (const QString& id : iEntry.Folders) {
        TDBFolderTreeNode* node = tree ? tree->FindByID(id) : nullptr;
        if (!node)
            continue;
        bool below = false;
        // The climb starts at the parent, so a folder counts as below only when the picked one is
        // a true ancestor at any depth.
        for (TDBFolderTreeNode* parent = node->Parent; parent && !below; parent = parent->Parent)
            below = parent->ID == iRequest.Folder;
        if (!below)
            continue;
        Ref<IStrings> folderConfig = fFolders.GetFolderConfig(id);
        const QString opener = folderConfig->GetValue(u"Opener"_s);
        if (!ioResult.Opener && !opener.isEmpty())
            ioResult.Opener = fItemCache.CreatePlaylistItem(opener);
        const QString closer = folderConfig->GetValue(u"Closer"_s);
        if (!ioResult.Closer && !closer.isEmpty())
            ioResult.Closer = fItemCache.CreatePlaylistItem(closer);
        // The first folder found below decides even when it names no opener or closer; the item's
        // further folders are not tried.
        break;
    }
}
