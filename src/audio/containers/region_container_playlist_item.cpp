/*
 * Holds one content playlist per region, 1 to 255, plus an optional filler item, and turns them
 * into the arrangement that is played. A playlist is created on first request, shares the
 * container's lock and reports changes to HandleMessage, which marks the content as changed;
 * IncUpdateState then takes the durations from the longest region. DoGetMultiPlaylist follows the
 * instance's region mapping: it builds one part per content region in use, pads short parts with
 * silence or filler and places them on the mapped outputs. Saving skips regions without entries.
 */
#include "audio/containers/region_container_playlist_item.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/containers/containers_common.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/json/document_tree.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/threads/message_types.h"
#include "classes/xml/sxml.h"
#include "playlist/item/filled_in_fields.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using containers::CloneItem;
using containers::ItemsOf;

namespace {

const QString kRegionContent = u"RegionContent"_s;
const QString kRegion = u"Region"_s;
const QString kFiller = u"Filler"_s;
const QString kContent = u"Content"_s;

// Region 0 is refused because a mapping value of 0 stands for "no content region".
void CheckRegion(int iRegion)
{
    if (iRegion < 1 || iRegion > 255)
        throw ERangeError(u"Range check error"_s);
}

// Entry k of the result names the content region for output k. An instance that is no
// TInstanceData gets the identity mapping, where output 3 plays region 3, but an active count of
// 0; DoGetMultiPlaylist then finds no region in use and returns an empty arrangement.
TRegionMappingArray RegionMapping(IInstanceData* iInstance, int& oActiveCount)
{
    TRegionMappingArray mapping {};
    oActiveCount = 0;
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance)) {
        mapping = instance->GetRegionMapping();
        oActiveCount = instance->GetActiveRegionCount();
    } else {
        for (int k = 0; k < 256; ++k)
            mapping[std::size_t(k)] = std::uint8_t(k);
    }
    return mapping;
}

}  // namespace

// =============================================================================================

void TRegionContentPlaylist::DeclareClass(TClassDecl& c)
{
    c.ID("RegionContentPlaylist").Add<PersistentXMLNodeNameAttribute>(kRegionContent);
}

// The list does not own its entries, which lets DoGetMultiPlaylist put the entries of a content
// playlist into a second list.
TRegionContentPlaylist::TRegionContentPlaylist(IInstanceData* iInstance) : TPlaylist(iInstance, false) { }

TRegionContentPlaylist::~TRegionContentPlaylist() = default;

// With a base of 0 the times of the entries are offsets from the start of the content.
TDateTime TRegionContentPlaylist::GetTimingBaseTime() { return 0; }

// =============================================================================================

void TRegionContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("RegionContainer")
        .Description("Region Container")
        .Add<ItemCategoryAttribute>(picContainer)
        .Add(PersistentFields<TRegionContainerPlaylistItem>());
}

void TRegionContainerPlaylistItem::DeclareFields(TFieldDecl<TRegionContainerPlaylistItem>& f)
{
    f.Enum(&TRegionContainerPlaylistItem::fAutoFillMethod, "AutoFill", "Silence").Change(cdPIRegionFill);
}

TRegionContainerPlaylistItem::TRegionContainerPlaylistItem(IInstanceData* iInstance)
    : TAggregatedPlaylistItem(iInstance)
{
    fAutoStartNext = true;
}

TRegionContainerPlaylistItem::~TRegionContainerPlaylistItem() = default;

void TRegionContainerPlaylistItem::AfterConstruction()
{
    TAggregatedPlaylistItem::AfterConstruction();
    fItemType = pitContainer;
}

// Detaching comes before the inherited teardown. A playlist handed out by GetContent may live
// longer than the container and must not go on reporting to its message handle.
void TRegionContainerPlaylistItem::BeforeDestruction()
{
    // The playlists themselves go with the item: a message being handled may still read them.
    for (Ref<IPlaylist>& content : fContent)
        if (content)
            content->RemoveObserver(GetMessageHandle());
    TAggregatedPlaylistItem::BeforeDestruction();
}

void TRegionContainerPlaylistItem::SetMutex(Ref<IMutex> iValue)
{
    // The base takes the new mutex first, so that ObjectMutex returns it when the existing
    // playlists are switched over. Regions without a playlist get the lock later, in DoGetContent.
    TAggregatedPlaylistItem::SetMutex(std::move(iValue));
    for (Ref<IPlaylist>& content : fContent)
        if (content)
            content->SetSharedLock(ObjectMutex());
}

