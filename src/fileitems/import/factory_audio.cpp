// The factory's members that build audio-layer objects and analysers for items.
#include "analysis/metadata/metadata_intf.h"
#include "analysis/peaks/multi_peak_analyzer.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/module/bass_virtual_mixer.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "audio/containers/news_container_playlist_item.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/bass_multi_audio.h"
#include "audio/mux/container_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "audio/silence/silence_playlist_item.h"
#include "audio/stream/stream_items.h"
#include "fileitems/import/file_import.h"
#include "audio/routing/audio_routing.h"
#include "audio/stream/bass_stream_audio_source.h"
#include "audio/stream/stream_data.h"
#include "classes/enums/enum_conv.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Casts the factory's instance to the concrete class that holds the routing and the routable item
// types. A null instance fails the cast as well, so both cases end in the same exception and
// callers use the result unchecked. The pointer is not owned.
TInstanceData* InstanceOf(IFactory* iFactory)
{
    auto* instance = dynamic_cast<TInstanceData*>(iFactory->GetInstance());
    if (!instance)
        throw EFactoryError(u"The factory has no instance"_s);
    return instance;
}

// Turns a missing routing into an exception, so no mixer is built on a null routing.
Ref<IPlaybackAudioRouting> PlaybackRoutingOf(IFactory* iFactory)
{
    IPlaybackAudioRouting* routing = InstanceOf(iFactory)->GetPlaybackRouting();
    if (!routing)
        throw EFactoryError(u"The instance has no playback routing"_s);
    return Ref<IPlaybackAudioRouting>(routing);
}

}  // namespace

// The leading :: picks the free function of the same name; without it the name would resolve to
// this member. The other members here that share a name with a free function need it for the same
// reason.
Ref<IStreamData> IFactory::CreateStreamData(const QString& iURL, int iPreferredSamplerate)
{
    return ::CreateStreamData(GetInstance(), iURL, iPreferredSamplerate);
}

Ref<IAudioSource> IFactory::CreateFileAudioSource(IPlaylistItem* iItem, const QString& iURL)
{
    // The temporary that Create returns lives until the end of the statement, so the object still
    // exists when the interface reference is built from its raw pointer.
    return Ref<IAudioSource>(Create<TBassURLFileAudioSource>(GetInstance(), iItem, iURL).get());
}

Ref<IAudioSource> IFactory::CreateFileDataAudioSource(IPlaylistItem* iItem, IFileData* iData)
{
    // Playing nothing would be silence on air that nobody asked for.
    if (!iData)
        throw EFactoryError(u"No file data to play"_s);
    return Ref<IAudioSource>(Create<TBassFileDataAudioSource>(GetInstance(), iItem, iData).get());
}

Ref<IAudioSource> IFactory::CreateNetworkStreamAudioSource(IPlaylistItem* iItem, const QString& iURL, double iDelay,
                                                           double iFadeIn, int iTimeout, double iSilenceDetection)
{
    return ::CreateNetworkStreamAudioSource(GetInstance(), iItem, iURL, iDelay, iFadeIn, iTimeout, iSilenceDetection);
}

Ref<IAudioSource> IFactory::CreateRecordDeviceAudioSource(IPlaylistItem* iItem, IRecordDevice* iDevice, double iDelay,
                                                          double iFadeIn, int iTimeout, double iSilenceDetection)
{
    return ::CreateRecordDeviceAudioSource(GetInstance(), iItem, iDevice, iDelay, iFadeIn, iTimeout,
                                           iSilenceDetection);
}

Ref<IMultiAudioSource> IFactory::CreateMultiAudioSource(IPlaylistItem* iItem, IMultiPlaylist* iItems,
                                                        const std::bitset<256>& iRegions, TAudioPurpose iPurpose,
                                                        bool iFailsafe)
{
    return Ref<IMultiAudioSource>(
        Create<TBassMultiAudioSource>(GetInstance(), iItem, iItems, iRegions, iPurpose, iFailsafe).get());
}

Ref<IAudioSink> IFactory::CreatePlaybackSink(const QString& iRoutingID)
{
    // The routing is looked up as an argument, so when there is none the exception leaves before a
    // mixer exists.
    return Ref<IAudioSink>(Create<TBassVirtualMixer>(GetInstance(), PlaybackRoutingOf(this), iRoutingID).get());
}

// Fills one slot for each ordinal of the result array. Types the instance lists as routable get a
// mixer of their own; the other slots share one fallback mixer, so whatever is done to that sink
// affects all of them. With iRoutingID "Main", a routable type whose key is "News" gets the
// routing ID "Main_ItemType_News", while the fallback keeps plain "Main".
TPlaylistItemTypeAudioSinks IFactory::CreateItemTypePlaybackSinks(const QString& iRoutingID)
{
    const Ref<IPlaybackAudioRouting> routing = PlaybackRoutingOf(this);
    const Ref<IAudioSink> fallback(Create<TBassVirtualMixer>(GetInstance(), routing, iRoutingID).get());
    TPlaylistItemTypeAudioSinks result;
    for (int ordinal = 0; ordinal < int(result.size()); ++ordinal) {
        const auto type = TPlaylistItemType(ordinal);
        // The range test has to come first: the array may have more slots than the enum has
        // values, and an ordinal past the last value must reach neither the set nor ToKey. Such
        // slots take the fallback.
        const bool routable = ordinal < EnumValueCount<TPlaylistItemType>
                              && InstanceOf(this)->GetRoutableItemTypes().Contains(type);
        result[ordinal] = routable ? Ref<IAudioSink>(Create<TBassVirtualMixer>(
                                         GetInstance(), routing,
                                         iRoutingID + u"_ItemType_"_s + TEnum<TPlaylistItemType>::ToKey(type))
                                                         .get())
                                   : fallback;
    }
    return result;
}

