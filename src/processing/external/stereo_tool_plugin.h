#pragma once
// The outside broadcast processor ("Stereo Tool"), a shared library of its maker loaded with
// dlopen: as an in-place processor, or as an FM multiplex generator whose output replaces the
// audio. The library is found at the path of section "StereoTool" key "LibraryPath" of part
// "Sendalon", else as "plugins/libStereoTool_64.so" or "plugins/generic_stereo_tool.so" in the
// program's folder; each library is loaded once per process and never unloaded. Where it is
// not installed the plug-in still loads and keeps its settings, passes the audio unchanged and
// says so in the system log once.
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "classes/enums/enum_types.h"

#include <cstdint>
#include <memory>
#include <vector>

struct TStereoToolLibrary;

inline constexpr QUuid IID_IStereoToolDSPPlugin {0x4F93B6A0, 0x6C2E, 0x47D8, 0xA1, 0x5F, 0x3B, 0x80, 0xE4, 0x27, 0x9C, 0x61};

class IStereoToolDSPPlugin : public virtual IDSPPlugin {
public:
    // The processor instance; null when the library is missing.
    virtual void* GetHandle() = 0;
    // The processor's editor, made on the first call; null without a processor.
    virtual void* GetGUI() = 0;
};

// One of the processor's built-in presets, as its library lists them.
struct TStereoToolPresetName {
    int Indent = 0;
    QString Name;
};

class TStereoToolDSPPlugin : public TBaseBassDSPPlugin, public virtual IStreamDSPPlugin, public virtual IStereoToolDSPPlugin {
    SENDALON_CLASS(TStereoToolDSPPlugin, TBaseBassDSPPlugin)
public:
    static constexpr int TEMP_FM_BYTES = 1048576;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TStereoToolDSPPlugin>& f);
    explicit TStereoToolDSPPlugin(IInstanceData* iInstance);

    TDSPPluginCapabilities GetCapabilities() override;
    void* GetHandle() override;
    void* GetGUI() override;
    // For the configuration form: the built-in presets (none without a processor), and the
    // processor's own editor inside a window of the form (false without a processor).
    std::vector<TStereoToolPresetName> GetBuiltInPresetNames();
    bool ShowGUI(std::uintptr_t iParentWindow);
    void HideGUI();
    void SetGUISize(int iWidth, int iHeight);
    // Where the library was looked for, and whether it loaded.
    QString GetLibraryPath();
    bool IsLibraryLoaded();

protected:
    ~TStereoToolDSPPlugin() override;
    void DoAttachWorkerStream() override;
    void DoDetachWorkerStream() override;
    void BeforeDestruction() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

private:
    void Log(TLogCategory iCategory, const QString& iText);
    void ProcessData(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext, float* iScratch);

    std::shared_ptr<TStereoToolLibrary> fLibrary;
    QString fLibraryPath;
    void* fHandle = nullptr;
    void* fGUI = nullptr;
    bool fLoadPreset = false;
    QString fPresetFilename;
    TStereoToolSettingsType fPresetFileSettings = stsAudio;
    std::int32_t fBuiltInPreset = 0;
    bool fProcessFM = false;
    std::int32_t fProcessFMBufferSize = 0;
    bool fFirstAttach = true;
    bool fMissingLogged = false;
    std::shared_ptr<sendalon::audio::Processor> fDSP;
    // The FM output: one call's output, and a ring of bytes not yet delivered (sized at attach).
    std::vector<char> fTempFMBuffer;
    std::vector<char> fFMQueue;
    std::size_t fFMHead = 0;
    std::size_t fFMCount = 0;
};
