/*
 * Makes a sub-playlist play as a single item, either straight through or as a teaser of short
 * hooks. The container creates the list in its constructor, shares its own lock with it and
 * observes it from AfterConstruction to BeforeDestruction. When a timeline is wanted,
 * DoGetMultiPlaylist hands the list to a multi-playlist; the hook container first builds a
 * temporary sequence of copies. The automatic variant differs in how its list is filled, through
 * SetCurrentItems. The hook frame source is shared between containers and is consulted while a
 * hook container is being made, so it has to be installed earlier.
 */
#include "audio/mux/container_playlist_item.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/envelope/envelope.h"
#include "playlist/cue/cue_data.h"
#include "playlist/item/filled_in_fields.h"
#include "classes/threads/message_types.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// How long a hook lasts when the item has no hook-out.

Ref<IPlaylist> NewTemporaryPlaylist(IInstanceData* iInstance)
{
    return Ref<IPlaylist>(Create<TTemporaryPlaylist>(iInstance, false).get());
}

// Takes a snapshot, so callers can loop over the entries and call into them without holding the
// list's lock. Count and entries are read in one read section, which keeps the indices valid.
// iList must not be null.
std::vector<Ref<IPlaylistItem>> ItemsOf(IPlaylist* iList)
{
    std::vector<Ref<IPlaylistItem>> result;
    iList->BeginRead();
    try {
        const int count = iList->GetCount();
        for (int i = 0; i < count; ++i)
            result.push_back(iList->GetItem(i));
    } catch (...) {
        iList->EndRead();
        throw;
    }
    iList->EndRead();
    return result;
}

}  // namespace

// =============================================================================================

void TContainerPlaylist::DeclareClass(TClassDecl& c) { c.ID("ContainerPlaylist"); }

TContainerPlaylist::TContainerPlaylist(IInstanceData* iInstance) : TPlaylist(iInstance, false)
{
    fSerializeMetadata = false;
}

TContainerPlaylist::~TContainerPlaylist() = default;

TDateTime TContainerPlaylist::GetTimingBaseTime() { return 0; }

// =============================================================================================

void TBaseContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.Add<ItemCategoryAttribute>(picContainer).Add(PersistentFields<TBaseContainerPlaylistItem>());
}

void TBaseContainerPlaylistItem::DeclareFields(TFieldDecl<TBaseContainerPlaylistItem>& f)
{
    f.Serializable(&TBaseContainerPlaylistItem::fPlaylist, "Playlist", true)
        .Filter(pidContainerContent)
        // Compared forms look at the entries as they were given, as at the items of a list.
        .PassFilter(pidFilledIn)
        .Change(cdPIContent);
    f.TimeValue(&TBaseContainerPlaylistItem::fInnerFadeDuration, "InnerFadeDuration", 2.0);
}

TBaseContainerPlaylistItem::TBaseContainerPlaylistItem(IInstanceData* iInstance) : TAggregatedPlaylistItem(iInstance)
{
    Ref<TContainerPlaylist> playlist = Create<TContainerPlaylist>(iInstance);
    playlist->SetSharedLock(ObjectMutex());
    fPlaylist = Ref<IPlaylist>(playlist.get());
    fAutoStartNext = true;
}

TBaseContainerPlaylistItem::~TBaseContainerPlaylistItem() = default;

void TBaseContainerPlaylistItem::AfterConstruction()
{
    TAggregatedPlaylistItem::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fItemType = pitContainer;
    // From here on changes of the list arrive in HandleMessage; BeforeDestruction has to remove
    // the same handle.
    fPlaylist->AddObserver(GetMessageHandle());
}

// GetPlaylist hands out references, so the list can outlive the container. A handle left
// registered would then have it send messages to an object that is gone.
void TBaseContainerPlaylistItem::BeforeDestruction()
{
    if (fPlaylist)
        fPlaylist->RemoveObserver(GetMessageHandle());
    TAggregatedPlaylistItem::BeforeDestruction();
}

