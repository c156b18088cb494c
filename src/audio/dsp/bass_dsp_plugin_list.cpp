/*
 * Keeps an ordered list of plug-ins attached to one channel, and runs whole files through copies
 * of such a list. Attach and Detach only store the channel; the change reaches IncUpdateState,
 * which calls AttachAll to give each plug-in a priority derived from its index. ProcessFile splits
 * the enabled plug-ins into passes, attaches each pass to a channel fed by TFileDecoding and reads
 * that channel to its end. The output of one pass is the input of the next.
 */
#include "audio/dsp/bass_dsp_plugin_list.h"

#include "app/filedata/file_data.h"
#include "audio/wav/file_data_stream.h"
#include "audio/wav/virtual_wav_file.h"
#include "classes/enums/enum_conv.h"
#include "classes/lists/observable_list.h"  // EIntfCastError
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"

#include <algorithm>

using sendalon::audio::BassCheck;

namespace {

// Turns a missing interface into an exception, so the typed getters never hand out an empty
// reference.
template <class I>
Ref<I> AsPlugin(const Ref<IConfigObject>& iItem)
{
    Ref<I> result = QueryRef<I>(iItem);
    if (!result)
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    return result;
}

void LogPluginError(IInstanceData* iInstance, const QString& iCaption, const QString& iError)
{
    const QString text
        = FormatPercentS(TranslateText("Error initializing sound processing plugin %s: %s"), {iCaption, iError});
    // Without a log, or when logging itself throws, the text goes to the debug output. The callers
    // are already handling an error, and a failing log must not replace it.
    try {
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr) {
            log->Log(lcError, text, nullptr, false);
            return;
        }
    } catch (...) { }
    DebugOutput(text);
}

// A decoding channel over a file data, read on the caller's thread: the decoder runs inside
// the channel's pull, so processing a file needs no worker and is exact in every engine mode.
class TFileDecoding {
public:
    TFileDecoding(sendalon::audio::Engine& iEngine, IFileData* iFile)
        : fStream(new TFileDataStream(iFile)), fState(std::make_shared<TState>())
    {
        fState->Decoder
            = sendalon::audio::OpenReaderDecoder(CreateFileDataStreamReader(fStream.get()), iFile->GetSummary());
        fFormat = fState->Decoder->format();
        const std::int64_t length = fState->Decoder->lengthFrames();
        // Four bytes per float sample: 1000 stereo frames are 8000 bytes. An unknown length counts
        // as 0.
        fTotalBytes = length > 0 ? length * 4 * fFormat.channels : 0;
        // The callback captures the shared state and not this object, so the decoder lives as long
        // as the channel may call it.
        std::shared_ptr<TState> state = fState;
        const int channels = fFormat.channels;
        fChannel = iEngine.createCallbackChannel(fFormat, [state, channels](float* oFrames, std::int64_t iFrames) {
            // Decoding may allocate like any decoder; the plug-ins after it may not.
            sendalon::audio::NonRealtimeScope decoding;
            std::int64_t done = 0;
            try {
                // A decoder may return fewer frames than asked for, so it is read until the block
                // is full. A short count is returned only at the end of the data or after a
                // failure.
                while (done < iFrames && !state->Failed) {
                    const std::int64_t n = state->Decoder->read(oFrames + done * channels, iFrames - done);
                    if (n <= 0)
                        break;
                    done += n;
                }
            } catch (...) {
                // The exception stops here instead of crossing the engine's pull. Frames decoded
                // before it are still returned, later calls return 0, and CheckRead reports the
                // text.
                state->Failed = true;
                state->Error = CurrentExceptionText();
            }
            return done;
        });
        BassCheck(QStringLiteral("Engine::createCallbackChannel"), fChannel != nullptr);
    }
    ~TFileDecoding()
    {
        // The channel that pulls the decoder goes first, then the stream the decoder reads is
        // aborted.
        fChannel.reset();
        fStream->Abort();
    }
    TFileDecoding(const TFileDecoding&) = delete;
    TFileDecoding& operator=(const TFileDecoding&) = delete;

    const TAudioChannel& Channel() const { return fChannel; }
    sendalon::audio::StreamFormat Format() const { return fFormat; }
    std::int64_t TotalBytes() const { return fTotalBytes; }
    // EBassAudio when the decoder failed while the channel was read.
    void CheckRead() const
    {
        // A failed decoder looks like an ordinary end of file to whoever reads the channel, so
        // this has to be called after reading and before the result is used.
        if (fState->Failed)
            throw EBassAudio(QStringLiteral("Decoder::read: %1").arg(fState->Error));
    }

private:
    struct TState {
        sendalon::audio::DecoderPtr Decoder;
        bool Failed = false;
        QString Error;
    };
    // Declared before fState and therefore released after it: the decoder reads from this stream.
    Ref<TFileDataStream> fStream;
    std::shared_ptr<TState> fState;
    sendalon::audio::StreamFormat fFormat;
    std::int64_t fTotalBytes = 0;
    TAudioChannel fChannel;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseBassDSPPluginList

void TBaseBassDSPPluginList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("DSPPlugins"))
        .Add<ListGUIDAttribute>(IID_IDSPPluginList)
        .Add<ItemGUIDAttribute>(IID_IDSPPlugin);
}

