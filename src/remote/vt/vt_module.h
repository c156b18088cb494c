#pragma once
// "VT" (Voice Tracking): the module around the voice-track recorder. It keeps the recorder's
// settings (configuration part "VoiceTracking": the output format and folder, the options, the
// players' progress-bar options and the default effects), declares the recorder's routing nodes
// (players A and B, the microphone's monitor and input), lists the VT commands the open recorder
// carries out, counts the open recorders and announces the first opening (MSG_VT_START) and
// the last closing (MSG_VT_STOP), and runs the commands written behind "NOVT " only while no
// recorder is open and those behind "ISVT " only while one is. It registers the notification
// plug-in that gives background scripts ONVTON, ONVTOFF and ONVTVOLUME (remote/scripting).
//
// "VTCartwall" (Voice Tracking Cartwall) adds nothing but its presence: with it the recorder
// may capture the cartwall.
//
// The setters change only the running module; SaveSettings writes the configuration (the
// configuration page calls it). Every field is read and written under the module's lock; the
// module's messages (the remote controller's commands) are handled on the shared "Default"
// dispatch thread; a filtered command is posted to the remote controller's own queue as the
// module's, as network sync hands on its commands.
#include "playout/vt/vt_module_intf.h"

#include <QtCore/QStringList>

class IConfiguration;

// The configuration part, and the folder of recorded tracks when none is configured.
inline constexpr const char* kVTConfigPart = "VoiceTracking";
inline constexpr const char* kVTDefaultFolder = "$DATAFOLDER\\VoiceTracks";

// The VT command texts, in the order the vocabulary lists them.
QStringList VTCommandTexts();

class TVTModule : public TModule, public virtual IVTModule {
    SENDALON_CLASS(TVTModule, TModule)
public:
    static constexpr std::uint32_t CHANGE_ALL = 0xFFFFFFFF;

    static void DeclareClass(TClassDecl& c);
    explicit TVTModule(IInstanceData* iInstance);

    // Reads the settings, declares the routing nodes and begins to hear the remote controller.
    void Initialize() override;
    void Finalize() override;
    Ref<IStrings> GetCommandList() override;

    TVTOptions GetOptions() override;
    // A different value marks every change bit.
    void SetOptions(TVTOptions iValue) override;
    QString GetOutputFolder() override;
    void SetOutputFolder(const QString& iValue) override;
    Ref<IFileEncoderSettings> GetFileEncoderSettings() override;
    SendalonGUITypes::TProgressBarOptions GetProgressBarOptions() override;
    // A different value marks every change bit.
    void SetProgressBarOptions(SendalonGUITypes::TProgressBarOptions iValue) override;
    Ref<IFileDSPPluginList> GetDefaultEffects() override;
    void VTStarted() override;
    // A closing without an opening before it changes nothing: the count never goes below 0, so
    // the next opening is announced again.
    void VTStopped() override;
    bool IsStarted() override;

    // Writes the settings to the configuration part (section "Output" replaced by the encoder's
    // values and the folder, relative to the data folder where it lies below it).
    void SaveSettings(IConfiguration* iConfig);

protected:
    ~TVTModule() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    void LoadSettings(IConfiguration* iConfig);
    void DeclareRoutingNodes();

    int fVTCount = 0;
    TVTOptions fOptions;
    QString fOutputFolder;
    Ref<IFileEncoderSettings> fFileEncoderSettings;
    SendalonGUITypes::TProgressBarOptions fProgressBarOptions;
    Ref<IFileDSPPluginList> fDefaultEffects;
    bool fObserving = false;
};

class TVTCartwallModule : public TModule, public virtual IVTCartwallModule {
    SENDALON_CLASS(TVTCartwallModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TVTCartwallModule(IInstanceData* iInstance);

protected:
    ~TVTCartwallModule() override = default;
};