// Creates the playlist of a region on first use. This writes to fContent without taking a lock, so
// the caller has to provide for that, as GetContent does with its update scope.
Ref<IPlaylist> TRegionContainerPlaylistItem::DoGetContent(int iRegion)
{
    CheckRegion(iRegion);
    Ref<IPlaylist>& content = fContent[std::size_t(iRegion)];
    if (!content) {
        Ref<TRegionContentPlaylist> playlist = Create<TRegionContentPlaylist>(Instance());
        // The shared lock is set before the playlist is stored and observed, so it is in place
        // when the first message can arrive.
        playlist->SetSharedLock(ObjectMutex());
        content = Ref<IPlaylist>(playlist.get());
        content->AddObserver(GetMessageHandle());
    }
    return content;
}

// Drops the playlist and marks all kinds of change at once. A region that has no playlist marks
// nothing.
void TRegionContainerPlaylistItem::ClearContent(int iRegion)
{
    CheckRegion(iRegion);
    Ref<IPlaylist>& content = fContent[std::size_t(iRegion)];
    if (!content)
        return;
    // Someone may still hold the playlist from GetContent; without this step its changes would
    // continue to reach the container.
    content->RemoveObserver(GetMessageHandle());
    content.reset();
    fChanged = 0xFFFFFFFFu;
}

// Neither checks the region nor locks; both are left to the caller. An existing but empty playlist
// counts as having no entries, so a region that GetContent merely touched is not saved.
bool TRegionContainerPlaylistItem::RegionHasEntries(int iRegion)
{
    const Ref<IPlaylist>& content = fContent[std::size_t(iRegion)];
    return content && content->GetCount() > 0;
}

bool TRegionContainerPlaylistItem::HasContent(int iRegion)
{
    CheckRegion(iRegion);
    TReadScope read(*this);
    return RegionHasEntries(iRegion);
}

Ref<IPlaylist> TRegionContainerPlaylistItem::GetContent(int iRegion)
{
    CheckRegion(iRegion);
    // An update scope and not a read scope, because asking for a region may create its playlist.
    // HasContent answers without creating one.
    TUpdateScope update(*this);
    return DoGetContent(iRegion);
}

TAutoFillMethod TRegionContainerPlaylistItem::GetAutoFillMethod() { return ReadField(fAutoFillMethod); }

void TRegionContainerPlaylistItem::SetAutoFillMethod(TAutoFillMethod iValue)
{
    WriteField(fAutoFillMethod, iValue, cdPIRegionFill);
}

Ref<IPlaylistItem> TRegionContainerPlaylistItem::GetFiller() { return ReadField(fFiller); }

void TRegionContainerPlaylistItem::SetFiller(const Ref<IPlaylistItem>& iValue)
{
    TUpdateScope update(*this);
    // The comparison is by identity, so setting the same object again marks nothing. Null removes
    // the filler.
    if (fFiller.get() == iValue.get())
        return;
    fFiller = iValue;
    fChanged |= cdPIRegionFill;
}

bool TRegionContainerPlaylistItem::ReportedUnmappedRegion() { return ReadField(fReportedUnmappedRegion); }

// The argument is not used. The result is the union of what the playlist of each filled region
// reports for its own region number.
TSetOfByte TRegionContainerPlaylistItem::GetRegions(std::uint8_t)
{
    TReadScope read(*this);
    TSetOfByte result;
    for (int r = 1; r <= 255; ++r)
        if (RegionHasEntries(r))
            if (auto* playlist = dynamic_cast<TPlaylist*>(fContent[std::size_t(r)].get()))
                result |= playlist->GetRegions(std::uint8_t(r));
    return result;
}

void TRegionContainerPlaylistItem::HandleMessage(const TMessageRec& iMessage)
{
    TAggregatedPlaylistItem::HandleMessage(iMessage);
    // A list change counts only if the lowest bit of its first data value is set; an item change
    // counts in any case. The mark is deferred, because no update scope is opened here.
    if ((iMessage.MessageType == MSG_PLAYLIST_CHANGE && (iMessage.Data.value(0).toUInt() & 0x1) != 0)
        || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE)
        fDeferChanged |= cdPIContent;
}

void TRegionContainerPlaylistItem::IncUpdateState()
{
    // The inherited step runs first, so that the durations written below are the ones that stay.
    TAggregatedPlaylistItem::IncUpdateState();
    if ((fChanged & cdPIContent) == 0 || IsDeleting())
        return;
    // The longest region, whatever the mapping and the filler: the figure an editor shows.
    double duration = 0, effective = 0;
    // The two maxima are taken separately and may come from different regions. With regions of 30
    // and 45 seconds the duration is 45; with no entries at all it is 0.
    for (int r = 1; r <= 255; ++r)
        if (RegionHasEntries(r)) {
            duration = std::max(duration, fContent[std::size_t(r)]->GetDuration());
            effective = std::max(effective, fContent[std::size_t(r)]->GetEffectiveDuration());
        }
    fDuration = duration;
    fEffectiveDuration = effective;
}

