#pragma once
// Outside effect plug-ins on a stream or in the file chain: LV2 plug-ins, hosted through lilv.
// "Filename" names the plug-in by its URI (as lv2ls lists it). The values of the plug-in's
// control inputs are kept as a snapshot, stored as "Param0", "Param1"... in port order, in the
// number format of the user's locale: written after the plug-in's own defaults at each attach,
// read back from the running plug-in at each detach and before the values are saved.
//
// A plug-in with as many audio inputs and outputs as the worker has channels runs once; a
// single-channel plug-in runs once per channel. Other layouts, a URI that is not installed and
// a plug-in that needs features we do not offer fail the attach with a clear message.
//
// Stored chains of other systems that name this plug-in kind "VST" load as this class; their
// file names are no LV2 URIs and are reported at attach.
//
// A screen element that shows the plug-in's editor names it by "ScreenObjectRemoteID": at each
// load the plug-in tells observers and subscribers MSG_VSTPLUGIN_LOADED (that ID, the plug-in's
// object ID; the plug-in itself as payload), and it answers a MSG_VSTPLUGIN_QUERY naming that ID
// the same way while loaded, so an element made later finds it.
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "processing/params/dsp_parameters.h"

#include <QtCore/QStringList>

#include <memory>
#include <vector>

inline constexpr QUuid IID_IBassVSTPlugin {0x0C5E2B77, 0x8A31, 0x4F2D, 0x93, 0x4B, 0x6E, 0x27, 0xD1, 0x0A, 0x58, 0xC3};

class IBassVSTPlugin : public virtual IDSPPlugin {
public:
    virtual QString GetFilename() = 0;
    // Takes effect at the next attach.
    virtual void SetFilename(const QString& iValue) = 0;
    // Whether a plug-in is loaded now.
    virtual bool IsLoaded() = 0;
};

class TLV2Processor;

// The control inputs of the installed LV2 plug-in iURI in our parameter model, in the order of
// the "Param%d" keys: Name is the port's symbol, Description its name; a toggle is ptBool, a
// port in decibels ptDB, any other ptLinear with the port's range (unassigned where the plug-in
// gives none) and default. EBassAudio "BASS_VST_ChannelSetDSP: ..." when it is not installed.
TDSPParameterList LV2ParameterList(const QString& iURI);

struct TLV2PluginInfo {
    QString URI;
    QString Name;
};
// The LV2 plug-ins installed on this system that can process audio here (as many audio
// outputs as inputs, at least one), by name.
std::vector<TLV2PluginInfo> LV2InstalledPlugins();

class TBassVSTPlugin : public TBaseBassDSPPlugin,
                       public virtual IStreamDSPPlugin,
                       public virtual IFileDSPPlugin,
                       public virtual IBassVSTPlugin {
    SENDALON_CLASS(TBassVSTPlugin, TBaseBassDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBassVSTPlugin>& f);
    explicit TBassVSTPlugin(IInstanceData* iInstance);

    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    bool IsLoaded() override;
    // The screen element that shows the plug-in's editor ("ScreenObjectRemoteID").
    QString GetScreenObjectRemoteID();
    void SetScreenObjectRemoteID(const QString& iValue);
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override
    {
        TBaseBassDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    }

    // The control inputs of the loaded plug-in: names, and the current values (the snapshot
    // while none is loaded).
    QStringList GetParamNames();
    std::vector<float> GetParams();
    // Reaches a loaded plug-in at its next block; kept in the snapshot either way.
    void SetParam(int iIndex, float iValue);

protected:
    ~TBassVSTPlugin() override;
    void AfterConstruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoAttachWorkerStream() override;
    void DoDetachWorkerStream() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    QString DoGetCaption() override;

private:
    void RefreshSnapshot();
    void AnnounceLoaded();

    QString fFilename;
    QString fScreenObjectRemoteID;
    std::vector<float> fParams;  // the snapshot
    bool fSnapshotLoaded = false;  // loaded while a plug-in ran: the next attach takes it
    QString fProductName;
    std::shared_ptr<TLV2Processor> fProcessor;
};