TBaseBassDSPPluginList::TBaseBassDSPPluginList(IInstanceData* iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects)
{
    fActive = true;
}

TBaseBassDSPPluginList::~TBaseBassDSPPluginList() = default;

void TBaseBassDSPPluginList::BeforeDestruction()
{
    TConfigObjectList::BeforeDestruction();  // turns the plug-ins off
    if (fPassive)
        return;
    // Plug-ins held elsewhere must not keep the channel alive.
    BeginRead();
    // The items are copied under the read lock and detached after it is released, so no Detach
    // runs inside it.
    const TSnapshot items = OwnSnapshot();
    EndRead();
    for (const Ref<IInterface>& entry : items.Items) {
        // Handled one by one, so a plug-in that fails to detach does not leave the rest attached.
        try {
            if (Ref<IDSPPlugin> plugin = QueryRef<IDSPPlugin>(entry))
                plugin->Detach();
        } catch (...) {
            DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
        }
    }
}

// Attaches nothing by itself: the ctChannel change makes IncUpdateState run AttachAll.
void TBaseBassDSPPluginList::Attach(const TAudioChannel& iChannel) { WriteField(fChannel, iChannel, ctChannel); }

// AttachAll then runs with a null channel: PrepareMove declines it, and each plug-in gets an
// Attach call with null, which takes its worker off.
void TBaseBassDSPPluginList::Detach() { WriteField(fChannel, TAudioChannel(), ctChannel); }

TAudioChannel TBaseBassDSPPluginList::GetChannel() { return ReadField(fChannel); }

Ref<ILevelInfo> TBaseBassDSPPluginList::GetLevelBefore()
{
    TReadScope read(*this);
    return CreateDSPLevelMeter(Instance(), fChannel, LEVEL_BEFORE_PRIORITY);
}

Ref<ILevelInfo> TBaseBassDSPPluginList::GetLevelAfter()
{
    TReadScope read(*this);
    return CreateDSPLevelMeter(Instance(), fChannel, LEVEL_AFTER_PRIORITY);
}

Ref<IDSPPlugin> TBaseBassDSPPluginList::GetDSPPlugin(int iIndex)
{
    TReadScope read(*this);
    return AsPlugin<IDSPPlugin>(InternalGetItem(iIndex));
}

void TBaseBassDSPPluginList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // Checked before the base class acts, so an item of the wrong kind is refused before it enters
    // the list.
    if (!dynamic_cast<IDSPPlugin*>(iItem))
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TConfigObjectList::DoBeforeInsert(iItem, iMetadata, iIndex);
}

void TBaseBassDSPPluginList::DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TConfigObjectList::DoBeforeDelete(iItem, iMetadata, iIndex);
    // AttachAll visits only items still in the list, so a plug-in that leaves has to be detached
    // here or it would go on processing the channel.
    if (!fPassive)
        if (auto* plugin = dynamic_cast<IDSPPlugin*>(iItem))
            plugin->Detach();
}

void TBaseBassDSPPluginList::IncUpdateState()
{
    TConfigObjectList::IncUpdateState();
    // Only the list's own contents and its channel: a change of one plug-in (the item bit,
    // which arrives later from the message thread) is that plug-in's own business; attaching
    // all again for it would retry and log every failing plug-in once per change of another.
    if (!fPassive && (fChanged & (ctContents | ctChannel)))
        AttachAll();
}

