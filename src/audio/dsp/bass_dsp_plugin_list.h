#pragma once
// DSP plug-in chains: ordered lists of plug-ins that all work on one channel, the first in the
// list processing first. A chain gives each plug-in its priority from its place (0, -3, -6...:
// the engine runs higher priorities first, and the gaps leave room for each plug-in's meters
// at +1 and -1), attaches them all again whenever the list or the channel changes, and is
// stored as a list of configuration sections, one per plug-in, "Type=<class ID>" first.
//
// Devices own stream chains (TBassStreamDSPPluginList): they usually share their lock with it
// (SetSharedLock), load it with SetConfig, Attach it to their channel once that exists and
// Detach it before the channel goes. File chains (TBassFileDSPPluginList) also run a whole
// file through their enabled plug-ins (ProcessFile).
//
// A plug-in that fails to attach is written to the system log ("Error initializing sound
// processing plugin %s: %s") and left out; the others still run.
#include "audio/dsp/base_bass_dsp_plugin.h"

inline constexpr QUuid IID_IDSPPluginList {0x18DAAB77, 0x171F, 0x4753, 0x85, 0x27, 0xBB, 0x2D, 0xA9, 0x14, 0xCE, 0x83};
inline constexpr QUuid IID_IStreamDSPPluginList {0xC08678B0, 0xD72E, 0x4248, 0xAE, 0x70, 0xD5,
                                                 0xA1,       0x30,   0x07,   0xF5, 0x99};
inline constexpr QUuid IID_IFileDSPPluginList {0x550289E6, 0x86F0, 0x485C, 0xB4, 0x36, 0xCA,
                                               0x39,       0x6B,   0x8E,   0x49, 0x03};

class TBaseBassDSPPluginList : public TConfigObjectList, public virtual IDSPPluginList {
    SENDALON_CLASS(TBaseBassDSPPluginList, TConfigObjectList)
public:
    // The channel changed.
    static constexpr std::uint32_t ctChannel = 0x1000;
    // Between the plug-ins at neighbouring places.
    static constexpr int PRIORITY_STEP = -3;
    static constexpr int LEVEL_BEFORE_PRIORITY = 1;
    static constexpr int LEVEL_AFTER_PRIORITY = -999;

    static void DeclareClass(TClassDecl& c);

    // An empty chain, active: plug-ins added to it become active.
    explicit TBaseBassDSPPluginList(IInstanceData* iInstance, bool iOwnsObjects = true);

    // IDSPPluginList
    void Attach(const TAudioChannel& iChannel) override;
    void Detach() override;
    // A meter ahead of the first plug-in / behind the last; null while detached.
    Ref<ILevelInfo> GetLevelBefore() override;
    Ref<ILevelInfo> GetLevelAfter() override;
    Ref<IDSPPlugin> GetDSPPlugin(int iIndex) override;

    TAudioChannel GetChannel();

protected:
    ~TBaseBassDSPPluginList() override;

    // Attaches every plug-in again, in list order, when items or the channel changed.
    void IncUpdateState() override;
    // A removed plug-in is deactivated and detached (unless the list is passive).
    void DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    // Refuses an object that is no DSP plug-in.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void BeforeDestruction() override;

    TAudioChannel fChannel;

private:
    void AttachAll();
};

class TBassStreamDSPPluginList : public TBaseBassDSPPluginList, public virtual IStreamDSPPluginList {
    SENDALON_CLASS(TBassStreamDSPPluginList, TBaseBassDSPPluginList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TBassStreamDSPPluginList(IInstanceData* iInstance, bool iOwnsObjects = true);

    // EIntfCastError for a plug-in that is not meant for streams.
    Ref<IStreamDSPPlugin> GetStreamDSPPlugin(int iIndex) override;

protected:
    ~TBassStreamDSPPluginList() override;
};

// Where a device's own chain is stored: the sections of configuration part "bass" named by this
// prefix and the plug-in's place (0, 1, 2...), "<kind>_<device ID>_DSPPlugin" with the kind's key
// ("Playback", "Recording"). The device reads its chain from them, the sound-processing page
// writes it there.
QString DeviceDSPChainSections(TAudioDeviceType iDeviceType, const QString& iDeviceID);

class TBassFileDSPPluginList : public TBaseBassDSPPluginList, public virtual IFileDSPPluginList {
    SENDALON_CLASS(TBassFileDSPPluginList, TBaseBassDSPPluginList)
public:
    // Bytes read and written at a time while a file is processed.
    static constexpr int PROCESS_BLOCK_SIZE = 0x20000;

    static void DeclareClass(TClassDecl& c);

    explicit TBassFileDSPPluginList(IInstanceData* iInstance, bool iOwnsObjects = true);

    // EIntfCastError for a plug-in that is not meant for files.
    Ref<IFileDSPPlugin> GetFileDSPPlugin(int iIndex) override;
    // Runs iFile through copies of the enabled plug-ins, in passes: a plug-in that needs
    // preprocessing starts a new pass and first sees the whole output of the pass before.
    // Each pass decodes its input and keeps its output in memory as 32-bit float samples; the
    // result is a WAV file over the last output, or iFile itself when no plug-in is enabled.
    // The chain itself stays usable meanwhile. EBassAudio (or the decoder's error) when the
    // input cannot be decoded or a read fails.
    Ref<IFileData> ProcessFile(IFileData* iFile, IProgressIndicator* iProgressIndicator) override;

protected:
    ~TBassFileDSPPluginList() override;
};
