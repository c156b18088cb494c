/*
 * Hangs a plug-in's processing into an engine channel through one installed processor, TDSPWorker,
 * which passes blocks on to a replaceable chain of inner processors. Attach stores the channel and
 * priority; it and the turn-on and turn-off steps meet in InstallWorkerStream and
 * RemoveWorkerStream, which create and drop the worker. A concrete plug-in fills the chain from
 * DoAttachWorkerStream, so the worker has to exist by then. fIsTurnedOn records that a worker is
 * installed, which is not the same as the plug-in being enabled and active.
 */
#include "audio/dsp/base_bass_dsp_plugin.h"

#include "audio/source/bass_level_info.h"

#include "classes/persist/field_table.h"
#include "classes/persist/progress.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_rcu.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <mutex>

using sendalon::audio::DspProc;
using sendalon::audio::DspProcessor;
using sendalon::audio::ProcessContext;
using sendalon::audio::Processor;
using sendalon::audio::Published;
using sendalon::audio::ReadSection;
using sendalon::audio::StreamFormat;

// ---------------------------------------------------------------------------------------------
// The worker: the plug-in's one processor on the attached channel

class TDSPWorker final : public Processor {
public:
    // The channel count reads fTargets, not the moved-from iTargets, so fTargets must stay
    // declared before fWorkerChannels. Targets {0, 2} on a six-channel stream give 2 worker
    // channels; no targets give 6.
    TDSPWorker(int iAttachedChannels, std::vector<int> iTargets)
        : fAttachedChannels(iAttachedChannels),
          fTargets(std::move(iTargets)),
          fWorkerChannels(fTargets.empty() ? iAttachedChannels : int(fTargets.size()))
    { }

    int workerChannels() const noexcept { return fWorkerChannels; }

    // Owner thread: room for the largest block, gathered into the worker's channels.
    void prepare(int iSampleRate, int iChannels, int iMaxFrames) override
    {
        if (!fTargets.empty())
            fScratch.assign(std::size_t(std::max(iMaxFrames, 1)) * std::size_t(fWorkerChannels), 0.0f);
        // At least 1, because process() advances by this many frames at a time and would never
        // finish with 0.
        fScratchFrames = std::max(iMaxFrames, 1);
    }

    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override
    {
        // Opened before the chain is fetched and held until the last processor returns: publish()
        // relies on it to know when the old chain is out of use.
        ReadSection::Scope scope(fSection);
        const Chain* chain = fChain.get();
        // The gathering below strides by fAttachedChannels, so a block with another channel count
        // would be indexed wrongly; it passes through unchanged.
        if (!chain || chain->empty() || iContext.channels != fAttachedChannels)
            return;
        ProcessContext inner {iContext.sampleRate, fWorkerChannels, iContext.position};
        if (fTargets.empty()) {
            for (const auto& processor : *chain)
                processor->process(ioFrames, iFrames, inner);
            return;
        }
        const int targets = fWorkerChannels;
        // A block longer than the scratch buffer is cut up: with room for 512 frames, 1200 frames
        // run as 512, 512 and 176.
        for (int done = 0; done < iFrames;) {
            const int n = std::min(iFrames - done, fScratchFrames);
            float* frames = ioFrames + std::size_t(done) * std::size_t(fAttachedChannels);
            // Picks the target samples out of each interleaved frame. With 4 attached channels and
            // targets {1, 3}, frame 2 copies samples 9 and 11 to scratch positions 4 and 5.
            for (int f = 0; f < n; ++f)
                for (int j = 0; j < targets; ++j)
                    fScratch[std::size_t(f * targets + j)] = frames[f * fAttachedChannels + fTargets[std::size_t(j)]];
            // Each piece carries its own position, so processors that depend on it see continuous
            // time across the cuts.
            inner.position = iContext.position + done;
            for (const auto& processor : *chain)
                processor->process(fScratch.data(), n, inner);
            // Writes back only the targets; the other channels keep their samples. If a target is
            // listed twice, its later scratch channel wins.
            for (int f = 0; f < n; ++f)
                for (int j = 0; j < targets; ++j)
                    frames[f * fAttachedChannels + fTargets[std::size_t(j)]] = fScratch[std::size_t(f * targets + j)];
            done += n;
        }
    }

