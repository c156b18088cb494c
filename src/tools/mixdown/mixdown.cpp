#include "tools/mixdown/mixdown.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/module/bass_audio_module.h"
#include "audio/mux/bass_multi_audio.h"
#include "audio/mux/multi_playlist.h"
#include "audio/wav/file_data_stream.h"
#include "audio/output/bass_mixer.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/formats/cue_sheet_writer.h"
#include "processing/encoder/file_encoder.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace SendalonTypes;

namespace {

// How long a real-time engine may take to decode what the next block needs before the
// rendering counts as failed.
constexpr int kDecodeWaitMs = 30000;
// What each item keeps decoded ahead before a block is pulled: more than the block of the
// encoder's pull (16384 frames), which the mixer may take from it at once.
constexpr std::int64_t kWaitFrames = 20000;

std::mutex& HandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

TMixdownModule::TInteractiveHandler& InteractiveHandler()
{
    static TMixdownModule::TInteractiveHandler handler;
    return handler;
}

void WriteCueSheet(const QString& iName, const QStringList& iLines)
{
    // UTF-8, as the cue-sheet reader takes it: titles in any script read back as written.
    QSaveFile file(iName);
    QByteArray text;
    for (const QString& line : iLines)
        text += line.toUtf8() + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Exception(QStringLiteral("Error writing cue sheet %1: %2").arg(iName, file.errorString()));
}

// A name no file has, beside iTarget and with its extension (the encoder chooses the format by
// it), for the audio until it goes into place.
QString ReserveNameBeside(const QString& iTarget)
{
    const QFileInfo target(iTarget);
    const QString suffix = target.suffix();
    QTemporaryFile reserve(target.absolutePath() + QStringLiteral("/.") + target.completeBaseName()
                           + QStringLiteral(".mixdown.XXXXXX") + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix));
    reserve.setAutoRemove(false);
    if (!reserve.open())
        throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"), {iTarget, reserve.errorString()}));
    const QString name = reserve.fileName();
    reserve.close();
    // Some encoders refuse to overwrite a file: the name is taken, the file is not.
    QFile::remove(name);
    return name;
}

}  // namespace

void InitMixdownOptions(IInstanceData* iInstance, TMixdownOptions& oOptions)
{
    oOptions.SampleRate = InstanceSystemSampleRate(iInstance);
    oOptions.EncoderSettings = Ref<IBassFileEncoderSettings>(Create<TBassFileEncoderSettings>(iInstance).get());
    oOptions.DSPPlugins = Ref<IStreamDSPPluginList>(Create<TBassStreamDSPPluginList>(iInstance).get());
    oOptions.IncludedRegions.set();
    oOptions.CreateCueSheet = false;
    oOptions.CueSheetItemTypes = TPlaylistItemTypes::All();
}