void TBaseContainerPlaylistItem::SetMutex(Ref<IMutex> iValue)
{
    // The base class goes first, so that ObjectMutex() below already returns the new lock; in the
    // other order the list would keep sharing the old one.
    TAggregatedPlaylistItem::SetMutex(std::move(iValue));
    // The content goes along wherever the container's lock goes.
    if (fPlaylist)
        fPlaylist->SetSharedLock(ObjectMutex());
}

Ref<IPlaylist> TBaseContainerPlaylistItem::GetPlaylist() { return fPlaylist; }

double TBaseContainerPlaylistItem::GetInnerFadeDuration() { return ReadField(fInnerFadeDuration); }

void TBaseContainerPlaylistItem::SetInnerFadeDuration(double iValue) { WriteFieldDefault(fInnerFadeDuration, iValue); }

TSetOfByte TBaseContainerPlaylistItem::GetRegions(std::uint8_t iDefault)
{
    TReadScope read(*this);
    auto* playlist = dynamic_cast<TPlaylist*>(fPlaylist.get());
    return playlist ? playlist->GetRegions(iDefault) : TSetOfByte {};
}

void TBaseContainerPlaylistItem::HandleMessage(const TMessageRec& iMessage)
{
    TAggregatedPlaylistItem::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE)
        fDeferChanged |= cdPIContent;
}

QString TBaseContainerPlaylistItem::DoErrorCheck()
{
    // Each entry proves its own audio, without the container's lock.
    QStringList lines;
    // ItemsOf makes this possible: the list's read section, which runs on the container's own
    // lock, is closed before the first ErrorCheck starts.
    for (const Ref<IPlaylistItem>& item : ItemsOf(fPlaylist.get())) {
        const QString message = item->ErrorCheck();
        if (!message.isEmpty())
            lines << u"%1: %2"_s.arg(item->GetSummary(), message);
    }
    return lines.join(u'\n');
}

void TBaseContainerPlaylistItem::DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                                            const TSetOfByte& iRegions)
{
    if (auto* playlist = dynamic_cast<TPlaylist*>(fPlaylist.get()))
        playlist->TraverseEx(iBeforeCallback, iAfterCallback, iRegions);
}

// Looks at entries, not at playable audio: a list holding nothing but uncueable items is not empty
// here, although the plain container lays out nothing for it.
bool TBaseContainerPlaylistItem::DoIsContentEmpty(bool) { return fPlaylist->IsEmpty(); }

// =============================================================================================

void TContainerPlaylistItem::DeclareClass(TClassDecl& c) { c.ID("Container").Description("Container"); }

TContainerPlaylistItem::TContainerPlaylistItem(IInstanceData* iInstance) : TBaseContainerPlaylistItem(iInstance) { }

TContainerPlaylistItem::~TContainerPlaylistItem() = default;

// AddPlaylist drops blacklisted, error and uncueable entries and expands nested containers.
// ioErrorCount is overwritten, not added to, and is asked of the list without regard to the
// blacklist.
Ref<IMultiPlaylist> TContainerPlaylistItem::DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount)
{
    Ref<IMultiPlaylist> result = CreateMultiPlaylist(Instance());
    result->AddPlaylist(fPlaylist.get(), 0, true, 0, 0, 0, iBlacklist);
    ioErrorCount = fPlaylist->GetErrorCount();
    return result;
}

// =============================================================================================

