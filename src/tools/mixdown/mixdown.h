#pragma once
// Playlist mixdown: the cueable items of a playlist rendered into one audio file, in the timing
// of a multi-playlist built from it (crossfades and overlaps as they would play on air), through
// the multiplexer into a mixer of the engine that is pulled as fast as decoding and encoding
// allow, optionally with a DSP chain on the mix and a cue sheet beside the file.
//
// The file is written through a temporary file beside it and put in place only when the whole
// playlist has been rendered: a failure (an item that cannot be opened, the encoder missing or
// dying, a folder that cannot be written) or a cancel leaves no file, and an old file of that
// name stays whole. Rendering stops at the end of the mix or at its first error; it never
// retries.
//
// Thread rules: MixdownPlaylist runs entirely on its caller's thread. TMixdownJob runs it on a
// worker of its own, so a window only starts it, shows its progress and cancels it.
#include "app/factory/module_registry.h"
#include "audio/core/audio_intf.h"
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/texts/byte_set.h"
#include "classes/config/config_values.h"
#include "processing/encoder/file_encoder_settings.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class IInstanceData;
class IPlaylist;
class IProgressIndicator;

// A mixdown stopped by its caller.
SENDALON_EXCEPTION(EMixdownCancelled, Exception);

struct TMixdownOptions {
    int SampleRate = 0;  // Hz
    Ref<IBassFileEncoderSettings> EncoderSettings;
    Ref<IStreamDSPPluginList> DSPPlugins;  // may be empty or null
    TSetOfByte IncludedRegions;  // regions whose items are mixed
    bool CreateCueSheet = false;
    SendalonTypes::TPlaylistItemTypes CueSheetItemTypes;
};

// The defaults: the system sample rate, new encoder settings (MP3, 128 kbit/s, stereo), an
// empty DSP chain, all 256 regions, no cue sheet, every item type in it.
void InitMixdownOptions(IInstanceData* iInstance, TMixdownOptions& oOptions);

// Renders the cueable items of iItems into iOutputFilename (the format's extension appended
// when it has none) and returns the name written; the cue sheet, when asked for, is that name
// followed by ".cue". Items that are not cueable are left out with a warning in the system log.
// iProgress may be null. iCancel, when set, stops the rendering with EMixdownCancelled. Raises
// on every failure, having left no file behind.
QString MixdownPlaylist(IInstanceData* iInstance, IPlaylist* iItems, const QString& iOutputFilename,
                        IProgressIndicator* iProgress, const TMixdownOptions& iOptions,
                        const std::atomic<bool>* iCancel = nullptr);

// One mixdown on a worker thread of its own.
class TMixdownJob {
public:
    enum class TState { Running, Succeeded, Failed, Cancelled };

    // Starts at once. The playlist is read on the worker; the caller keeps it unchanged until
    // the job has ended.
    TMixdownJob(IInstanceData* iInstance, Ref<IPlaylist> iItems, QString iOutputFilename,
                Ref<IProgressIndicator> iProgress, TMixdownOptions iOptions);
    // Cancels and waits.
    ~TMixdownJob();
    TMixdownJob(const TMixdownJob&) = delete;
    TMixdownJob& operator=(const TMixdownJob&) = delete;

    // Asks the rendering to stop at its next block; it then ends Cancelled, leaving no file.
    void Cancel() { fShared->Cancel.store(true); }
    // Waits until the worker has ended; any thread, several at once. On the worker itself it
    // returns at once; the job may also be destroyed there (the worker then ends on its own).
    void Wait();
    TState GetState();
    // The error of a failed job; the name written by a successful one.
    QString GetError();
    QString GetOutputFilename();

private:
    // What the worker reports, shared with it: it may outlive the job.
    struct TShared {
        std::atomic<bool> Cancel {false};
        std::mutex Mutex;
        TState State = TState::Running;
        QString Error;
        QString OutputFilename;
        std::atomic<std::thread::id> Worker;
    };
    bool OnWorker() const;
    std::shared_ptr<TShared> fShared;
    std::mutex fJoinMutex;
    std::thread fThread;
};

inline constexpr QUuid IID_IMixdownModule {0x5A0E2C1B, 0x8D3F, 0x4E61, 0x9B, 0x27, 0x64, 0x1F, 0xD0, 0x3A, 0x8C, 0x95};

// The mixdown module: while it is loaded, a playlist can be mixed down from the user interface.
class IMixdownModule : public virtual IModule {
public:
    // The interactive flow (the dialog) for iItems. The user interface installs it; without one
    // EModuleError "Mixdown needs the user interface".
    virtual void MixdownPlaylistInteractive(IPlaylist* iItems) = 0;
};

class TMixdownModule : public TModule, public virtual IMixdownModule {
    SENDALON_CLASS(TMixdownModule, TModule)
public:
    using TInteractiveHandler = std::function<void(IInstanceData* iInstance, IPlaylist* iItems)>;

    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

    void MixdownPlaylistInteractive(IPlaylist* iItems) override;

    // Installed by the user interface at start-up.
    static void SetInteractiveHandler(TInteractiveHandler iHandler);

protected:
    ~TMixdownModule() override = default;
};

// The instance's mixdown module; null when the station goes without it.
Ref<IMixdownModule> FindMixdownModule(IInstanceData* iInstance);
