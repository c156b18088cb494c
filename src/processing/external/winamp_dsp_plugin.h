#pragma once
// The Windows DSP plug-in family (DLLs with the Winamp DSP entry points) cannot run on Linux.
// Its configuration ("Filename") is kept and saved back unchanged, so a chain moved from or to
// another installation loses nothing; while it runs, the plug-in passes the audio through and
// says why in the system log, once per plug-in. While it runs it holds its library in the
// process-wide registry (winamp_dsp_registry.h): a second plug-in naming the same library fails
// its attach with "Plugin is already in use.", as it would where the library can run.
#include "audio/dsp/base_bass_dsp_plugin.h"

inline constexpr QUuid IID_IBassWADSPPlugin {0x71E0A9C4, 0x2B6D, 0x4E19, 0x8C, 0x35, 0xA0, 0x4F, 0x92, 0x6B, 0x1D, 0xE7};

class IBassWADSPPlugin : public virtual IDSPPlugin {
public:
    virtual QString GetFilename() = 0;
    virtual void SetFilename(const QString& iValue) = 0;
    // The registry's handle of the library while the plug-in runs, 0 otherwise.
    virtual std::uint32_t GetHandle() = 0;
};

class TBassWADSPPlugin : public TBaseBassDSPPlugin, public virtual IStreamDSPPlugin, public virtual IBassWADSPPlugin {
    SENDALON_CLASS(TBassWADSPPlugin, TBaseBassDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBassWADSPPlugin>& f);
    explicit TBassWADSPPlugin(IInstanceData* iInstance);

    TDSPPluginCapabilities GetCapabilities() override;
    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    std::uint32_t GetHandle() override;

protected:
    ~TBassWADSPPlugin() override;
    void DoAttachWorkerStream() override;
    void DoDetachWorkerStream() override;
    // "Winamp DSP Plugin (dsp_x.dll)".
    QString DoGetCaption() override;

private:
    void ReleaseHandle();

    QString fFilename;
    std::uint32_t fHandle = 0;
    bool fExplained = false;
};
