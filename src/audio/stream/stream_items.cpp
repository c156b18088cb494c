/*
 * Turns the stored settings of stream and live feed items into playable audio sources and
 * registers the item classes with the factory. BuildSource takes a snapshot of the fields under
 * the item's read lock, lets the lock go, and then asks for a network stream or, by way of the
 * instance's record routing, for a recording input. The finite kinds pass the result through
 * WrapFinite, whose clock ends it after the item's duration; the infinite kinds hand it out as it
 * is. The consistency checks add to the list of problems the base class began.
 */
#include "audio/stream/stream_items.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"  // IID_IAddablePlaylistItem, IID_IDBAddablePlaylistItem
#include "app/instance/instance.h"
#include "audio/routing/audio_routing.h"
#include "audio/silence/silence_audio.h"
#include "audio/stream/bass_stream_audio_source.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/xml/strings.h"

using namespace Qt::StringLiterals;
using SendalonTypes::picEditDuration;

namespace {

// The timeout a live feed's source always gets: the item has none of its own.
constexpr int kLiveFeedTimeout = 10;

// The handle is passed by value but points to the caller's own list, so the line shows up there
// too; that is why the checks below can ignore the returned reference. The text is translated when
// it is added, not when it is shown.
Ref<IStrings> WithProblem(Ref<IStrings> ioList, const char* iText)
{
    ioList->Add(TranslateText(iText));
    return ioList;
}

// The finite kinds end after the item's duration: a timed slave source carries the stream
// source, with logging and action lists left to the stream source. Its position is the time the
// stream has played (the wrapper's clock only ends it), so what follows is timed from the audio
// that went out, as after a file.
class TTimedStreamSource final : public TSlaveAudioSource {
    SENDALON_CLASS(TTimedStreamSource, TSlaveAudioSource)
public:
    using TSlaveAudioSource::TSlaveAudioSource;

protected:
    ~TTimedStreamSource() override = default;
    double DoGetPosition() override
    {
        // Two clocks can differ: if the wrapper stands at 30 s while the stream has played 28 s,
        // callers read 28, but while the end is being handled they read 30.
        return fEnding ? TSlaveAudioSource::DoGetPosition() : GetSlave()->GetPosition();
    }
    // Where an end is reported is the clock's: it ended the item, or the stream ended it
    // before the clock's length, as it always has.
    void DoEOF() override
    {
        // Set before the base handles the end, because a position asked for during that call has
        // to come from the wrapper's clock.
        fEnding = true;
        try {
            TSlaveAudioSource::DoEOF();
        } catch (...) {
            // The flag must fall on the failing path too; left set, every later position would
            // come from the clock instead of the stream.
            fEnding = false;
            throw;
        }
        fEnding = false;
    }

private:
    bool fEnding = false;  // under the lock
};

// Shared by both finite kinds. The item goes to the wrapper as well as to the stream source, and
// iDuration is the length after which the wrapper ends.
Ref<IAudioSource> WrapFinite(IInstanceData* iInstance, IPlaylistItem* iItem, const Ref<IAudioSource>& iSource,
                             double iDuration)
{
    return Ref<IAudioSource>(Create<TTimedStreamSource>(iInstance, iItem, iDuration, iSource.get(), true).get());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stream items

void TStreamPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("Stream").Description("Stream").Add<ItemCategoryAttribute>(SendalonTypes::picStream);
    c.Add(PersistentFields<TStreamPlaylistItem>());
}

// Timeout is declared before URL here, while the infinite twin has URL first; keep each order, as
// it is the stored one. The defaults repeat the initial values of the members in
// TStreamItemFields, so change both together.
void TStreamPlaylistItem::DeclareFields(TFieldDecl<TStreamPlaylistItem>& f)
{
    f.Integer(&TStreamPlaylistItem::fTimeout, "Timeout", 10).Change(cdPIItemData);
    f.String(&TStreamPlaylistItem::fURL, "URL", "").Change(cdPIItemData);
    f.Integer(&TStreamPlaylistItem::fFadeIn, "FadeIn", 0).Change(cdPIItemData);
    f.Integer(&TStreamPlaylistItem::fSilenceDetection, "SilenceDetection", 0).Change(cdPIItemData);
}

TStreamPlaylistItem::TStreamPlaylistItem(IInstanceData* iInstance) : TStreamItemFields(iInstance) { }
TStreamPlaylistItem::~TStreamPlaylistItem() = default;

void TStreamPlaylistItem::AfterConstruction()
{
    // The base step runs first, so the type set afterwards stands whatever the base left there.
    TCueablePlaylistItem::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fItemType = SendalonTypes::pitStream;
}

// The duration is the item's own setting and decides when the source ends, so it is offered for
// editing; the infinite twin does not add this.
TPlaylistItemCapabilities TStreamPlaylistItem::GetCapabilities()
{
    TPlaylistItemCapabilities capabilities = TCueablePlaylistItem::GetCapabilities();
    capabilities.Include(picEditDuration);
    return capabilities;
}

// Shows the stored URL, which may still contain variables that BuildSource expands before opening.
QString TStreamPlaylistItem::GetSummary() { return GetURL(); }

Ref<IStrings> TStreamPlaylistItem::DoConsistencyCheck()
{
    Ref<IStrings> problems = TCueablePlaylistItem::DoConsistencyCheck();
    // Looks at the stored URL, before any expansion. The tests are independent: an item with
    // neither URL nor duration gets both messages.
    if (fURL.isEmpty())
        WithProblem(problems, "URL must not be empty.");
    if (fDuration == 0)
        WithProblem(problems, "Duration should be greater than 0 seconds.");
    return problems;
}

Ref<IAudioSource> TStreamPlaylistItem::BuildSource(TAudioPurpose)
{
    TStreamItemValues values;
    double duration = 0;
    {
        TReadScope read(*this);
        // URL and duration are read under one lock, so they belong to the same state of the item.
        // With variable expansion on, the URL is expanded anew at each call, so two builds of one
        // item can open different addresses.
        values = ValuesLocked();
        duration = fDuration;
    }
    // The network is waited for without the item's lock: the item usually shares it with the
    // on-air playlist.
    Ref<IAudioSource> source = CreateNetworkStreamAudioSource(Instance(), this, values.URL, 0, values.FadeIn,
                                                              values.Timeout, values.SilenceDetection);
    // The wrapper is made only once the stream source exists; an exception while that is created
    // leaves here with nothing wrapped.
    return WrapFinite(Instance(), this, source, duration);
}

void TInfiniteStreamPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("InfiniteStream").Description("Stream (infinite)").Add<ItemCategoryAttribute>(SendalonTypes::picStream);
    c.Add(PersistentFields<TInfiniteStreamPlaylistItem>());
}