// Here k stands for an output and r for a content region. A mapping for output 0 selects a single
// region and ends the work early. Otherwise each region in use is copied into a part without the
// blacklisted entries, brought up to the length of the longest region and placed on its outputs.
Ref<IMultiPlaylist> TRegionContainerPlaylistItem::DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount)
{
    int activeCount = 0;
    const TRegionMappingArray mapping = RegionMapping(Instance(), activeCount);
    Ref<IMultiPlaylist> result = CreateMultiPlaylist(Instance());

    // One region played on the common output: its content as it is, no filling.
    if (mapping[0] != 0) {
        if (const Ref<IPlaylist>& content = fContent[mapping[0]])
            result->AddPlaylist(content.get(), 0, false, 0, 0, 0, iBlacklist);
        return result;
    }

    // The mapping has 256 elements, so a larger count would make the loop below read past its end.
    if (activeCount > 255)
        throw ERangeError(u"Range check error"_s);
    // Marks the content regions that some active output plays. If outputs 1 and 2 are both mapped
    // to region 3, only used[3] is set, so the part is built once.
    std::array<bool, 256> used {};
    bool unmapped = false;
    for (int k = 1; k <= activeCount; ++k) {
        // An active region mapped to content region 0 has nothing of its own to play.
        if (mapping[std::size_t(k)] == 0)
            unmapped = true;
        else
            used[mapping[std::size_t(k)]] = true;
    }
    if (unmapped && !fReportedUnmappedRegion) {
        // The flag keeps the warning from being logged again at each rebuild;
        // ReportedUnmappedRegion makes it readable.
        fReportedUnmappedRegion = true;
        Instance()->GetSystemLog()->Log(
            lcWarning,
            u"%1: an active output region is mapped to no content region and plays nothing"_s.arg(GetTitle()));
    }

    const bool fillerMethod = fAutoFillMethod == afmFillerFadeOut || fAutoFillMethod == afmFillerFadeIn;
    const double fillerLength = fillerMethod && fFiller ? fFiller->GetEffectivePlaybackDuration() : 0;

    // The target is the longest region in use, measured on the stored content before the blacklist
    // is applied. Regions that no active output plays do not count, unlike in IncUpdateState.
    double maxDuration = 0, maxEffective = 0;
    for (int r = 1; r <= 255; ++r)
        if (used[std::size_t(r)] && fContent[std::size_t(r)]) {
            fContent[std::size_t(r)]->UpdateBacktiming();
            maxDuration = std::max(maxDuration, fContent[std::size_t(r)]->GetDuration());
            maxEffective = std::max(maxEffective, fContent[std::size_t(r)]->GetEffectiveDuration());
        }

    for (int r = 1; r <= 255; ++r) {
        if (!used[std::size_t(r)])
            continue;
        // The part is a separate list over the same entry objects, so the filler added below never
        // gets into the stored content.
        const Ref<IPlaylist> part = containers::NewPlaylist(Instance());
        part->BeginUpdate();
        try {
            for (const Ref<IPlaylistItem>& item : ItemsOf(fContent[std::size_t(r)].get()))
                if (!iBlacklist || !iBlacklist->Contains(item.get()))
                    part->Add(item.get());
        } catch (...) {
            part->EndUpdate();
            throw;
        }
        part->EndUpdate();
        // Adds to the caller's count. The errors are taken from the stored content, so those of
        // blacklisted entries are included.
        if (fContent[std::size_t(r)])
            ioErrorCount += fContent[std::size_t(r)]->GetErrorCount();

        // Adds whole fillers while the part still stays short of the target. With a target of 100,
        // a part of 70 and a filler that adds 12 each time, it grows to 82 and 94 and stops, as
        // 106 would be too long. The test for a length above 0 prevents an endless loop with an
        // empty filler.
        if (fillerMethod && fFiller)
            while (fillerLength > 0 && maxEffective > part->GetEffectiveDuration() + fillerLength)
                part->Add(CloneItem(fFiller.get()).get());

        // What is left is closed by silence or by one shortened filler, 6 seconds in the example
        // above. A gap of up to 1e-12 is taken as rounding and ignored.
        const double gap = maxEffective - part->GetEffectiveDuration();
        double extra = 0;
        if (gap > 0 && std::abs(gap) > 1e-12) {
            if (fAutoFillMethod == afmSilence) {
                // Spreads the missing time evenly over the spaces between entries: three entries
                // lasting 90 against 100 get 10 / 2 = 5 seconds each. A single entry has no space
                // to widen, and the test also avoids a division by zero.
                if (part->GetCount() > 1)
                    extra = (maxDuration - part->GetDuration()) / (part->GetCount() - 1);
            } else if (fAutoFillMethod == afmFillerFadeOut && fFiller) {
                const Ref<IPlaylistItem> filler = CloneItem(fFiller.get());
                // Cuts the filler at its end: with a cue-in of 1 and a gap of 6 the fade-out point
                // is set to 7. The cue point is changed on a clone, so fFiller stays as it is.
                filler->SetCuePosition(ptFadeOut, filler->GetEffectiveCuePosition(ptCueIn) + gap);
                part->Add(filler.get());
            } else if (fAutoFillMethod == afmFillerFadeIn && fFiller) {
                const Ref<IPlaylistItem> filler = CloneItem(fFiller.get());
                // Cuts the filler at its start so that it finishes with the gap. With a playback
                // end of 13 and a gap of 6 the cue-in moves to 7 and the fade-in point to 9; with
                // a gap of 1 they are 12 and 13, as the fade-in may not pass the end.
                const double end = filler->GetEffectivePlaybackEnd();
                const double cueIn = std::max(0.0, end - gap);
                filler->SetCuePosition(ptCueIn, cueIn);
                filler->SetCuePosition(ptFadeIn, std::min(cueIn + 2, end));
                part->Add(filler.get());
            }
        }
        // One part may go to several outputs. Output 0 cannot match here, since its mapping is 0
        // at this point and r starts at 1. The silence is passed along as extra and is not part of
        // the list itself.
        for (int k = 0; k <= 255; ++k)
            if (mapping[std::size_t(k)] == r)
                result->AddPlaylist(part.get(), 0, true, k, 0, extra, iBlacklist);
    }
    return result;
}

