/*
 * Keeps an hour template's fields and items, reads and writes their stored forms, and works out
 * where the items fall in the hour. An update of the list reaches IncUpdateState, which runs
 * CalculateTiming; that reads the items, does its arithmetic on plain copies and writes the
 * results to the items' metadata, which flags a change only if a value differs from its snapshot.
 * During a load, CreateItemByClassName parks an error in fLoadStop, and the load method throws it
 * once the inherited reading has returned. The item kinds must be registered with the factory
 * before a template with items can be loaded.
 */
#include "dbclient/templates/db_template.h"

#include "dbclient/templates/db_music_template.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/model/interface_cast.h"
#include "classes/xml/sxml.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// Must stay equal to the name DeclareFields gives fOptions, because the save methods look for it
// in what the inherited save wrote.
const QString kTemplateOptions = u"Options"_s;
const QString kNoOption = u"-"_s;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDBTemplateItemMetadata

void TDBTemplateItemMetadata::DeclareClass(TClassDecl& c) { c.ID("DBTemplateItemMetadata"); }

TDBTemplateItemMetadata::TDBTemplateItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner)
    : TSerializableListMetadata(iInstance, iOwner)
{
}

TDBTemplateItemMetadata::~TDBTemplateItemMetadata() = default;

// The type's numeric value is the index into the three durations; at() throws std::out_of_range
// for a value beyond them.
double TDBTemplateItemMetadata::GetCalculatedDuration(TDBTemplateItemDurationType iType)
{
    return ReadField(fDurations.at(std::size_t(iType)));
}

void TDBTemplateItemMetadata::SetCalculatedDuration(TDBTemplateItemDurationType iType, double iValue)
{
    // Within CalculateTiming this nests in the update opened there, so the snapshot used for the
    // comparison still holds the values from before the calculation.
    TUpdateScope update(*this);
    fDurations.at(std::size_t(iType)) = iValue;
}

TDBTemplateItemStatusFlags TDBTemplateItemMetadata::GetStatusFlags() { return ReadField(fFlags); }

void TDBTemplateItemMetadata::SetStatusFlags(const TDBTemplateItemStatusFlags& iValue)
{
    TUpdateScope update(*this);
    fFlags = iValue;
}

void TDBTemplateItemMetadata::DoBeginUpdate()
{
    TSerializableListMetadata::DoBeginUpdate();
    fDurationsBefore = fDurations;
    fFlagsBefore = fFlags;
}

void TDBTemplateItemMetadata::DoEndUpdate()
{
    TSerializableListMetadata::DoEndUpdate();
    // Compares exactly, without a tolerance: a recalculation from the same inputs gives the same
    // doubles and so sets no bit, and a value moved and moved back within one update counts as
    // unchanged.
    if (fDurations != fDurationsBefore || !(fFlags == fFlagsBefore))
        fChanged |= cdCalculated;
}

// ---------------------------------------------------------------------------------------------
// TDBTemplate

void TDBTemplate::DeclareClass(TClassDecl& c)
{
    // The item GUID is the one RegisterDBTemplateClasses uses for the item kinds; the two must
    // agree for stored items to find their classes.
    c.ID("DBTemplate")
        .Description("Hour template")
        .Add<PersistentXMLNodeNameAttribute>(u"DBTemplate"_s)
        .Add<ListGUIDAttribute>(IID_IDBTemplate)
        .Add<ItemGUIDAttribute>(IID_IDBTemplateItem)
        .Add(PersistentFields<TDBTemplate>());
}

// fID is not declared here, so the ID is not part of the stored fields.
void TDBTemplate::DeclareFields(TFieldDecl<TDBTemplate>& f)
{
    f.String(&TDBTemplate::fName, "Name", "").XMLAttribute();
    f.String(&TDBTemplate::fDescription, "Description", "").XMLAttribute();
    f.String(&TDBTemplate::fPostprocessingScript, "PostprocessingScript", "").XMLAttribute();
    f.EnumSetList(&TDBTemplate::fOptions, "Options", "").XMLAttribute();
}

TDBTemplate::TDBTemplate(IInstanceData* iInstance, bool iOwnsObjects) : TSerializableList(iInstance, iOwnsObjects) {}
TDBTemplate::~TDBTemplate() = default;