void TInfiniteStreamPlaylistItem::DeclareFields(TFieldDecl<TInfiniteStreamPlaylistItem>& f)
{
    f.String(&TInfiniteStreamPlaylistItem::fURL, "URL", "").Change(cdPIItemData);
    f.Integer(&TInfiniteStreamPlaylistItem::fTimeout, "Timeout", 10).Change(cdPIItemData);
    f.Integer(&TInfiniteStreamPlaylistItem::fFadeIn, "FadeIn", 0).Change(cdPIItemData);
    f.Integer(&TInfiniteStreamPlaylistItem::fSilenceDetection, "SilenceDetection", 0).Change(cdPIItemData);
}

TInfiniteStreamPlaylistItem::TInfiniteStreamPlaylistItem(IInstanceData* iInstance) : TStreamItemFields(iInstance) { }
TInfiniteStreamPlaylistItem::~TInfiniteStreamPlaylistItem() = default;

void TInfiniteStreamPlaylistItem::AfterConstruction()
{
    TPlayablePlaylistItem::AfterConstruction();
    // The same type as the finite kind, so the item type alone does not tell the two apart.
    fItemType = SendalonTypes::pitStream;
}

// No test of a duration, since BuildSource of this kind uses none.
Ref<IStrings> TInfiniteStreamPlaylistItem::DoConsistencyCheck()
{
    Ref<IStrings> problems = TPlayablePlaylistItem::DoConsistencyCheck();
    if (fURL.isEmpty())
        WithProblem(problems, "URL must not be empty.");
    return problems;
}

Ref<IAudioSource> TInfiniteStreamPlaylistItem::BuildSource(TAudioPurpose)
{
    TStreamItemValues values;
    {
        TReadScope read(*this);
        values = ValuesLocked();
    }
    // Returned without the timed wrapper: no duration ends it, and the timeout and silence
    // detection are left to the stream source.
    return CreateNetworkStreamAudioSource(Instance(), this, values.URL, 0, values.FadeIn, values.Timeout,
                                          values.SilenceDetection);
}

// ---------------------------------------------------------------------------------------------
// Live feed items

Ref<IAudioSource> BuildLiveFeedSource(IInstanceData* iInstance, IPlaylistItem* iItem, int iIndex, double iDelay,
                                      int iFadeIn, int iSilenceDetection)
{
    // The pointer cast gives null for another kind of instance, and for a null one, so both cases
    // end in the same exception as an instance without record routing.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IRecordAudioRouting* routing = instance ? instance->GetRecordRouting() : nullptr;
    if (!routing)
        throw Exception(u"The instance has no record routing"_s);
    // Index 3 asks for "LiveFeed_Input3". The index is not checked here; an input without a node
    // is refused by the routing.
    Ref<IRecordDevice> device = routing->GetRecordDevice(u"LiveFeed_Input%1"_s.arg(iIndex));
    // Fade-in, timeout and silence detection are neighbouring integers, so a swapped pair would
    // still compile; keep the order.
    return CreateRecordDeviceAudioSource(iInstance, iItem, device.get(), iDelay, iFadeIn, kLiveFeedTimeout,
                                         iSilenceDetection);
}

void TFiniteLiveFeedPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("LiveFeed").Description("Live Feed").Add<ItemCategoryAttribute>(SendalonTypes::picOther);
    c.Add(PersistentFields<TFiniteLiveFeedPlaylistItem>());
}

void TFiniteLiveFeedPlaylistItem::DeclareFields(TFieldDecl<TFiniteLiveFeedPlaylistItem>& f)
{
    // The list is shared with the infinite kind: a field added there reaches both, one added here
    // only this kind.
    DeclareLiveFeedFields(f);
}

TFiniteLiveFeedPlaylistItem::TFiniteLiveFeedPlaylistItem(IInstanceData* iInstance) : TLiveFeedItemFields(iInstance) { }
TFiniteLiveFeedPlaylistItem::~TFiniteLiveFeedPlaylistItem() = default;

TPlaylistItemCapabilities TFiniteLiveFeedPlaylistItem::GetCapabilities()
{
    TPlaylistItemCapabilities capabilities = TCueablePlaylistItem::GetCapabilities();
    capabilities.Include(picEditDuration);
    return capabilities;
}

Ref<IStrings> TFiniteLiveFeedPlaylistItem::DoConsistencyCheck()
{
    Ref<IStrings> problems = TCueablePlaylistItem::DoConsistencyCheck();
    // The only test added here; the input index is not looked at until the source is built.
    if (fDuration == 0)
        WithProblem(problems, "Duration should be greater than 0 seconds.");
    return problems;
}

Ref<IAudioSource> TFiniteLiveFeedPlaylistItem::BuildSource(TAudioPurpose)
{
    TLiveFeedItemValues values;
    double duration = 0;
    {
        TReadScope read(*this);
        // Plain copies, with no variables to expand, taken together with the duration so that an
        // edit cannot fall between them.
        values = ValuesLocked();
        duration = fDuration;
    }
    Ref<IAudioSource> source = BuildLiveFeedSource(Instance(), this, values.RecordDeviceIndex, values.Delay,
                                                   values.FadeIn, values.SilenceDetection);
    return WrapFinite(Instance(), this, source, duration);
}

void TInfiniteLiveFeedPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("InfiniteLiveFeed").Description("Live Feed (infinite)").Add<ItemCategoryAttribute>(SendalonTypes::picOther);
    c.Add(PersistentFields<TInfiniteLiveFeedPlaylistItem>());
}

void TInfiniteLiveFeedPlaylistItem::DeclareFields(TFieldDecl<TInfiniteLiveFeedPlaylistItem>& f)
{
    DeclareLiveFeedFields(f);
}

TInfiniteLiveFeedPlaylistItem::TInfiniteLiveFeedPlaylistItem(IInstanceData* iInstance) : TLiveFeedItemFields(iInstance)
{ }
TInfiniteLiveFeedPlaylistItem::~TInfiniteLiveFeedPlaylistItem() = default;

// Needs no duration, so the snapshot holds just the shared live feed values and the input's source
// is returned unwrapped.
Ref<IAudioSource> TInfiniteLiveFeedPlaylistItem::BuildSource(TAudioPurpose)
{
    TLiveFeedItemValues values;
    {
        TReadScope read(*this);
        values = ValuesLocked();
    }
    return BuildLiveFeedSource(Instance(), this, values.RecordDeviceIndex, values.Delay, values.FadeIn,
                               values.SilenceDetection);
}

// ---------------------------------------------------------------------------------------------

void RegisterStreamClasses(IFactory* iFactory)
{
    // A new item kind has to be entered in this array to be registered by the loop below.
    const TClassInfo* classes[]
        = {&TStreamPlaylistItem::ClassInfo(), &TInfiniteStreamPlaylistItem::ClassInfo(),
           &TFiniteLiveFeedPlaylistItem::ClassInfo(), &TInfiniteLiveFeedPlaylistItem::ClassInfo()};
    for (const TClassInfo* item : classes) {
        // One adapter per class serves all three interface IDs, which makes twelve registrations
        // for the four classes.
        Ref<IFactoryClass> adapter = CreateAdapter(*item);
        iFactory->RegisterClass(IID_IPlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IAddablePlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IDBAddablePlaylistItem, adapter.get(), 0);
    }
}