// Unmapped, any filled region makes the container non-empty. Mapped, only regions that some output
// plays count, so entries in region 5 alone still mean empty if no output is mapped to 5. The
// filler never counts.
bool TRegionContainerPlaylistItem::DoIsContentEmpty(bool iMapped)
{
    if (!iMapped) {
        for (int r = 1; r <= 255; ++r)
            if (RegionHasEntries(r))
                return false;
        return true;
    }
    int activeCount = 0;
    const TRegionMappingArray mapping = RegionMapping(Instance(), activeCount);
    for (int k = 0; k <= 255; ++k)
        if (mapping[std::size_t(k)] != 0 && RegionHasEntries(mapping[std::size_t(k)]))
            return false;
    return true;
}

void TRegionContainerPlaylistItem::DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                                              const TSetOfByte& iRegions)
{
    for (int r = 1; r <= 255; ++r)
        if (iRegions.test(std::size_t(r)) && RegionHasEntries(r))
            if (auto* playlist = dynamic_cast<TPlaylist*>(fContent[std::size_t(r)].get()))
                playlist->TraverseEx(iBeforeCallback, iAfterCallback, iRegions);
    // The filler belongs to no single region, so it is visited whatever iRegions holds.
    if (fFiller)
        fFiller->TraverseEx(iBeforeCallback, iAfterCallback, iRegions, true);
}

QString TRegionContainerPlaylistItem::DoErrorCheck()
{
    // Each entry proves its own audio without the container's lock.
    std::vector<Ref<IPlaylistItem>> entries;
    {
        // The read lock covers only the collecting. The Refs in the vector keep the entries alive
        // while they are checked, even if one is removed from its playlist meanwhile.
        TReadScope read(*this);
        for (int r = 1; r <= 255; ++r)
            for (const Ref<IPlaylistItem>& item : ItemsOf(fContent[std::size_t(r)].get()))
                entries.push_back(item);
    }
    QStringList lines;
    for (const Ref<IPlaylistItem>& item : entries) {
        const QString message = item->ErrorCheck();
        // Only entries with a message appear, each after its summary; an empty result means that
        // none reported anything.
        if (!message.isEmpty())
            lines << u"%1: %2"_s.arg(item->GetSummary(), message);
    }
    return lines.join(u", "_s);
}

void TRegionContainerPlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TAggregatedPlaylistItem::DoAssign(iSource, iCopy);
    auto* other = dynamic_cast<TRegionContainerPlaylistItem*>(iSource ? iSource->GetImplementor() : nullptr);
    if (!other || other == this)
        return;
    TReadScope read(*other);
    for (int r = 1; r <= 255; ++r) {
        // Regions that are empty in the source are cleared here too, so no earlier content
        // remains.
        if (!other->RegionHasEntries(r)) {
            ClearContent(r);
            continue;
        }
        const Ref<IPlaylist> own = DoGetContent(r);
        ISerializable* source = other->fContent[std::size_t(r)].get();
        // iCopy decides how the playlist takes over the entries; the filler below is cloned in
        // both cases.
        if (iCopy)
            own->AssignCopy(source);
        else
            own->Assign(source);
    }
    fFiller = CloneItem(other->fFiller.get());
}

void TRegionContainerPlaylistItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TAggregatedPlaylistItem::DoSaveXMLData(iNode, iFilter);
    // With pidContainerContent set, both the region contents and the filler are left out.
    if (iFilter & pidContainerContent)
        return;
    const Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
    // The region playlists become direct children of the item's node, each marked with its region
    // number. They are saved with filter 0, whatever filter was passed in.
    for (int r = 1; r <= 255; ++r)
        if (RegionHasEntries(r)) {
            const Ref<ISXMLNode> element
                = fContent[std::size_t(r)]->SaveAsXMLRenamed(document.get(), kRegionContent, 0);
            element->SetAttribute(kRegion, QString::number(r));
            iNode->AppendChild(element.get());
        }
    if (fFiller) {
        // No per-entry state: the filler is one item, not a playlist entry.
        const Ref<IPlaylist> holder(Create<TContainerPlaylist>(Instance()).get());
        holder->Add(fFiller.get());
        iNode->AppendChild(holder->SaveAsXMLRenamed(document.get(), kFiller, 0).get());
    }
}

void TRegionContainerPlaylistItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TAggregatedPlaylistItem::DoLoadFromXML(iNode);
    // Everything old is dropped first, so regions and a filler missing from the node end up empty.
    for (int r = 1; r <= 255; ++r)
        ClearContent(r);
    fFiller.reset();
    const Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        const Ref<ISXMLNode> child = children->GetItem(i);
        const QString name = child->GetNodeName();
        if (name == kRegionContent) {
            bool ok = false;
            int region = child->GetAttribute(kRegion).toInt(&ok);
            // A region text that is no number counts as 0, and such an element is skipped. A
            // number outside 0 to 255 stops the load with an error; regions read before it have
            // already been filled by then.
            if (!ok)
                region = 0;
            if (region < 0 || region > 255)
                throw ERangeError(u"Range check error"_s);
            if (region == 0)
                continue;
            DoGetContent(region)->LoadFromXML(child.get());
        } else if (name == kFiller) {
            // The filler is stored as a playlist, so a temporary list reads it and only its first
            // entry is kept. An empty list leaves the container without a filler.
            const Ref<IPlaylist> holder = containers::NewPlaylist(Instance());
            holder->LoadFromXML(child.get());
            if (holder->GetCount() > 0)
                fFiller = holder->GetItem(0);
        }
    }
}

Ref<IPersistentObject> TRegionContainerPlaylistItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TAggregatedPlaylistItem::DoSave(iFilter);
    // The object is created even if no region has entries. Its member names are the region numbers
    // in decimal, "1" to "255".
    const Ref<IPersistentObject> content = result->CreateObject(kContent);
    for (int r = 1; r <= 255; ++r)
        if (RegionHasEntries(r))
            content->Add(QString::number(r), fContent[std::size_t(r)]->Save(iFilter & pidFilledIn));
    // Compared forms look at the entries as they were given, as at the items of a list.
    if (fFiller)
        result->Add(kFiller, fFiller->Save(iFilter & pidFilledIn));
    return result;
}

void TRegionContainerPlaylistItem::DoLoad(IPersistentObject* iObject)
{
    TAggregatedPlaylistItem::DoLoad(iObject);
    for (int r = 1; r <= 255; ++r)
        ClearContent(r);
    Ref<IPersistentObject> content;
    if (iObject->FindObject(kContent, content))
        for (int r = 1; r <= 255; ++r)
            if (content->HasName(QString::number(r)))
                DoGetContent(r)->Load(content->GetValue(QString::number(r)).get());
    Ref<IPersistentObject> filler;
    // Unlike in the XML form, the filler is stored as a plain item with no playlist around it. If
    // it is missing, the former filler is released.
    if (iObject->FindObject(kFiller, filler))
        fFiller = FactoryOf(Instance())->CreatePlaylistItemFromPersistentObject(filler.get());
    else
        fFiller.reset();
}