Ref<IPeakAnalyzer> IFactory::CreatePeakAnalyzer(IPlaylistItem* iItem)
{
    // A file item gets the preferred registered analyser; containers, silence and the rest (and
    // a file item whose analyser cannot be made) get what the analysis area chooses for them.
    if (iItem && iItem->AsFile()) {
        // Creating the analyser and initialising it share one try block, so a registered analyser
        // that refuses the item is dropped and the call below takes over. A null result from
        // TryCreateObject ends there too, without an exception.
        try {
            if (Ref<IPeakAnalyzer> analyzer = QueryRef<IPeakAnalyzer>(TryCreateObject(IID_IPeakAnalyzer, 0))) {
                analyzer->Initialize(iItem);
                return analyzer;
            }
        } catch (const std::exception&) {
        }
    }
    return ::CreatePeakAnalyzer(GetInstance(), iItem, InstancePeakDataService(GetInstance()).get());
}

// Prefers a handler registered with the factory and falls back to the built-in one. The registered
// handler is created without an item, so SetItem has to run before it is handed out; the built-in
// one takes the item on creation.
Ref<IMetadataHandler> IFactory::CreateMetadataHandler(IPlaylistItem* iItem)
{
    Ref<IMetadataHandler> handler = QueryRef<IMetadataHandler>(TryCreateObject(IID_IMetadataHandler, 0));
    if (!handler)
        return ::CreateMetadataHandler(GetInstance(), iItem);
    handler->SetItem(iItem);
    return handler;
}

// ---------------------------------------------------------------------------------------------
// Items and lists of the audio model

Ref<IMultiPlaylist> IFactory::CreateMultiPlaylist() { return ::CreateMultiPlaylist(GetInstance()); }

Ref<IContainerPlaylistItem> IFactory::CreateContainerPlaylistItem()
{
    return Create<TContainerPlaylistItem>(GetInstance());
}

Ref<IRegionContainerPlaylistItem> IFactory::CreateRegionContainerPlaylistItem()
{
    return Create<TRegionContainerPlaylistItem>(GetInstance());
}

Ref<IAdContainerPlaylistItem> IFactory::CreateAdContainerPlaylistItem()
{
    return Create<TAdContainerPlaylistItem>(GetInstance());
}

Ref<IAdRegionContainerPlaylistItem> IFactory::CreateAdRegionContainerPlaylistItem()
{
    return Create<TAdRegionContainerPlaylistItem>(GetInstance());
}

Ref<INewsContainerPlaylistItem> IFactory::CreateNewsContainerPlaylistItem()
{
    return Create<TNewsContainerPlaylistItem>(GetInstance());
}

Ref<ISilencePlaylistItem> IFactory::CreateSilencePlaylistItem() { return Create<TSilencePlaylistItem>(GetInstance()); }

Ref<IStreamPlaylistItem> IFactory::CreateStreamPlaylistItem() { return Create<TStreamPlaylistItem>(GetInstance()); }

// Builds a hook container from copies of the items in iItems, so the source list keeps its own
// items and the two can change apart. A null list gives an empty container.
Ref<IHookContainerPlaylistItem> IFactory::CreateHookContainer(IPlaylist* iItems)
{
    Ref<THookContainerPlaylistItem> container = Create<THookContainerPlaylistItem>(GetInstance());
    if (!iItems)
        return container;
    // The clones are collected first and added after the read scope on iItems has closed, so the
    // source list is not held while the container's own list is being changed.
    std::vector<Ref<IPlaylistItem>> copies;
    {
        TReadScope read(*iItems);
        for (int i = 0; i < iItems->GetCount(); ++i)
            copies.push_back(QueryRef<IPlaylistItem>(iItems->GetItem(i)->Clone()));
    }
    Ref<IPlaylist> own = container->GetPlaylist();
    // One update scope spans all the additions, so they form a single update of the list instead
    // of one for each item.
    TUpdateScope update(*own);
    for (const Ref<IPlaylistItem>& copy : copies)
        own->Add(copy.get());
    return container;
}

// Loads without an item lookup. An exception from the loader, or the one thrown when no loader is
// installed, passes to the caller and the half-filled list is released.
Ref<IPlaylist> IFactory::CreatePlaylistFromFile(const QString& iFilename)
{
    Ref<IPlaylist> playlist = CreatePlaylist();
    LoadPlaylistFile(playlist.get(), iFilename, nullptr);
    return playlist;
}