Ref<IPlaylistItem> CreateHookItem(IInstanceData* iInstance, IPlaylistItem* iItem)
{
    const auto notCueable = [](IPlaylistItem* iItem) {
        return Exception(TranslateText("The item %1 is not cueable for this operation.")
                             .arg(iItem ? iItem->GetTitle() : QString()));
    };
    if (!iItem || !iItem->IsCueable())
        throw notCueable(iItem);
    THookDefaults defaults;
    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr) {
        const QString part = u"Sendalon"_s, section = u"Options"_s;
        defaults.Start = config->ReadFloat(part, section, u"DefaultHookStart"_s, defaults.Start);
        defaults.Duration = config->ReadFloat(part, section, u"DefaultHookDuration"_s, defaults.Duration);
        // The default 0.5 is offered as 500 and divided back; a stored 250 becomes 0.25 s. Without
        // a configuration the values in THookDefaults stand.
        defaults.FadeIn = config->ReadFloat(part, section, u"DefaultFadeIn"_s, defaults.FadeIn * 1000) / 1000;
        defaults.FadeOut = config->ReadFloat(part, section, u"DefaultFadeOut"_s, defaults.FadeOut * 1000) / 1000;
    }
    const Ref<IPlaylistItem> hook = QueryRef<IPlaylistItem>(iItem->Clone());
    if (!hook)
        throw notCueable(iItem);
    // Computed from the original, since the loop below wipes the hook positions from the clone.
    const THookPositions positions = CalcHookPositions(iItem->GetEffectiveCuePositions(), iItem->GetDuration(), defaults);
    TUpdateScope update(*dynamic_cast<IUpdateObject*>(hook.get()));
    hook->SetDatabase(QString());
    hook->SetDatabaseID(QString());
    hook->GetCueData()->Clear();
    hook->GetVolumeEnvelope()->Clear();
    hook->SetItemType(pitUnknown);
    // Everything goes to 0 first, or copied positions that are not set again below, such as
    // hook-in and hook-out, would survive in the new item.
    for (int i = 0; i < CuePositionCount; ++i)
        hook->SetCuePosition(TEnum<TCuePositionType>::FromOrd(i), 0);
    // AddPlaylist shifts an entry with positive padding, so padding copied from the song would
    // move the hook within its sequence.
    hook->SetPadding(0);
    hook->SetTitle(u"[HOOK] %1"_s.arg(iItem->GetTitle()));
    hook->SetCuePosition(ptCueIn, positions.CueIn);
    hook->SetCuePosition(ptFadeIn, positions.FadeIn);
    hook->SetCuePosition(ptFadeOut, positions.FadeOut);
    hook->SetCuePosition(ptCueOut, positions.CueOut);
    return hook;
}

// Chooses the positions by which markers are set (above 0), then clamps them; hook-fade and
// hook-out count only together with a hook-in. With the built-in defaults, no markers and a long
// enough file the result is cue-in 60, fade-in 60.5, fade-out 70 and cue-out 71.
THookPositions CalcHookPositions(const TCuePositions& iPositions, double iDuration, const THookDefaults& iDefaults)
{
    const double hookIn = iPositions[std::size_t(ptHookIn)];
    const double hookFade = iPositions[std::size_t(ptHookFade)];
    const double hookOut = iPositions[std::size_t(ptHookOut)];
    THookPositions result;
    if (hookIn <= 0) {
        result.CueIn = iDefaults.Start;
        result.FadeOut = iDefaults.Start + iDefaults.Duration;
        result.CueOut = result.FadeOut + iDefaults.FadeOut;
    } else if (hookFade > 0) {
        result.CueIn = hookIn;
        result.FadeOut = hookFade;
        result.CueOut = hookOut > 0 ? hookOut : hookFade + iDefaults.FadeOut;
    } else if (hookOut > 0) {
        result.CueIn = hookIn;
        // The fade is counted back from the marked end: hook-in 30 and hook-out 45 with a 1 s fade
        // give fade-out 44. Hook-out 30.4 would give 29.4, which the max below raises to 30.
        result.FadeOut = hookOut - iDefaults.FadeOut;
        result.CueOut = hookOut;
    } else {
        result.CueIn = hookIn;
        result.FadeOut = hookIn + iDefaults.Duration;
        result.CueOut = result.FadeOut + iDefaults.FadeOut;
    }
    // A fade-out longer than the hook would start before it: the hook then fades from its start.
    result.FadeOut = std::max(result.FadeOut, result.CueIn);
    // A hook running past the end of a shorter file ends with the file.
    if (iDuration > 0) {
        // Cue-out is limited first because fade-out is then limited to it: cue-in 60 in a file of
        // 65 s turns 70 and 71 into 65 and 65.
        result.CueOut = std::min(result.CueOut, iDuration);
        result.FadeOut = std::min(result.FadeOut, result.CueOut);
    }
    // The fade-in ends this long after the cue-in; a fade-in that would reach the fade-out is
    // left out (0: the hook starts at full level).
    result.FadeIn = result.CueIn + iDefaults.FadeIn;
    // For the hook from 30 to 30.4 a fade-in of 0.5 s would end at 30.5, past the fade-out at 30,
    // so it becomes 0.
    if (iDefaults.FadeIn <= 0 || result.FadeIn >= result.FadeOut)
        result.FadeIn = 0;
    return result;
}