QString TDBTemplate::GetID() { return ReadField(fID); }
void TDBTemplate::SetID(const QString& iValue) { WriteFieldDefault(fID, iValue); }
QString TDBTemplate::GetName() { return ReadField(fName); }
void TDBTemplate::SetName(const QString& iValue) { WriteFieldDefault(fName, iValue); }
QString TDBTemplate::GetDescription() { return ReadField(fDescription); }
void TDBTemplate::SetDescription(const QString& iValue) { WriteFieldDefault(fDescription, iValue); }
QString TDBTemplate::GetPostprocessingScript() { return ReadField(fPostprocessingScript); }
void TDBTemplate::SetPostprocessingScript(const QString& iValue) { WriteFieldDefault(fPostprocessingScript, iValue); }
TDBTemplateOptions TDBTemplate::GetOptions() { return ReadField(fOptions); }
void TDBTemplate::SetOptions(const TDBTemplateOptions& iValue) { WriteFieldDefault(fOptions, iValue); }

Ref<IDBTemplateItem> TDBTemplate::GetItem(int iIndex) { return QueryRef<IDBTemplateItem>(GetListItem(iIndex)); }

Ref<IDBTemplateItemMetadata> TDBTemplate::GetMetadata(int iIndex)
{
    return QueryRef<IDBTemplateItemMetadata>(GetListItemMetadata(iIndex));
}

// The item is ignored because one metadata class serves the different kinds; CalculateTiming
// throws if an entry lacks this interface.
Ref<IInterface> TDBTemplate::CreateItemMetadata(IInterface*) { return NewItemMetadata<TDBTemplateItemMetadata>(); }

void TDBTemplate::TranslateClassName(QString& ioClassName)
{
    // The inherited translation goes first, so the comparisons below see its result.
    TSerializableList::TranslateClassName(ioClassName);
    // Compared exactly: other spellings were never written and stay unknown.
    if (ioClassName.isEmpty())
        ioClassName = u"Random"_s;
    else if (ioClassName == u"AllFromCategory"_s)
        ioClassName = u"AllFromSubPlaylist"_s;
    else if (ioClassName == u"NextFromCategory"_s)
        ioClassName = u"NextFromSubPlaylist"_s;
    else if (ioClassName == u"CategoryContainer"_s)
        ioClassName = u"SubPlaylistContainer"_s;
}

Ref<ISerializable> TDBTemplate::CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses, const QString& iClassName)
{
    // After the first failure later elements yield null without being tried, so the first error is
    // the one kept.
    if (fLoadStop)
        return nullptr;
    try {
        return TSerializableList::CreateItemByClassName(iClasses, iClassName);
    } catch (...) {
        // Parked instead of thrown, since an exception here would unwind the inherited load before
        // it could finish with the items already read.
        fLoadStop = std::current_exception();
        return nullptr;
    }
}

void TDBTemplate::RethrowStoppedLoad()
{
    // Emptied before throwing, so the error is reported once and does not block the next load.
    std::exception_ptr stop = std::exchange(fLoadStop, nullptr);
    if (stop)
        std::rethrow_exception(stop);
}

void TDBTemplate::DoLoadFromXML(ISXMLNode* iNode)
{
    // An error left here would make CreateItemByClassName refuse the first item of this load.
    fLoadStop = nullptr;
    try {
        TSerializableList::DoLoadFromXML(iNode);
    } catch (...) {
        // The inherited load failed by itself: its error goes to the caller and a parked one is
        // dropped.
        fLoadStop = nullptr;
        throw;
    }
    RethrowStoppedLoad();
}

void TDBTemplate::DoLoad(IPersistentObject* iObject)
{
    fLoadStop = nullptr;
    try {
        TSerializableList::DoLoad(iObject);
    } catch (...) {
        fLoadStop = nullptr;
        throw;
    }
    RethrowStoppedLoad();
}

void TDBTemplate::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TSerializableList::DoSaveXMLData(iNode, iFilter);
    // Has to follow the inherited save, which leaves the attribute out when the options equal
    // their default.
    if (!iNode->HasAttribute(kTemplateOptions))
        iNode->SetAttribute(kTemplateOptions, kNoOption);
}

Ref<IPersistentObject> TDBTemplate::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TSerializableList::DoSave(iFilter);
    if (!result->HasName(kTemplateOptions))
        result->SetString(kTemplateOptions, kNoOption);
    return result;
}

void TDBTemplate::IncUpdateState()
{
    TSerializableList::IncUpdateState();
    CalculateTiming();
}