void TBaseBassDSPPluginList::AttachAll()
{
    // Call this only from a catch block, as it reports the exception in flight. If GetCaption
    // throws too, that inner handler has ended before CurrentExceptionText runs, so the original
    // error is logged, with an empty caption.
    auto logError = [this](IDSPPlugin* iPlugin) {
        QString caption;
        try {
            if (iPlugin)
                caption = iPlugin->GetCaption();
        } catch (...) { }
        LogPluginError(Instance(), caption, CurrentExceptionText());
    };
    // Plug-ins already running on the channel only change places: all of them in one step,
    // so a re-order never lets a block pass without, say, the output limiter, nor with half
    // of the chain in its new order. The others join afterwards, each at its place.
    std::vector<sendalon::audio::Channel::ProcessorMove> moves;
    // Holds references while moves holds bare worker pointers, so the plug-ins stay alive until
    // the moves are applied.
    std::vector<Ref<TBaseBassDSPPlugin>> moved;
    std::vector<std::pair<Ref<IDSPPlugin>, int>> joining;
    const int count = ItemCount();
    for (int i = 0; i < count; ++i) {
        Ref<IDSPPlugin> plugin = QueryRef<IDSPPlugin>(ItemAt(i));
        if (!plugin)
            continue;
        try {
            auto* base = dynamic_cast<TBaseBassDSPPlugin*>(plugin.get());
            // PrepareMove also returns true for a plug-in already in its place; only a grown list
            // means that there is something to move.
            const std::size_t before = moves.size();
            if (base && base->PrepareMove(fChannel, PRIORITY_STEP * i, moves)) {
                if (moves.size() > before)
                    moved.emplace_back(base);
                continue;
            }
        } catch (...) {
            logError(plugin.get());
            continue;
        }
        // The index is kept with the plug-in because it sets the priority: the item at index 2
        // belongs at 2 * PRIORITY_STEP, whatever was skipped or moved before it.
        joining.emplace_back(plugin, i);
    }
    // fChannel is not null here, since PrepareMove adds nothing for a null channel.
    if (!moves.empty()) {
        try {
            BassCheck(QStringLiteral("Channel::moveProcessors"), fChannel->moveProcessors(moves));
        } catch (...) {
            // One call covers all the moves, so a failure cannot be pinned on a single plug-in; it
            // is logged under the first one moved.
            logError(moved.empty() ? nullptr : static_cast<IDSPPlugin*>(moved.front().get()));
        }
    }
    // Plug-ins that are not running arrive here too and only store the channel and priority for
    // later. Each has its own handler, so one that fails does not keep the others out.
    for (const auto& [plugin, index] : joining) {
        try {
            plugin->Attach(fChannel, PRIORITY_STEP * index);
        } catch (...) {
            logError(plugin.get());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TBassStreamDSPPluginList

QString DeviceDSPChainSections(TAudioDeviceType iDeviceType, const QString& iDeviceID)
{
    // Both parts are filled in by one arg call, so a "%1" or "%2" inside the device ID is not
    // replaced again. A key "Out" with ID "3" gives "Out_3_DSPPlugin".
    return QStringLiteral("%1_%2_DSPPlugin").arg(TEnum<TAudioDeviceType>::ToKey(iDeviceType), iDeviceID);
}

void TBassStreamDSPPluginList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("StreamDSPPlugins"))
        .Add<ListGUIDAttribute>(IID_IStreamDSPPluginList)
        .Add<ItemGUIDAttribute>(IID_IStreamDSPPlugin);
}

TBassStreamDSPPluginList::TBassStreamDSPPluginList(IInstanceData* iInstance, bool iOwnsObjects)
    : TBaseBassDSPPluginList(iInstance, iOwnsObjects)
{ }

TBassStreamDSPPluginList::~TBassStreamDSPPluginList() = default;

Ref<IStreamDSPPlugin> TBassStreamDSPPluginList::GetStreamDSPPlugin(int iIndex)
{
    TReadScope read(*this);
    return AsPlugin<IStreamDSPPlugin>(InternalGetItem(iIndex));
}

// ---------------------------------------------------------------------------------------------
// TBassFileDSPPluginList

void TBassFileDSPPluginList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("FileDSPPlugins"))
        .Add<ListGUIDAttribute>(IID_IFileDSPPluginList)
        .Add<ItemGUIDAttribute>(IID_IFileDSPPlugin);
}

TBassFileDSPPluginList::TBassFileDSPPluginList(IInstanceData* iInstance, bool iOwnsObjects)
    : TBaseBassDSPPluginList(iInstance, iOwnsObjects)
{ }

TBassFileDSPPluginList::~TBassFileDSPPluginList() = default;

Ref<IFileDSPPlugin> TBassFileDSPPluginList::GetFileDSPPlugin(int iIndex)
{
    TReadScope read(*this);
    return AsPlugin<IFileDSPPlugin>(InternalGetItem(iIndex));
}