QString MixdownPlaylist(IInstanceData* iInstance, IPlaylist* iItems, const QString& iOutputFilename,
                        IProgressIndicator* iProgress, const TMixdownOptions& iOptions,
                        const std::atomic<bool>* iCancel)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance || !iItems || !iOptions.EncoderSettings)
        throw Exception(QStringLiteral("Mixdown: no instance, playlist or encoder settings"));
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);

    // 1, 2: the cueable items; the others are named in the log.
    Ref<IPlaylist> playlist = instance->GetFactory()->CreatePlaylist();
    QStringList unsuitable;
    iItems->BeginRead();
    try {
        for (int i = 0; i < iItems->GetCount(); ++i) {
            Ref<IPlaylistItem> item = iItems->GetItem(i);
            if (item->IsCueable())
                playlist->Add(item.get());
            else
                unsuitable << item->GetSummary();
        }
    } catch (...) {
        iItems->EndRead();
        throw;
    }
    iItems->EndRead();
    if (!unsuitable.isEmpty()) {
        ISystemLog* log = instance->GetSystemLog();
        log->Log(lcWarning, TranslateText("The following items cannot be mixed down and will be ignored:"));
        for (const QString& summary : unsuitable)
            log->Log(lcWarning, summary);
    }

    // 3: the timeline.
    Ref<IMultiPlaylist> multi = CreateMultiPlaylist(iInstance);
    multi->AddPlaylist(playlist.get(), 0, true, 0, 0, 0, nullptr);

    // 4: the mixer the rendering pulls.
    const int channels = iOptions.EncoderSettings->GetMode() == esmMono ? 1 : 2;
    const int rate = iOptions.SampleRate > 0 ? iOptions.SampleRate : InstanceSystemSampleRate(iInstance);
    Ref<IBassAudioModule> module = GetBassAudioModule(iInstance);
    if (!module)
        throw Exception(QStringLiteral("Error creating BASS mixer channel: no audio module"));
    sendalon::audio::Engine& engine = module->GetEngine();
    sendalon::audio::MixerOptions mixerOptions;
    mixerOptions.endsWithSources = true;
    const TMixerChannel mixer = engine.createMixer(sendalon::audio::StreamFormat {rate, channels}, mixerOptions);
    if (!mixer)
        throw Exception(QStringLiteral("Error creating BASS mixer channel: %1").arg(QStringLiteral("the engine refused it")));

    // 5: the DSP chain on the mix, detached again on every way out.
    struct TDSPAttachment {
        Ref<IStreamDSPPluginList> List;
        ~TDSPAttachment()
        {
            if (List)
                List->Detach();
        }
    } dsp;
    if (iOptions.DSPPlugins && iOptions.DSPPlugins->GetCount() > 0) {
        dsp.List = iOptions.DSPPlugins;
        dsp.List->Attach(mixer);
    }

    // 6: every item on the mixer at its place; an item that cannot be opened fails the mixdown.
    Ref<IAudioSink> sink(Create<TBassMixer>(iInstance, mixer, 1).get());
    Ref<TBassStreamMultiplexer> mux = Create<TBassStreamMultiplexer>(iInstance, sink.get(), multi.get(),
                                                                    iOptions.IncludedRegions, apOnAir, false,
                                                                    Ref<IMutex>());
    struct TMuxShutdown {
        Ref<TBassStreamMultiplexer> Mux;
        ~TMuxShutdown() { Mux->Shutdown(); }
    } shutdown {mux};

    // 8: progress in bytes of the mix.
    const double duration = multi->GetDuration();
    const std::int64_t bytesPerFrame = std::int64_t(channels) * 4;
    Ref<ISimpleProgressIndicatorAccess> access
        = progress->StartSimpleProgress(std::int64_t(duration * rate) * bytesPerFrame, rmPercent);

    // The items' channels with their place on the timeline, for the real-time engine's wait.
    struct TItemSpan {
        TAudioChannel Channel;
        std::int64_t From = 0;
        std::int64_t Until = 0;
    };
    std::vector<TItemSpan> spans;
    for (int i = 0; i < mux->GetItemCount(); ++i) {
        const TMultiplexerItemInfo info = mux->GetItemInfo(i);
        if (info.Channel)
            spans.push_back({info.Channel, std::int64_t((info.Offset + info.CueIn) * rate),
                             std::int64_t((info.Offset + info.PlayUntil) * rate) + 1});
    }
    const bool realtime = engine.mode() == sendalon::audio::EngineMode::Realtime;

    // 7, 9: pulled and encoded block by block until the mix ends. With a cue sheet the audio
    // waits under a name of its own until the sheet is written: the old mix and its sheet stay
    // whole until both new ones are there.
    QString output = iOutputFilename;
    const QString extension = iOptions.EncoderSettings->GetEffectiveExtension();
    if (QFileInfo(output).suffix().isEmpty() && !extension.isEmpty())
        output += QStringLiteral(".") + extension;
    QString rendered = iOptions.CreateCueSheet ? ReserveNameBeside(output) : output;
    auto encoder = Create<TBassFileEncoder>(iInstance);
    encoder->EncodeChannelToFile(iOptions.EncoderSettings.get(), mixer, rendered, [&](std::int64_t iFramesDone) {
        if (iCancel && iCancel->load())
            throw EMixdownCancelled(TranslateText("Mixdown cancelled."));
        if (access)
            access->SetPosition(iFramesDone * bytesPerFrame);
        if (!realtime)
            return;
        // A real-time engine decodes on its workers: what the next blocks need is waited for,
        // so the mix never takes a stall for silence.
        const std::int64_t horizon = iFramesDone + rate;
        for (const TItemSpan& span : spans) {
            if (span.From > horizon || span.Until < iFramesDone)
                continue;
            auto* decoding = dynamic_cast<sendalon::audio::DecodeChannel*>(span.Channel.get());
            if (decoding && !decoding->waitBuffered(kWaitFrames, kDecodeWaitMs))
                throw Exception(QStringLiteral("Mixdown: an item could not be decoded in time"));
        }
    });

    // 11: the cue sheet beside the file; without it the new file does not take the old one's
    // place.
    if (iOptions.CreateCueSheet) {
        try {
            WriteCueSheet(output + QStringLiteral(".cue"),
                          CreateCueSheet(multi.get(), output, 0, iOptions.IncludedRegions, iOptions.CueSheetItemTypes));
            if (QFileInfo::exists(output))
                QFile::setPermissions(rendered, QFile::permissions(output));
            if (::rename(QFile::encodeName(rendered).constData(), QFile::encodeName(output).constData()) != 0)
                throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"),
                                               {output, QString::fromLocal8Bit(std::strerror(errno))}));
        } catch (...) {
            QFile::remove(rendered);
            throw;
        }
    }
    return output;
}