    // Owner thread; the pull sees the old or the new chain, never half of one.
    void add(std::shared_ptr<Processor> iProcessor)
    {
        // Copy, change, publish: the lock covers all three, since two writers copying the same old
        // chain would lose one of the changes. Only the pointers are copied; the processors are
        // shared.
        std::lock_guard lock(fWriteMutex);
        auto next = fChain.get() ? std::make_unique<Chain>(*fChain.get()) : std::make_unique<Chain>();
        next->push_back(std::move(iProcessor));
        fChain.publish(std::move(next), fSection);
    }
    void remove(const Processor* iProcessor)
    {
        std::lock_guard lock(fWriteMutex);
        if (!fChain.get())
            return;
        auto next = std::make_unique<Chain>(*fChain.get());
        std::erase_if(*next, [&](const auto& p) { return p.get() == iProcessor; });
        fChain.publish(std::move(next), fSection);  // returns once no pull still runs the old one
    }
    void clear()
    {
        // A null chain makes process() return early, so the sound passes unchanged.
        std::lock_guard lock(fWriteMutex);
        fChain.publish(nullptr, fSection);
    }

private:
    using Chain = std::vector<std::shared_ptr<Processor>>;

    // These three are fixed for the worker's lifetime, which lets the pull read them without a
    // lock; other channels need a new worker.
    const int fAttachedChannels;
    const std::vector<int> fTargets;
    const int fWorkerChannels;
    std::vector<float> fScratch;  // prepared, never resized while installed
    int fScratchFrames = 1;
    ReadSection fSection;
    Published<Chain> fChain;
    std::mutex fWriteMutex;
};

// ---------------------------------------------------------------------------------------------
// Level meters

Ref<ILevelInfo> CreateDSPLevelMeter(IInstanceData* iInstance, const TAudioChannel& iChannel, int iPriority)
{
    if (!iChannel)
        return {};
    return Create<TBassLevelInfo>(iInstance, iChannel, iPriority);
}

// ---------------------------------------------------------------------------------------------
// TBaseBassDSPPlugin

void TBaseBassDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("DSPPlugin")).Add(PersistentFields<TBaseBassDSPPlugin>());
}

void TBaseBassDSPPlugin::DeclareFields(TFieldDecl<TBaseBassDSPPlugin>& f)
{
    // Other channels mean another worker: a running plug-in restarts.
    f.String(&TBaseBassDSPPlugin::fChannels, "Channels", "").Change(ctChannels | CHANGE_RESTART);
}

TBaseBassDSPPlugin::TBaseBassDSPPlugin(IInstanceData* iInstance) : TConfigObject(iInstance) { }

TBaseBassDSPPlugin::~TBaseBassDSPPlugin() = default;

void TBaseBassDSPPlugin::BeforeDestruction()
{
    TConfigObject::BeforeDestruction();  // turns the work off
    TUpdateScope update(*this);
    // Catches a worker that is still installed after the base call. It must go before the channel
    // reference is dropped, because removal works through that reference.
    if (fIsTurnedOn)
        RemoveWorkerStream();
    fAttachedChannel.reset();
}

TDSPPluginCapabilities TBaseBassDSPPlugin::GetCapabilities()
{
    return {SendalonTypes::pcHandleFile, SendalonTypes::pcHandleStream};
}

void TBaseBassDSPPlugin::Preprocess(const TAudioChannel&, IProgressIndicator*) { }

// Keeps the order and any duplicates: "2, 1 x 9" for a stereo channel gives {1, 0}. A text with no
// usable number gives an empty list, which the worker takes as all channels.
std::vector<int> TBaseBassDSPPlugin::ParseTargetChannels(const QString& iText, int iChannelCount)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    std::vector<int> result;
    for (const QString& part : iText.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (ok && number >= 1 && number <= iChannelCount)
            result.push_back(number - 1);
    }
    return result;
}