// Places the items in one forward pass; a hard or soft item also looks back, pulling the backtimed
// items before it against its start and cutting or dropping what is in the way. Items are only
// read, and metadata values are written after the whole calculation has succeeded.
void TDBTemplate::CalculateTiming()
{
    struct TEntry {
        TTiming Timing = timNormal;
        double Duration = 0;
        bool Infinite = false;
        double FixStart = 0;  // seconds from the top of the hour
        std::int32_t FixTimeFrame = 0;
        IDBTemplateItemMetadata* Meta = nullptr;
        double Offset = 0;
        double Effective = 0;
        double Underrun = 0;
        TDBTemplateItemStatusFlags Flags;
    };
    const int count = ItemCount();
    std::vector<TEntry> entries;
    // With the room reserved for both vectors, push_back cannot fail between BeginUpdate and the
    // record that EndUpdate is owed.
    entries.reserve(std::size_t(count));
    std::vector<IDBTemplateItemMetadata*> opened;
    opened.reserve(std::size_t(count));
    const auto closeAll = [&opened] {
        for (IDBTemplateItemMetadata* meta : opened)
            meta->EndUpdate();
    };
    try {
        for (int i = 0; i < count; ++i) {
            auto* meta = InterfaceCast<IDBTemplateItemMetadata>(MetadataAt(i));
            auto* item = InterfaceCast<IDBTemplateItem>(ItemAt(i));
            if (!meta || !item)
                throw Exception(u"Item %1 of the hour template has no timing data"_s.arg(i));
            meta->BeginUpdate();
            opened.push_back(meta);
            TEntry& entry = entries.emplace_back();
            entry.Timing = item->GetTiming();
            entry.Duration = item->GetDuration();
            entry.Infinite = item->GetInfinite();
            // The fixed time is a fraction of a day: 0.03125 * 86400 gives 2700 seconds, half past
            // plus fifteen minutes.
            entry.FixStart = item->GetFixTime() * 86400.0;
            entry.FixTimeFrame = item->GetFixTimeFrame();
            entry.Meta = meta;
            entry.Offset = meta->GetCalculatedDuration(tidtOffset);
            entry.Effective = meta->GetCalculatedDuration(tidtDuration);
            entry.Underrun = meta->GetCalculatedDuration(tidtUnderrun);
            entry.Flags = meta->GetStatusFlags();
        }

        // End of the last placed item, where the next ordinary one starts.
        double running = 0;
        bool afterInfinite = false;
        for (int i = 0; i < count; ++i) {
            TEntry& current = entries[std::size_t(i)];
            current.Effective = current.Duration;
            current.Underrun = 0;
            // The flags this calculation derives start afresh: an item that belonged to a
            // fixed-time block before an edit (the block's fixed item removed or made normal)
            // must not keep its fixed start. tisfInfinite is never derived and stays.
            current.Flags.Exclude(tisfFixedStart).Exclude(tisfOverflow);
            if (current.Timing == timHard || current.Timing == timSoft) {
                double start = current.FixStart;
                afterInfinite = false;
                int first = i;
                bool leading = true;
                bool stopped = false;
                for (int j = i - 1; j >= 0; --j) {
                    TEntry& before = entries[std::size_t(j)];
                    // Only finite backtimed items directly before the fixed one join its block.
                    // With a fixed start of 3600 and one of 200 seconds before it, the block
                    // starts at 3400.
                    if (leading && before.Timing == timBacktimed && !before.Infinite) {
                        start -= before.Duration;
                        first = j;
                        continue;
                    }
                    leading = false;
                    TEntry& head = entries[std::size_t(first)];
                    // The -1 needs its own test, as it would otherwise pass for an early start. An
                    // item starting after the block, even an earlier fixed one, is dropped and the
                    // search goes on further back.
                    if (before.Offset == -1 || before.Offset > start) {
                        before.Flags.Include(tisfOverflow).Exclude(tisfFixedStart);
                        before.Underrun = 0;
                        before.Effective = 0;
                        continue;
                    }
                    // An infinite item stretches to the block and leaves no gap: from offset 600
                    // to a start of 3400 it lasts 2800.
                    if (before.Infinite) {
                        head.Underrun = 0;
                        before.Effective = start - before.Offset;
                        stopped = true;
                        break;
                    }
                    const double end = before.Offset + before.Duration;
                    // The gap is kept on the block's first item: an end at 3000 and a start of
                    // 3400 give 400.
                    if (end < start)
                        head.Underrun = start - end;
                    // A soft start gives way to the item before it, up to its time frame if that
                    // is positive. With start 3400 and end 3500, a frame of 60 gives 3460 and a
                    // frame of 0 gives 3500; a hard start stays at 3400.
                    if (end >= start && current.Timing == timSoft)
                        start = current.FixTimeFrame > 0 ? std::min(start + current.FixTimeFrame, end) : end;
                    // The minimum also keeps a cut made by an earlier fixed block, so a later one
                    // cannot lengthen the item again.
                    before.Effective = std::min(start - before.Offset, before.Effective);
                    stopped = true;
                    break;
                }
                // Nothing before the block remains, so the gap runs from the top of the hour; long
                // backtimed items can push the start below zero, which counts as no gap.
                if (!stopped)
                    entries[std::size_t(first)].Underrun = start >= 0 ? start : 0;
                // Lays the block out end to end, replacing the offsets its backtimed items got in
                // their own turn. From 3400, an item of 200 seconds puts the fixed one at 3600.
                for (int m = first; m <= i; ++m) {
                    TEntry& member = entries[std::size_t(m)];
                    member.Offset = start;
                    member.Effective = member.Duration;
                    member.Flags.Include(tisfFixedStart).Exclude(tisfOverflow);
                    start += member.Duration;
                }
                running = current.Offset + current.Duration;
            } else if (afterInfinite) {
                // Nothing after an infinite item is reachable until a fixed item resets the state;
                // a backtimed item marked here can still be taken into that item's block.
                current.Offset = -1;
                current.Flags.Include(tisfOverflow);
                current.Effective = 0;
            } else {
                current.Offset = running;
                running += current.Duration;
            }
            if (current.Infinite)
                afterInfinite = true;
        }

        for (TEntry& entry : entries) {
            entry.Meta->SetCalculatedDuration(tidtOffset, entry.Offset);
            entry.Meta->SetCalculatedDuration(tidtDuration, entry.Effective);
            entry.Meta->SetCalculatedDuration(tidtUnderrun, entry.Underrun);
            entry.Meta->SetStatusFlags(entry.Flags);
        }
    } catch (...) {
        // An error while closing the updates is swallowed so that the rethrow below delivers the
        // original one.
        try {
            closeAll();
        } catch (...) {
        }
        throw;
    }
    closeAll();
}