namespace {
std::mutex gHookFrameSourceMutex;
THookFrameSource gHookFrameSource;  // guarded by gHookFrameSourceMutex
}  // namespace

void SetHookFrameSource(THookFrameSource iSource)
{
    std::lock_guard lock(gHookFrameSourceMutex);
    gHookFrameSource = std::move(iSource);
}

void THookContainerPlaylistItem::DeclareClass(TClassDecl& c) { c.ID("HookContainer").Description("Hook Container"); }

THookContainerPlaylistItem::THookContainerPlaylistItem(IInstanceData* iInstance) : TBaseContainerPlaylistItem(iInstance)
{ }

THookContainerPlaylistItem::~THookContainerPlaylistItem() = default;

void THookContainerPlaylistItem::AfterConstruction()
{
    TBaseContainerPlaylistItem::AfterConstruction();
    // Differs from the declared default, so it is stored; a hook container is never logged as
    // played itself (its hooks are not plays of the songs).
    fInnerFadeDuration = 1.0;
    fOptions.Include(pioNoLogging);
    // The source is copied under the mutex and called after its release. std::mutex is not
    // recursive, so a source that itself made a hook container would deadlock if it ran under the
    // lock.
    THookFrameSource source;
    {
        std::lock_guard lock(gHookFrameSourceMutex);
        source = gHookFrameSource;
    }
    // Without a source or an instance the three references stay null, which DoGetMultiPlaylist
    // takes as no frame items.
    if (source && Instance()) {
        fOpenerItem = source(Instance(), SendalonTypes::riHookOpener);
        fSweeperItem = source(Instance(), SendalonTypes::riHookSweeper);
        fCloserItem = source(Instance(), SendalonTypes::riHookCloser);
    }
}

void THookContainerPlaylistItem::SetFrameItems(const Ref<IPlaylistItem>& iOpener, const Ref<IPlaylistItem>& iSweeper,
                                               const Ref<IPlaylistItem>& iCloser)
{
    TUpdateScope update(*this);
    fOpenerItem = iOpener;
    fSweeperItem = iSweeper;
    fCloserItem = iCloser;
    // The frame items are not in fPlaylist, so no list message reports this change and the bit has
    // to be set by hand.
    fChanged |= cdPIContent;
}

// Builds the teaser from new copies on each call. With all frame items set, entries A, B and C
// become opener, A, sweeper, B, sweeper, C, closer; with no entries left, opener and closer are
// still added. One uncueable entry makes CreateHookItem throw and ends the whole build, whereas
// the plain container skips such an entry.
Ref<IMultiPlaylist> THookContainerPlaylistItem::DoGetMultiPlaylist(IPlaylist* iBlacklist, int&)
{
    std::vector<Ref<IPlaylistItem>> selected;
    // The blacklist is applied to the originals here because the sequence below holds copies; that
    // is why AddPlaylist gets a null blacklist at the end.
    for (const Ref<IPlaylistItem>& item : ItemsOf(fPlaylist.get()))
        if (!iBlacklist || !iBlacklist->Contains(item.get()))
            selected.push_back(item);
    // Reversing comes before the titles are collected, so the comment follows the playing order.
    // An instance that is not a TInstanceData keeps the order of the list.
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance());
        instance && instance->GetOptions().Contains(goReverseHookContainers))
        std::reverse(selected.begin(), selected.end());

    QStringList titles;
    for (const Ref<IPlaylistItem>& item : selected)
        titles << item->GetTitle();
    SetComment(titles.join(u'\n'));

    const auto cloneOf = [](const Ref<IPlaylistItem>& iItem) { return QueryRef<IPlaylistItem>(iItem->Clone()); };
    const Ref<IPlaylist> sequence = NewTemporaryPlaylist(Instance());
    if (fOpenerItem)
        sequence->Add(cloneOf(fOpenerItem).get());
    bool first = true;
    for (const Ref<IPlaylistItem>& item : selected) {
        if (!first && fSweeperItem)
            sequence->Add(cloneOf(fSweeperItem).get());
        first = false;
        sequence->Add(CreateHookItem(Instance(), item.get()).get());
    }
    if (fCloserItem)
        sequence->Add(cloneOf(fCloserItem).get());

    Ref<IMultiPlaylist> result = CreateMultiPlaylist(Instance());
    result->AddPlaylist(sequence.get(), 0, true, 0, 0, 0, nullptr);
    return result;
}