void TBaseBassDSPPlugin::Attach(const TAudioChannel& iChannel, int iPriority)
{
    TUpdateScope update(*this);
    if (fIsTurnedOn && iChannel == fAttachedChannel) {
        if (iPriority != fAttachedPriority) {
            // The worker moves to its new place in one step, with its processing as it is:
            // no block passes without it.
            sendalon::audio::BassCheck(QStringLiteral("Channel::moveProcessors"),
                                       fAttachedChannel->moveProcessors({{fWorker.get(), iPriority}}));
            // Recorded only after the check has passed, so a refused move leaves the old priority
            // in place.
            fAttachedPriority = iPriority;
        }
        return;
    }
    // Has to run before fAttachedChannel is overwritten, as the worker is removed from the channel
    // stored there.
    if (fIsTurnedOn)
        RemoveWorkerStream();
    fAttachedChannel = iChannel;
    fAttachedPriority = iPriority;
    // A plug-in that is not running only remembers the channel and priority; DoTurnOn installs the
    // worker later.
    if (IsRunning() && fAttachedChannel)
        InstallWorkerStream();
}

// A null channel never matches that of an installed worker, so Attach takes the removal path and
// installs nothing.
void TBaseBassDSPPlugin::Detach() { Attach(nullptr, 0); }

bool TBaseBassDSPPlugin::PrepareMove(const TAudioChannel& iChannel, int iPriority,
                                     std::vector<sendalon::audio::Channel::ProcessorMove>& ioMoves)
{
    TUpdateScope update(*this);
    if (!fIsTurnedOn || !fWorker || !iChannel || iChannel != fAttachedChannel)
        return false;
    if (iPriority != fAttachedPriority) {
        ioMoves.push_back({fWorker.get(), iPriority});
        // Stored before the move has happened: the caller must apply ioMoves for the channel to
        // agree with it.
        fAttachedPriority = iPriority;
    }
    // Also true when the priority is unchanged and nothing was added; a caller can tell the two
    // apart by the size of ioMoves.
    return true;
}

void TBaseBassDSPPlugin::DoTurnOn()
{
    TConfigObject::DoTurnOn();
    // Attach may have installed the worker already, hence the second condition.
    if (fAttachedChannel && !fIsTurnedOn)
        InstallWorkerStream();
}

void TBaseBassDSPPlugin::DoTurnOff()
{
    TConfigObject::DoTurnOff();
    // The channel and priority are kept, so turning on again puts a new worker at the same place.
    if (fAttachedChannel && fIsTurnedOn)
        RemoveWorkerStream();
}

void TBaseBassDSPPlugin::InstallWorkerStream()
{
    const StreamFormat format = fAttachedChannel->format();
    fTargetChannels = ParseTargetChannels(fChannels, format.channels);
    fWorker = std::make_shared<TDSPWorker>(format.channels, fTargetChannels);
    // Set before DoAttachWorkerStream, because AddWorkerProcessor prepares each processor for this
    // many channels.
    fWorkerChannelCount = fWorker->workerChannels();
    try {
        // The processing is complete before the worker's first block.
        DoAttachWorkerStream();
        sendalon::audio::BassCheck(QStringLiteral("Channel::addProcessor"),
                                   fAttachedChannel->addProcessor(fWorker, fAttachedPriority));
    } catch (...) {
        // The failure may come before or after the worker joined the channel, so removal is
        // attempted in both cases. fIsTurnedOn is still false here, as it is set last.
        fAttachedChannel->removeProcessor(fWorker.get());
        fWorker.reset();
        fWorkerChannelCount = 0;
        throw;
    }
    fIsTurnedOn = true;
}