// ---------------------------------------------------------------------------------------------

void RegisterDBTemplateClasses(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IDBTemplate, CreateAdapter(TDBTemplate::ClassInfo()).get(), 0);
    const TClassInfo* kinds[] = {
        &TRandomDBTemplateItem::ClassInfo(),
        &TRandomFillDBTemplateItem::ClassInfo(),
        &TMostRecentDBTemplateItem::ClassInfo(),
        &TSpecificDBTemplateItem::ClassInfo(),
        &TExternalDBTemplateItem::ClassInfo(),
        &TMusicOneSongDBTemplateItem::ClassInfo(),
        &TMusicBlockDBTemplateItem::ClassInfo(),
        &TMusicFillDBTemplateItem::ClassInfo(),
        &TDummyDBTemplateItem::ClassInfo(),
        &TStartOfHourDBTemplateItem::ClassInfo(),
        &TEndOfHourDBTemplateItem::ClassInfo(),
        &TRegionContainerDBTemplateItem::ClassInfo(),
        &TSubPlaylistContainerDBTemplateItem::ClassInfo(),
        &TNextFromSubPlaylistDBTemplateItem::ClassInfo(),
        &TAllFromSubPlaylistDBTemplateItem::ClassInfo(),
        &TIncludeDBTemplateItem::ClassInfo(),
    };
    // The adapter's Ref is a temporary that ends with the statement, so the adapter lives on only
    // through a reference held by the factory.
    for (const TClassInfo* kind : kinds)
        iFactory->RegisterClass(IID_IDBTemplateItem, CreateAdapter(*kind).get(), 0);
    iFactory->RegisterClass(IID_IDBMusicBlockConfigItem, CreateAdapter(TDBMusicBlockConfigItem::ClassInfo()).get(), 0);
    iFactory->RegisterClass(IID_IDBTransitionRule, CreateAdapter(TDBTransitionRule::ClassInfo()).get(), 0);
    iFactory->RegisterClass(IID_IDBMusicTemplate, CreateAdapter(TDBMusicTemplate::ClassInfo()).get(), 0);
    iFactory->RegisterClass(IID_IDBTransitionTemplate, CreateAdapter(TDBTransitionTemplate::ClassInfo()).get(), 0);
}