Ref<IFileData> TBassFileDSPPluginList::ProcessFile(IFileData* iFile, IProgressIndicator* iProgressIndicator)
{
    Ref<IFileData> result(iFile);
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);

    // Copies of the enabled plug-ins, in passes: the chain stays usable while the file runs.
    std::vector<Ref<TBassFileDSPPluginList>> passes;
    int preprocessing = 0;
    {
        // The lock covers only the copying. Later changes to the list or its plug-ins do not
        // affect the file being processed.
        TReadScope read(*this);
        const int count = ItemCount();
        for (int i = 0; i < count; ++i) {
            Ref<IFileDSPPlugin> plugin = QueryRef<IFileDSPPlugin>(ItemAt(i));
            if (!plugin || !plugin->GetEnabled())
                continue;
            const bool needsPreprocessing = plugin->GetCapabilities().Contains(SendalonTypes::pcNeedsPreprocessing);
            // A plug-in that needs preprocessing opens a new pass, so that it analyses the sound
            // as the plug-ins before it left it. With A, B, N, C, where only N needs it, the
            // passes are {A, B} and {N, C}.
            if (passes.empty() || needsPreprocessing)
                passes.push_back(Create<TBassFileDSPPluginList>(Instance(), false));
            Ref<IFileDSPPlugin> copy = QueryRef<IFileDSPPlugin>(plugin->Clone());
            if (!copy)
                throw EIntfCastError(QStringLiteral("Interface not supported"));
            passes.back()->Add(copy.get());
            if (needsPreprocessing)
                ++preprocessing;
        }
    }
    // With no enabled plug-in the caller gets its own file back, not a copy.
    if (passes.empty())
        return result;

    Ref<IProgressIndicatorAccess> counted;
    // One step per pass and one per preprocessing run: the two passes of A, B, N, C make 3 steps.
    // A single pass without preprocessing reports directly to the caller's indicator.
    if (passes.size() > 1 || preprocessing > 0)
        counted = progress->StartProgressWithCount(std::int64_t(passes.size()) + preprocessing, rmNumber);
    // Needs counted to be set. That holds for both uses: preprocessing makes the count above
    // positive, and the other use tests counted first.
    auto subProgress = [&]() -> Ref<IProgressIndicator> {
        Ref<IProgressIndicator> sub = counted->CreateProgressIndicator(TranslateText("Processing..."), true, acNever);
        EnsureProgressIndicator(sub);
        return sub;
    };

    sendalon::audio::Engine& engine = GetBassAudioModule(Instance())->GetEngine();
    std::vector<float> buffer(PROCESS_BLOCK_SIZE / sizeof(float));
    for (const Ref<TBassFileDSPPluginList>& pass : passes) {
        auto decoding = std::make_unique<TFileDecoding>(engine, result.get());
        Ref<IFileDSPPlugin> first = pass->GetFileDSPPlugin(0);
        // Only the first plug-in has to be asked, because the grouping above never puts one that
        // needs preprocessing further back.
        if (first->GetCapabilities().Contains(SendalonTypes::pcNeedsPreprocessing)) {
            first->Preprocess(decoding->Channel(), subProgress().get());
            // Preprocessing on a file that broke off would yield results for a part of it, so the
            // error is raised before they are used.
            decoding->CheckRead();
            // From the start again, for the processing itself.
            decoding = std::make_unique<TFileDecoding>(engine, result.get());
        }
        Ref<IProgressIndicator> passProgress = counted ? subProgress() : progress;

        // Covers the exits by exception: declared after decoding, it detaches the copies while the
        // decoding channel still exists. On the normal path the explicit Detach below runs first,
        // where an error can still reach the caller.
        struct TDetachPass {
            TBassFileDSPPluginList* Pass;
            ~TDetachPass()
            {
                try {
                    Pass->Detach();
                } catch (...) {
                    DebugOutput(CurrentExceptionText());
                }
            }
        } detachPass {pass.get()};
        pass->SetActive(true);
        pass->Attach(decoding->Channel());

        Ref<ISimpleProgressIndicatorAccess> bytes
            = passProgress->StartSimpleProgress(decoding->TotalBytes(), rmPercent);
        // The whole output of the pass is collected in memory as float samples before the next
        // pass starts.
        Ref<TMemoryFileData> output = Create<TMemoryFileData>(Instance());
        const sendalon::audio::StreamFormat format = decoding->Format();
        // Whole frames only. A block of 65536 bytes, for example, would hold 8192 stereo frames;
        // the lower bound of 1 avoids a division by zero.
        const std::int64_t blockFrames = PROCESS_BLOCK_SIZE / (4 * std::max(format.channels, 1));
        std::int64_t done = 0;
        for (;;) {
            const std::int64_t frames = decoding->Channel()->read(buffer.data(), blockFrames);
            // Zero or less ends the loop for a finished file and a failed decoder alike; CheckRead
            // below tells them apart before the output is used.
            if (frames <= 0)
                break;
            const int byteCount = int(frames * 4 * format.channels);
            output->Append(buffer.data(), byteCount);
            done += byteCount;
            if (bytes)
                bytes->SetPosition(done);
        }
        decoding->CheckRead();
        pass->Detach();
        bytes = nullptr;
        // The decoder was opened on the file that result refers to, so it is released before
        // result is replaced.
        decoding.reset();
        // Wraps the raw samples as a float WAV file with the rate and channel count of the pass,
        // which lets the next pass open it like any other file.
        result = Create<TVirtualWAVFile>(Instance(), format.sampleRate, format.channels, SendalonTypes::sfFloat,
                                         output.get());
    }
    return result;
}
