/*
 * Keeps a campaign's bookings in memory and moves the whole campaign to and from its JSON
 * document. Weekly bookings are bits in one fixed set, while date bookings live twice: as a list
 * in the given order, which is what gets saved, and as a nested map that answers look-ups.
 * SetExtEntries is the one place that writes both, so they stay in step. Save puts both kinds into
 * a single "Entries" array and Load separates them again by the weekday number; Assign is simply
 * the one followed by the other.
 */
#include "scheduler/advertising/ad_campaigns.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_writer.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "scheduler/advertising/ad_config.h"

#include <QtCore/QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace DBCampaign;

namespace {

// "yyyy-mm-ddThh:nn:ss" with an optional ".zzz"; anything else, and a date or time that does
// not exist, gives 0 (no limit).
TDateTime CampaignDateOf(const QString& iText)
{
    // Static, so the pattern is compiled once. Group 7 is the optional fraction with its dot and
    // group 8 its three digits, which is why the milliseconds come from 8.
    static const QRegularExpression pattern(u"^(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)(\\.(\\d\\d\\d))?$"_s);
    const QRegularExpressionMatch match = pattern.match(iText);
    if (!match.hasMatch())
        return 0;
    TDateTimeParts parts;
    parts.Year = match.captured(1).toInt();
    parts.Month = match.captured(2).toInt();
    parts.Day = match.captured(3).toInt();
    parts.Hour = match.captured(4).toInt();
    parts.Minute = match.captured(5).toInt();
    parts.Second = match.captured(6).toInt();
    parts.Millisecond = match.captured(8).isEmpty() ? 0 : match.captured(8).toInt();
    TDateTime value = 0;
    // The pattern checks digits only, so a text such as "2024-02-30T00:00:00" gets this far and is
    // turned down by the encoding.
    return TryEncodeDateTime(parts, value) ? value : 0;
}

// Station names may stand in the document as numbers or booleans, so the number 12 becomes the
// text "12". Null, objects and arrays give an empty text, which Load still adds to the list.
QString StationText(IPersistentStorage* iNode)
{
    switch (iNode->GetType()) {
    case ptString: return iNode->AsString()->GetValue();
    case ptNumber: return FormatGeneralNumber(iNode->AsNumber()->GetValue(), u"."_s);
    case ptBoolean: return iNode->AsBoolean()->GetValue() ? u"true"_s : u"false"_s;
    default: return {};
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Date bookings

void TDBExtEntriesDict::SetEntries(const TDBCampaignExtEntries& iEntries)
{
    fDays.clear();
    for (const TDBCampaignExtEntry& entry : iEntries)
        SetEntry(entry.Day, entry.Hour, entry.Block, true);
}

// The stored flag needs no test: SetEntry erases a block instead of storing false, so a key that
// exists is a booking. Entries booked twice come out once.
TDBCampaignExtEntries TDBExtEntriesDict::GetEntries() const
{
    TDBCampaignExtEntries result;
    for (const auto& [day, hours] : fDays)
        for (const auto& [hour, blocks] : hours)
            for (const auto& [block, booked] : blocks)
                result.push_back({day, hour, block});
    return result;
}

// Uses find rather than the index operator, which would insert empty days and hours on every
// look-up and could not be used in a const method.
bool TDBExtEntriesDict::HasEntry(TDateTime iDay, int iHour, int iBlock) const
{
    const auto day = fDays.find(iDay);
    if (day == fDays.end())
        return false;
    const auto hour = day->second.find(iHour);
    return hour != day->second.end() && hour->second.contains(iBlock);
}

void TDBExtEntriesDict::SetEntry(TDateTime iDay, int iHour, int iBlock, bool iValue)
{
    if (iValue) {
        fDays[iDay][iHour][iBlock] = true;
        return;
    }
    const auto day = fDays.find(iDay);
    if (day == fDays.end())
        return;
    const auto hour = day->second.find(iHour);
    if (hour != day->second.end())
        hour->second.erase(iBlock);
}

// ---------------------------------------------------------------------------------------------
// The campaign

TDBCampaign::TDBCampaign(TDBAccess*) {}

// Numbers the bookings without gaps: weekday 1, hour 0, block 1 is bit 0, and weekday 7, hour 23,
// block 128 is (6 * 24 + 23) * 128 + 127 = 21503, the last bit. It checks nothing, so callers must
// keep to the ranges; hour 24 of weekday 1 would land on hour 0 of weekday 2.
std::size_t TDBCampaign::EntryIndex(int iWeekday, int iHour, int iBlock)
{
    return (std::size_t(iWeekday - 1) * 24 + std::size_t(iHour)) * kMaxBlock + std::size_t(iBlock - 1);
}

bool TDBCampaign::HasEntry(int iWeekday, int iHour, int iBlock) const
{
    if (iWeekday < 1 || iWeekday > 7 || iHour < 0 || iHour > 23 || iBlock < 1 || iBlock > kMaxBlock)
        return false;
    return fEntries.test(EntryIndex(iWeekday, iHour, iBlock));
}

void TDBCampaign::SetEntry(int iWeekday, int iHour, int iBlock, bool iValue)
{
    if (iWeekday < 1 || iWeekday > 7 || iHour < 0 || iHour > 23 || iBlock < 1 || iBlock > kMaxBlock)
        throw ERangeError(u"Campaign entry out of range: weekday %1, hour %2, block %3"_s.arg(iWeekday).arg(iHour).arg(iBlock));
    fEntries.set(EntryIndex(iWeekday, iHour, iBlock), iValue);
}

// The list keeps order and duplicates for saving, while the look-up merges duplicates. Any new way
// to change the date bookings has to update both.
void TDBCampaign::SetExtEntries(const TDBCampaignExtEntries& iValue)
{
    fExtEntries = iValue;
    fExtEntriesCache.SetEntries(fExtEntries);
}

bool TDBCampaign::HasStation(const QString& iStation) const
{
    return Stations.contains(iStation, Qt::CaseInsensitive);
}

void TDBCampaign::Assign(const TDBCampaign& iOther)
{
    if (&iOther == this)
        return;
    // The item must be included here, because Load sets Item to empty when the document lacks it.
    // Whatever the document does not carry, such as a time of day in a booking's date, is not
    // copied either.
    Load(iOther.Save(true).get());
}

Ref<IPersistentObject> TDBCampaign::Save(bool iWithItem) const
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    if (iWithItem)
        result->SetString(u"Item"_s, Item);
    result->SetString(u"Description"_s, Description);
    result->SetString(u"Position"_s, TEnum<TDBCampaignPosition>::ToKey(Position));
    result->SetNumber(u"Priority"_s, Priority);
    if (!Reminder.isEmpty())
        result->SetString(u"Reminder"_s, Reminder);
    if (NotBefore > 0)
        result->SetString(u"NotBefore"_s, DateTimeToISOString(false, false, NotBefore));
    if (NotAfter > 0)
        result->SetString(u"NotAfter"_s, DateTimeToISOString(false, false, NotAfter));
    result->SetBoolean(u"Enabled"_s, Enabled);
    Ref<IPersistentArray> stations = result->CreateArray(u"Stations"_s);
    for (const QString& station : Stations)
        stations->AddString(station);
    Ref<IPersistentArray> regions = result->CreateArray(u"Regions"_s);
    for (int region = 1; region <= 255; ++region)
        if (Regions.test(std::size_t(region)))
            regions->AddNumber(region);
    Ref<IPersistentArray> entries = result->CreateArray(u"Entries"_s);
    // The weekday is a double because the same member also takes the day numbers of date bookings.
    const auto add = [&](double iWeekday, int iHour, int iBlock) {
        Ref<IPersistentObject> entry = entries->AddObject();
        entry->SetNumber(u"Weekday"_s, iWeekday);
        entry->SetNumber(u"Hour"_s, iHour);
        entry->SetNumber(u"Block"_s, iBlock);
    };
    // Spares the 21504 single tests when a campaign has no weekly bookings.
    if (fEntries.any())
        for (int weekday = 1; weekday <= 7; ++weekday)
            for (int hour = 0; hour < 24; ++hour)
                for (int block = 1; block <= kMaxBlock; ++block)
                    if (fEntries.test(EntryIndex(weekday, hour, block)))
                        add(weekday, hour, block);
    // Date bookings follow the weekly ones in their list order. Truncating leaves the whole day,
    // so 45292.75 is written as 45292.
    for (const TDBCampaignExtEntry& entry : fExtEntries)
        add(std::trunc(entry.Day), entry.Hour, entry.Block);
    return result;
}

void TDBCampaign::Load(IPersistentObject* iValue)
{
    // These three are only added to further down, so they must be emptied first or the old content
    // would mix with the new. The plain fields need no reset, since each is assigned below even
    // when its member is missing.
    fEntries.reset();
    Stations.clear();
    Regions.reset();

    Item = iValue->FindString(u"Item"_s, {});
    Description = iValue->FindString(u"Description"_s, {});
    Position = TEnum<TDBCampaignPosition>::FromKey(iValue->FindString(u"Position"_s, {}), cpAnywhere, false);
    Priority = AdMemberInt32(iValue, u"Priority"_s, 0);
    Reminder = iValue->FindString(u"Reminder"_s, {});
    NotBefore = CampaignDateOf(iValue->FindString(u"NotBefore"_s, {}));
    NotAfter = CampaignDateOf(iValue->FindString(u"NotAfter"_s, {}));
    // A document that does not mention "Enabled" describes an active campaign.
    Enabled = iValue->FindBoolean(u"Enabled"_s, true);

    Ref<IPersistentArray> list;
    if (iValue->FindArray(u"Stations"_s, list))
        for (int i = 0; i < list->GetCount(); ++i)
            Stations << StationText(list->GetItem(i).get());
    if (iValue->FindArray(u"Regions"_s, list))
        for (int i = 0; i < list->GetCount(); ++i) {
            Ref<IPersistentStorage> element = list->GetItem(i);
            if (element->GetType() != ptNumber)
                continue;
            // Through a one-member object, so that the range check is the documents' own.
            Ref<IPersistentObject> holder = CreatePersistentObject();
            holder->SetValue(u"Regions"_s, element);
            const std::int32_t region = AdMemberInt32(holder.get(), u"Regions"_s, 0);
            // Numbers such as 0 or 300 fit 32 bits and are quietly left out here, whereas
            // 3000000000 has already raised in the line above.
            if (region >= 1 && region <= 255)
                Regions.set(std::size_t(region));
        }

    // Date bookings are collected first and handed over in one go, so that the list and its
    // look-up are built together.
    TDBCampaignExtEntries dated;
    if (iValue->FindArray(u"Entries"_s, list))
        for (int i = 0; i < list->GetCount(); ++i) {
            Ref<IPersistentStorage> element = list->GetItem(i);
            if (element->GetType() != ptObject)
                continue;
            Ref<IPersistentObject> entry = element->AsObject();
            // The default -1 lies outside the valid hours and blocks, so an entry without "Hour"
            // or "Block" is dropped by the range check that follows.
            const std::int32_t weekday = AdMemberInt32(entry.get(), u"Weekday"_s, -1);
            const std::int32_t hour = AdMemberInt32(entry.get(), u"Hour"_s, -1);
            const std::int32_t block = AdMemberInt32(entry.get(), u"Block"_s, -1);
            if (hour < 0 || hour > 23 || block < 1 || block > kMaxBlock)
                continue;
            // The number alone tells the two kinds apart. Weekday 1, hour 8, block 2 sets bit (0 *
            // 24 + 8) * 128 + 1 = 1025, while 45292 becomes a booking for that day. Day numbers 1
            // to 7 can therefore not be used as dates in a document.
            if (weekday >= 1 && weekday <= 7)
                fEntries.set(EntryIndex(weekday, hour, block));
            else
                dated.push_back({TDateTime(weekday), hour, block});
        }
    // Called even when nothing was collected, as this is what removes the previous date bookings.
    SetExtEntries(dated);
}
