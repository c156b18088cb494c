#pragma once
// The base of the DSP plug-ins: configurable sound-processing steps (gain, compressor,
// downmix, analysers...) hung into an engine channel at a DSP priority: the output of a
// device, an input, an encoder bus, a file being processed.
//
// While the plug-in runs (Active and Enabled) and is attached, it has one processor on the
// attached channel at its priority: the worker. The worker hands every block, or only the
// channels that "Channels" selects, to the processing the concrete plug-in installed on it
// (DoAttachWorkerStream: processors, or a DSP procedure). For selected channels it gathers
// them into a scratch buffer sized when the worker is prepared, so the pull never allocates.
//
// Thread rules: Attach, Detach, Reattach and the turn-on and turn-off steps run under the
// plug-in's update lock (a chain may share its own). The worker runs on the pulling thread
// and takes no lock: what it reads is fixed while it is installed, and the processing the
// plug-in installs on it is published without blocking the pull.
#include "audio/core/audio_intf.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/dsp.h"

#include <QtCore/QUuid>

#include <memory>
#include <vector>

inline constexpr QUuid IID_IDSPPlugin {0xF518AEFF, 0x64D7, 0x452A, 0x8E, 0x9A, 0xFA, 0x48, 0x48, 0xBC, 0x07, 0x09};
inline constexpr QUuid IID_IStreamDSPPlugin {0x085258FF, 0x112E, 0x4407, 0xA5, 0x40, 0x41,
                                             0xBD,       0x39,   0xA4,   0xFC, 0x2D};
inline constexpr QUuid IID_IFileDSPPlugin {0xCF615F1E, 0x29AF, 0x43F0, 0xB5, 0x07, 0x41, 0x04, 0xF3, 0x39, 0x7E, 0xB4};

class TDSPWorker;

// A level meter on iChannel at DSP priority iPriority: measures while the caller holds it.
// EBassAudio when the channel refuses it.
Ref<ILevelInfo> CreateDSPLevelMeter(IInstanceData* iInstance, const TAudioChannel& iChannel, int iPriority);

class TBaseBassDSPPlugin : public TConfigObject, public virtual IDSPPlugin {
    SENDALON_CLASS(TBaseBassDSPPlugin, TConfigObject)
public:
    static constexpr std::uint32_t ctChannels = 0x100;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseBassDSPPlugin>& f);

    explicit TBaseBassDSPPlugin(IInstanceData* iInstance);

    // IDSPPlugin
    // Processes files and streams unless a plug-in narrows it.
    TDSPPluginCapabilities GetCapabilities() override;
    // Attaching a running plug-in to its channel again only moves it to the new priority.
    // Installing fails (EBassAudio, or what the plug-in's own set-up raised) with nothing left
    // behind on the channel.
    void Attach(const TAudioChannel& iChannel, int iPriority) override;
    void Detach() override;
    Ref<ILevelInfo> GetLevelBefore() override;
    Ref<ILevelInfo> GetLevelAfter() override;

    // What a file plug-in does before the file is processed: nothing here. File plug-ins
    // declare IFileDSPPlugin and override it.
    virtual void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator);

    // For chains that re-order their plug-ins: when the plug-in runs on iChannel already, its
    // worker's move to iPriority is added to ioMoves (the chain applies all of them in one
    // step, Channel::moveProcessors, so no block passes with a plug-in missing or half
    // re-ordered) and true is returned. False when it has to be attached the ordinary way.
    bool PrepareMove(const TAudioChannel& iChannel, int iPriority,
                     std::vector<sendalon::audio::Channel::ProcessorMove>& ioMoves);

    // Rebuilds the plug-in's processing (DoDetachWorkerStream, DoAttachWorkerStream) while it
    // runs, after a setting changed; the worker stays on the channel.
    void Reattach();

    // 1-based channel numbers, separated by commas or blanks; empty: all channels.
    QString GetChannels();
    void SetChannels(const QString& iValue);

    // State, for owners and tests.
    TAudioChannel GetAttachedChannel();
    int GetAttachedPriority();
    bool IsTurnedOn();
    // 0-based channels of the attached channel that the worker processes; empty: all.
    std::vector<int> GetTargetChannels();
    // Channels the worker's processing sees; 0 while not running.
    int GetWorkerChannelCount();

    // 0-based target channels from a "Channels" text for a channel of iChannelCount channels:
    // numbers outside 1 .. iChannelCount and other parts are left out.
    static std::vector<int> ParseTargetChannels(const QString& iText, int iChannelCount);

protected:
    ~TBaseBassDSPPlugin() override;

    void DoTurnOn() override;
    void DoTurnOff() override;
    void BeforeDestruction() override;

    // Installs the plug-in's processing on the worker (AddWorkerProcessor, AddWorkerDsp);
    // called with the lock held, before the worker joins the channel.
    virtual void DoAttachWorkerStream() { }
    // Removes it again (RemoveWorkerProcessor, ClearWorkerProcessors); the worker is gone
    // from the channel or about to be rebuilt.
    virtual void DoDetachWorkerStream() { }

    // For DoAttachWorkerStream / DoDetachWorkerStream. The processor is prepared for the
    // worker's format (the attached rate, GetWorkerChannelCount channels) here, on the calling
    // thread, and runs after the ones added before it.
    void AddWorkerProcessor(std::shared_ptr<sendalon::audio::Processor> iProcessor);
    std::shared_ptr<sendalon::audio::Processor> AddWorkerDsp(sendalon::audio::DspProc iProc);
    // Once it returns the processor is not called again.
    void RemoveWorkerProcessor(const sendalon::audio::Processor* iProcessor);
    void ClearWorkerProcessors();
    // The attached channel's format; zeros while detached.
    sendalon::audio::StreamFormat GetAttachedFormat();

    QString fChannels;

private:
    void InstallWorkerStream();
    void RemoveWorkerStream();
    bool IsRunning() const noexcept { return fEnabled && fActive; }

    TAudioChannel fAttachedChannel;
    int fAttachedPriority = 0;
    std::shared_ptr<TDSPWorker> fWorker;  // on the attached channel while turned on
    std::vector<int> fTargetChannels;
    int fWorkerChannelCount = 0;
    bool fIsTurnedOn = false;
};