// =============================================================================================

void TAutoHookContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("AutoHookContainer")
        .Description("Automatic Hook Container")
        .Add(PersistentFields<TAutoHookContainerPlaylistItem>());
}

void TAutoHookContainerPlaylistItem::DeclareFields(TFieldDecl<TAutoHookContainerPlaylistItem>& f)
{
    f.Integer(&TAutoHookContainerPlaylistItem::fCount, "Count", 3);
}

TAutoHookContainerPlaylistItem::TAutoHookContainerPlaylistItem(IInstanceData* iInstance)
    : THookContainerPlaylistItem(iInstance), fCurrentItems(NewTemporaryPlaylist(iInstance))
{ }

TAutoHookContainerPlaylistItem::~TAutoHookContainerPlaylistItem() = default;

void TAutoHookContainerPlaylistItem::AfterConstruction() { THookContainerPlaylistItem::AfterConstruction(); }

int TAutoHookContainerPlaylistItem::GetCount() { return ReadField(fCount); }

void TAutoHookContainerPlaylistItem::SetCount(int iValue) { WriteFieldDefault(fCount, std::int32_t(iValue)); }

// Two lists are kept in step: fCurrentItems has the originals as last handed over, for comparison,
// and fPlaylist the copies that play. Null counts as an empty list. fCount is not applied here, so
// the caller decides how many items come in.
void TAutoHookContainerPlaylistItem::SetCurrentItems(IPlaylist* iItems)
{
    const std::vector<Ref<IPlaylistItem>> items = iItems ? ItemsOf(iItems) : std::vector<Ref<IPlaylistItem>> {};
    TUpdateScope update(*this);
    const std::vector<Ref<IPlaylistItem>> current = ItemsOf(fCurrentItems.get());
    // Compared by object and position with the originals, as the clones in fPlaylist are other
    // objects. Handing over A, B again leaves the content alone, while B, A counts as a change.
    bool changed = items.size() != current.size();
    for (std::size_t i = 0; !changed && i < items.size(); ++i)
        changed = items[i].get() != current[i].get();
    if (!changed)
        return;
    fCurrentItems->Clear();
    for (const Ref<IPlaylistItem>& item : items)
        fCurrentItems->Add(item.get());
    // The container plays copies: editing it never touches the playlist's own items.
    fPlaylist->BeginUpdate();
    // The update has to be closed on both ways out. The content-changed bit is not set here, as
    // the list's own change message brings it in through HandleMessage.
    try {
        fPlaylist->Clear();
        for (const Ref<IPlaylistItem>& item : items)
            fPlaylist->Add(QueryRef<IPlaylistItem>(item->Clone()).get());
    } catch (...) {
        fPlaylist->EndUpdate();
        throw;
    }
    fPlaylist->EndUpdate();
}

// =============================================================================================

void TAutoHookContainerMarkerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("AutoHookContainerMarker").Description("Automatic Hook Container Marker");
}

TAutoHookContainerMarkerPlaylistItem::TAutoHookContainerMarkerPlaylistItem(IInstanceData* iInstance)
    : TPlaylistItem(iInstance)
{ }

TAutoHookContainerMarkerPlaylistItem::~TAutoHookContainerMarkerPlaylistItem() = default;

void TAutoHookContainerMarkerPlaylistItem::AfterConstruction()
{
    TPlaylistItem::AfterConstruction();
    // Assigned after the base class has finished its setup, so this type is the one that stays.
    fItemType = pitDummy;
}
