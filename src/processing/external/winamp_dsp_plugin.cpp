/*
 * Keeps a chain slot for a named Windows DSP library without running it. Attaching runs the base
 * set-up, takes the stored filename in the registry and keeps the handle; detaching, or the next
 * attach, gives it back. A non-zero fHandle therefore means one registry entry is still owed. The
 * handle belongs to the name held at attach, which is why a filename change is declared as a
 * restart.
 */
#include "processing/external/winamp_dsp_plugin.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/persist/field_table.h"
#include "classes/system/debug_output.h"
#include "processing/external/winamp_dsp_registry.h"

void TBassWADSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("WinampDSP").Description("Winamp DSP Plugin").Add(PersistentFields<TBassWADSPPlugin>());
}

void TBassWADSPPlugin::DeclareFields(TFieldDecl<TBassWADSPPlugin>& f)
{
    f.String(&TBassWADSPPlugin::fFilename, "Filename", "").Change(CHANGE_RESTART);
}

TBassWADSPPlugin::TBassWADSPPlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance) { }
TBassWADSPPlugin::~TBassWADSPPlugin() = default;

std::uint32_t TBassWADSPPlugin::GetHandle() { return ReadField(fHandle); }

TDSPPluginCapabilities TBassWADSPPlugin::GetCapabilities() { return {SendalonTypes::pcHandleStream}; }

QString TBassWADSPPlugin::GetFilename() { return ReadField(fFilename); }
void TBassWADSPPlugin::SetFilename(const QString& iValue) { WriteField(fFilename, iValue, 0xFFFFFFFFu); }

QString TBassWADSPPlugin::DoGetCaption()
{
    TReadScope read(*this);
    // The stored name is a Windows path: its folder ends at the last backslash or slash.
    QString name = fFilename;
    // lastIndexOf gives -1 for a missing separator, so the larger index is the last one of either
    // kind: "C:\dsp/a.dll" gives "a.dll", and a bare name stays whole.
    const qsizetype cut = std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u'/'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    return QStringLiteral("%1 (%2)").arg(TranslateText("Winamp DSP Plugin"), name);
}

void TBassWADSPPlugin::DoAttachWorkerStream()
{
    TBaseBassDSPPlugin::DoAttachWorkerStream();
    // A set-up that failed after the library was taken left it taken; give it back first.
    ReleaseHandle();
    // Throws when the name is taken; fHandle is 0 by then, so a later detach gives nothing back.
    fHandle = AcquireWADSPPlugin(fFilename);
    if (fExplained)
        return;
    fExplained = true;
    const QString text = QStringLiteral("%1: Winamp DSP plug-ins are Windows libraries and cannot run on this system; "
                                        "the audio passes unchanged and the setting is kept")
                             .arg(DoGetCaption());
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(lcWarning, text);
    else
        DebugOutput(text);
}

void TBassWADSPPlugin::DoDetachWorkerStream()
{
    TBaseBassDSPPlugin::DoDetachWorkerStream();
    ReleaseHandle();
}

void TBassWADSPPlugin::ReleaseHandle()
{
    if (fHandle == 0)
        return;
    const std::uint32_t handle = fHandle;
    // Cleared before the call, which can throw, so the same handle is not given back twice.
    fHandle = 0;
    ReleaseWADSPPlugin(handle);
}