// ---------------------------------------------------------------------------------------------
// TMixdownJob

TMixdownJob::TMixdownJob(IInstanceData* iInstance, Ref<IPlaylist> iItems, QString iOutputFilename,
                         Ref<IProgressIndicator> iProgress, TMixdownOptions iOptions)
    : fShared(std::make_shared<TShared>())
{
    // The worker holds the state it writes: a job ended by its own worker (from a progress
    // callback) leaves the worker to finish on what it still holds.
    fThread = std::thread([shared = fShared, iInstance, items = std::move(iItems), name = std::move(iOutputFilename),
                           progress = std::move(iProgress), options = std::move(iOptions)] {
        shared->Worker = std::this_thread::get_id();
        TState state = TState::Succeeded;
        QString error, output;
        try {
            output = MixdownPlaylist(iInstance, items.get(), name, progress.get(), options, &shared->Cancel);
        } catch (const EMixdownCancelled& e) {
            state = TState::Cancelled;
            error = e.Message();
        } catch (...) {
            state = TState::Failed;
            error = CurrentExceptionText();
        }
        std::lock_guard lock(shared->Mutex);
        shared->State = state;
        shared->Error = error;
        shared->OutputFilename = output;
    });
}

TMixdownJob::~TMixdownJob()
{
    Cancel();
    if (!OnWorker()) {
        Wait();
        return;
    }
    // Ended by its own worker: the worker runs on to its end (cancelled) on the state it holds.
    std::lock_guard lock(fJoinMutex);
    if (fThread.joinable())
        fThread.detach();
}

void TMixdownJob::Wait()
{
    if (OnWorker())
        return;
    // One joins; any other waiter waits on the lock until it has.
    std::lock_guard lock(fJoinMutex);
    if (fThread.joinable())
        fThread.join();
}

bool TMixdownJob::OnWorker() const { return fShared->Worker.load() == std::this_thread::get_id(); }

TMixdownJob::TState TMixdownJob::GetState()
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->State;
}

QString TMixdownJob::GetError()
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->Error;
}

QString TMixdownJob::GetOutputFilename()
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->OutputFilename;
}

// ---------------------------------------------------------------------------------------------
// The module

void TMixdownModule::DeclareClass(TClassDecl& c) { c.ID("Mixdown").Description("Mixdown"); }

void TMixdownModule::MixdownPlaylistInteractive(IPlaylist* iItems)
{
    TInteractiveHandler handler;
    {
        std::lock_guard lock(HandlerMutex());
        handler = InteractiveHandler();
    }
    if (!handler)
        throw EModuleError(QStringLiteral("Mixdown needs the user interface"));
    handler(Instance(), iItems);
}

void TMixdownModule::SetInteractiveHandler(TInteractiveHandler iHandler)
{
    std::lock_guard lock(HandlerMutex());
    InteractiveHandler() = std::move(iHandler);
}

Ref<IMixdownModule> FindMixdownModule(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    auto* modules = instance ? dynamic_cast<TModuleList*>(instance->GetModules()) : nullptr;
    return modules ? modules->Find<IMixdownModule>(false) : Ref<IMixdownModule>();
}
