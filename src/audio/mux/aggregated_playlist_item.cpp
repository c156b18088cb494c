#include "audio/mux/aggregated_playlist_item.h"

#include "app/instance/instance.h"
#include "audio/mux/bass_multi_audio.h"
#include "classes/system/debug_output.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/playlist/playlist.h"

using namespace Qt::StringLiterals;
using SendalonTypes::asoWarning;

namespace {

TSetOfByte AllRegions()
{
    TSetOfByte regions;
    regions.set();
    return regions;
}

bool GlobalFailsafe(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance && instance->GetOptions().Contains(SendalonTypes::goFailsafeContainers);
}

}  // namespace

void TAggregatedPlaylistItem::DeclareClass(TClassDecl&) { }

TAggregatedPlaylistItem::TAggregatedPlaylistItem(IInstanceData* iInstance) : TCueablePlaylistItem(iInstance) { }

TAggregatedPlaylistItem::~TAggregatedPlaylistItem() = default;

Ref<IMultiPlaylist> TAggregatedPlaylistItem::GetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount)
{
    TReadScope read(*this);
    return DoGetMultiPlaylist(iBlacklist, ioErrorCount);
}

Ref<IMultiPlaylist> TAggregatedPlaylistItem::GetCachedMultiPlaylist()
{
    TReadScope read(*this);
    if (!fCachedMultiPlaylist) {
        int errors = 0;
        fCachedMultiPlaylist = DoGetMultiPlaylist(nullptr, errors);
    }
    return fCachedMultiPlaylist;
}

bool TAggregatedPlaylistItem::IsContentEmpty()
{
    TReadScope read(*this);
    return DoIsContentEmpty(false);
}

bool TAggregatedPlaylistItem::DoIsContentEmpty(bool) { return false; }

bool TAggregatedPlaylistItem::DoIsEmpty() { return DoIsContentEmpty(true); }

double TAggregatedPlaylistItem::GetEffectiveDuration() { return ReadField(fEffectiveDuration); }

Ref<IAudioSource> TAggregatedPlaylistItem::BuildSource(TAudioPurpose iPurpose)
{
    const bool failsafe
        = GetOptions().Contains(SendalonTypes::pioFailsafeContainerPlayback) || GlobalFailsafe(Instance());

    // The sub-items are walked and opened without the item's lock: opening audio takes time, and
    // the item usually shares its lock with the on-air playlist.
    const Ref<TTemporaryPlaylist> items = Create<TTemporaryPlaylist>(Instance(), false);
    const Ref<TTemporaryPlaylist> blacklist = Create<TTemporaryPlaylist>(Instance(), false);
    std::vector<Ref<IPlaylistItem>> visited;
    TraverseEx([&visited](IPlaylistItem* iItem) { visited.emplace_back(iItem); }, {}, AllRegions(), false);
    for (const Ref<IPlaylistItem>& item : visited) {
        if (item->IsCueable())
            items->Add(item.get());
        else
            blacklist->Add(item.get());
    }

    std::vector<Ref<IAudioSource>> opened;
    for (const Ref<IPlaylistItem>& item : visited) {
        // A nested aggregate is opened through its own sub-items, which the walk visits too;
        // opening it as a whole would open them twice, and an empty one would fail the build
        // of a container that has other things to play.
        if (!item->IsCueable() || dynamic_cast<IAggregatedPlaylistItem*>(item.get()))
            continue;
        try {
            Ref<IAudioSource> source = item->BuildSource(iPurpose);
            // Learned from the audio, as a player learns the duration of an item it opens: a
            // list whose entries were given without durations is still the list it was.
            FillInItemDuration(item.get(), source->GetDuration());
            opened.push_back(std::move(source));
        } catch (const std::exception& e) {
            if (!failsafe)
                throw;
            Instance()->GetSystemLog()->Log(
                SendalonTypes::lcWarning,
                u"Error opening %1: %2"_s.arg(item->GetSummary(), QString::fromUtf8(e.what())));
            blacklist->Add(item.get());
        }
    }

    int errorCount = 0;
    Ref<IMultiPlaylist> multiPlaylist;
    {
        TUpdateScope update(*this);
        multiPlaylist = DoGetMultiPlaylist(blacklist.get(), errorCount);
        fCachedMultiPlaylist = multiPlaylist->Clone();
        // Plain stores: the figures of what is about to play are no change of the item. The
        // duration follows from the content, so it counts as filled in.
        StoreFilledInDuration(multiPlaylist->GetDuration());
        fEffectiveDuration = multiPlaylist->GetEffectiveDuration();
    }
    if (multiPlaylist->GetCount() == 0)
        throw EContainerIsEmpty(QString::fromUtf8(kContainerIsEmpty));

    Ref<IAudioSource> source
        = CreateMultiAudioSource(Instance(), this, multiPlaylist.get(), AllRegions(), iPurpose, failsafe);
    if (errorCount > 0) {
        TAudioSourceOptions options = source->GetOptions();
        options.Include(asoWarning);
        source->SetOptions(options);
    }
    return source;
}

void TAggregatedPlaylistItem::IncUpdateState()
{
    TCueablePlaylistItem::IncUpdateState();
    if ((fChanged & cdPIContent) == 0 || IsDeleting())
        return;
    fCachedMultiPlaylist.reset();
    try {
        const Ref<IMultiPlaylist> multiPlaylist = GetCachedMultiPlaylist();
        // Follows from the content (whose own form tells every change of it): filled in.
        FillInDuration(multiPlaylist->GetDuration());
        fEffectiveDuration = multiPlaylist->GetEffectiveDuration();
    } catch (const std::exception& e) {
        // A content that cannot be laid out (a non-cueable entry with no blacklist to take
        // it) must not fail the edit that changed it; the layout is tried again when played.
        fCachedMultiPlaylist.reset();
        DebugOutput(u"%1: %2"_s.arg(ClassName(), QString::fromUtf8(e.what())));
    }
}

void TAggregatedPlaylistItem::DoGetEffectiveCuePositions(const TCuePositionTypes& iIgnoreCuePositions,
                                                         TCuePositions& oPositions)
{
    TCueablePlaylistItem::DoGetEffectiveCuePositions(iIgnoreCuePositions, oPositions);
    double& startNext = oPositions[std::size_t(SendalonTypes::ptStartNext)];
    if (fAutoStartNext && startNext == 0 && !iIgnoreCuePositions.Contains(SendalonTypes::ptStartNext))
        startNext = fEffectiveDuration;
}