void TBaseBassDSPPlugin::RemoveWorkerStream()
{
    // Clears the state on leaving the function, even when DoDetachWorkerStream throws. Until then
    // fWorker stays valid, so the plug-in can still remove its processors from it.
    struct TOff {
        TBaseBassDSPPlugin& Plugin;
        ~TOff()
        {
            Plugin.fWorker.reset();
            Plugin.fWorkerChannelCount = 0;
            Plugin.fIsTurnedOn = false;
        }
    } off {*this};
    if (fWorker && fAttachedChannel)
        fAttachedChannel->removeProcessor(fWorker.get());
    DoDetachWorkerStream();
}

void TBaseBassDSPPlugin::Reattach()
{
    TUpdateScope update(*this);
    if (!fAttachedChannel || !fIsTurnedOn)
        return;
    // The worker and its target channels stay as they are; only the chain is rebuilt. While the
    // chain is empty, blocks pass unprocessed.
    DoDetachWorkerStream();
    DoAttachWorkerStream();
}

void TBaseBassDSPPlugin::AddWorkerProcessor(std::shared_ptr<Processor> iProcessor)
{
    if (!fWorker || !fAttachedChannel || !iProcessor)
        throw EBassAudio(QStringLiteral("Channel::addProcessor: the plug-in is not attached"));
    const StreamFormat format = fAttachedChannel->format();
    // Preparation comes before add(), since from then on the pulling thread may call the
    // processor.
    iProcessor->prepare(format.sampleRate, fWorkerChannelCount, fAttachedChannel->engine().options().maxPullFrames);
    fWorker->add(std::move(iProcessor));
}

// The returned pointer is what RemoveWorkerProcessor needs to find this procedure again.
std::shared_ptr<Processor> TBaseBassDSPPlugin::AddWorkerDsp(DspProc iProc)
{
    auto processor = std::make_shared<DspProcessor>(std::move(iProc));
    AddWorkerProcessor(processor);
    return processor;
}

void TBaseBassDSPPlugin::RemoveWorkerProcessor(const Processor* iProcessor)
{
    if (fWorker)
        fWorker->remove(iProcessor);
}

void TBaseBassDSPPlugin::ClearWorkerProcessors()
{
    if (fWorker)
        fWorker->clear();
}

StreamFormat TBaseBassDSPPlugin::GetAttachedFormat()
{
    TReadScope read(*this);
    return fAttachedChannel ? fAttachedChannel->format() : StreamFormat {};
}

Ref<ILevelInfo> TBaseBassDSPPlugin::GetLevelBefore()
{
    TReadScope read(*this);
    // One step beside the worker: for a plug-in at priority 20 this meter sits at 21 and the one
    // of GetLevelAfter at 19. Without a channel the result is an empty reference.
    return CreateDSPLevelMeter(Instance(), fAttachedChannel, fAttachedPriority + 1);
}

Ref<ILevelInfo> TBaseBassDSPPlugin::GetLevelAfter()
{
    TReadScope read(*this);
    return CreateDSPLevelMeter(Instance(), fAttachedChannel, fAttachedPriority - 1);
}

QString TBaseBassDSPPlugin::GetChannels() { return ReadField(fChannels); }

void TBaseBassDSPPlugin::SetChannels(const QString& iValue)
{
    // The text is stored unchecked; InstallWorkerStream parses it against the channel count of the
    // day.
    WriteField(fChannels, iValue, ctChannels | CHANGE_RESTART);
}

TAudioChannel TBaseBassDSPPlugin::GetAttachedChannel() { return ReadField(fAttachedChannel); }

int TBaseBassDSPPlugin::GetAttachedPriority() { return ReadField(fAttachedPriority); }

bool TBaseBassDSPPlugin::IsTurnedOn() { return ReadField(fIsTurnedOn); }

// Set at installation and not cleared on turning off, so it then still shows the last worker's
// targets.
std::vector<int> TBaseBassDSPPlugin::GetTargetChannels() { return ReadField(fTargetChannels); }

int TBaseBassDSPPlugin::GetWorkerChannelCount() { return ReadField(fWorkerChannelCount); }
