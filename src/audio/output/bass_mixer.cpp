/*
 * Wraps an engine mixer as a sink and counts the sources playing into it. The public count methods
 * take the update lock and hand over to virtual Do methods, which change the count and notify
 * observers when it leaves or reaches 0. A mixer with a parent passes each applied change on, so a
 * count travels from a slave mixer through the device's mixer towards the output. On destruction,
 * whatever is still counted goes back to the parent.
 */
#include "audio/output/bass_mixer.h"

#include "platform/audio/engine/mixer.h"

#include <algorithm>

namespace {
// Runs among the base class arguments of the slave mixer, before any constructor body could test
// the pointer, so a null parent ends in an exception instead of a dereference.
IAudioSink& SharedMixer(const Ref<IAudioSink>& iParentMixer)
{
    if (!iParentMixer)
        throw EAudioLayoutError(QStringLiteral("A slave mixer needs the mixer it shares"));
    return *iParentMixer;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassMixer

TBassMixer::TBassMixer(IInstanceData* iInstance, TMixerChannel iChannel, int iRegionCount)
    : TUpdateObject(iInstance),
      fChannel(std::move(iChannel)),
      fRegionCount(iRegionCount),
      fChannelCount(fChannel ? fChannel->format().channels : 0),
      fSampleRate(fChannel ? fChannel->format().sampleRate : 0)
{ }

int TBassMixer::GetChannelsPerRegion()
{
    if (fRegionCount == 0)
        throw EAudioLayoutError(QStringLiteral("Division by zero: the sink has no regions"));
    return fChannelCount / fRegionCount;
}

void TBassMixer::IncActiveSourceCount(int iIncrement)
{
    TUpdateScope scope(*this);
    DoIncActiveSourceCount(iIncrement);
}

void TBassMixer::DecActiveSourceCount(int iIncrement)
{
    TUpdateScope scope(*this);
    DoDecActiveSourceCount(iIncrement);
}

int TBassMixer::GetActiveSourceCount() { return ReadField(fActiveSourceCount); }

int TBassMixer::DoIncActiveSourceCount(int iIncrement)
{
    if (iIncrement <= 0)
        return 0;
    const int before = fActiveSourceCount;
    fActiveSourceCount += iIncrement;
    // Only the step from 0 to a positive count notifies: 0 to 2 does, 2 to 3 does not.
    if (before <= 0 && fActiveSourceCount > 0)
        NotifyObserversWithInterface(MSG_MIXER_ACTIVE, nullptr);
    return iIncrement;
}

int TBassMixer::DoDecActiveSourceCount(int iIncrement)
{
    // With 2 sources counted, a request for 5 applies 2 and a negative request applies 0. The
    // inner max keeps the upper bound from falling below the lower one, which std::clamp requires.
    const int applied = std::clamp(iIncrement, 0, std::max(fActiveSourceCount, 0));
    if (applied == 0)
        return 0;
    fActiveSourceCount -= applied;
    if (fActiveSourceCount == 0)
        NotifyObserversWithInterface(MSG_MIXER_INACTIVE, nullptr);
    return applied;
}

// ---------------------------------------------------------------------------------------------
// TBassMixerWithParent

TBassMixerWithParent::TBassMixerWithParent(IInstanceData* iInstance, Ref<IAudioSink> iParentMixer,
                                           TMixerChannel iChannel, int iRegionCount)
    : TBassMixer(iInstance, std::move(iChannel), iRegionCount), fParentMixer(std::move(iParentMixer))
{ }

bool TBassMixerWithParent::IsMuted() { return fParentMixer && fParentMixer->IsMuted(); }

int TBassMixerWithParent::DoIncActiveSourceCount(int iIncrement)
{
    const int applied = TBassMixer::DoIncActiveSourceCount(iIncrement);
    if (applied > 0 && fParentMixer)
        fParentMixer->IncActiveSourceCount(applied);
    return applied;
}

int TBassMixerWithParent::DoDecActiveSourceCount(int iIncrement)
{
    // The base call clamps first; its result, not the request, decides what the parent loses.
    const int applied = TBassMixer::DoDecActiveSourceCount(iIncrement);
    if (applied > 0 && fParentMixer)
        fParentMixer->DecActiveSourceCount(applied);
    return applied;
}

void TBassMixerWithParent::BeforeDestruction()
{
    TBassMixer::BeforeDestruction();
    TUpdateScope scope(*this);
    // Zeroing the count while taking it means the same sources cannot be given back twice.
    const int remaining = std::exchange(fActiveSourceCount, 0);
    if (remaining > 0 && fParentMixer)
        fParentMixer->DecActiveSourceCount(remaining);
}

void TBassMixerWithParent::DropParent() { fParentMixer = nullptr; }

// ---------------------------------------------------------------------------------------------
// TBassSlaveMixer

TBassSlaveMixer::TBassSlaveMixer(IInstanceData* iInstance, Ref<IAudioSink> iParentMixer, Ref<IInterface> iLocker)
    : TBassMixerWithParent(iInstance, iParentMixer, SharedMixer(iParentMixer).GetHandle(),
                           SharedMixer(iParentMixer).GetRegionCount()),
      fLocker(std::move(iLocker))
{ }

TBassSlaveMixer::~TBassSlaveMixer()
{
    // Members of a derived class are destroyed before those of its base, so without this explicit
    // order the locker would go while the base still held the parent.
    DropParent();
    fLocker = nullptr;
}
