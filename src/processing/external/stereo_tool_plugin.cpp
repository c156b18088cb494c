/*
 * Resolves the entry points of a shared library into a table of function pointers and drives one
 * processor instance through them. The constructor picks the library and creates the instance;
 * attach applies the preset, sets up the FM ring and registers ProcessData, which then handles the
 * worker's blocks until detach. Objects that use the same path share one table, while handle,
 * editor and ring belong to a single object. A null fHandle is a normal state: blocks pass
 * unchanged, and the editor and preset queries answer null, false or an empty list.
 */
#include "processing/external/stereo_tool_plugin.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"
#include "classes/system/system_info.h"
#include "platform/audio/engine/dsp.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>

// The entry points as this program calls them.
struct TStereoToolLibrary {
    using TCreate = void* (*)(const char* iKey);
    using TDelete = void (*)(void* iHandle);
    using TProcess = void (*)(void* iHandle, float* ioSamples, int iFrames, int iChannels, int iRate);
    using TProcessFM = void (*)(void* iHandle, float* iSamples, float* oOutput, int iFrames, int iChannels, int iRate,
                                int* oStatus, int* ioCount);
    using TLoadPreset = bool (*)(void* iHandle, const char* iFile, int iSettings);
    using TSetBuiltInPreset = bool (*)(void* iHandle, int iPreset);
    using TGUICreate = void* (*)(void* iHandle);
    using TGUIDelete = void (*)(void* iGUI);
    using TGUIShow = void (*)(void* iGUI, std::uintptr_t iParentWindow);
    using TGUIHide = void (*)(void* iGUI);
    using TGUISetSize = void (*)(void* iGUI, int iWidth, int iHeight);
    using TGetBuiltInPresetName = bool (*)(void* iHandle, int iIndex, int* oIndent, bool* oFlag, char* oName);

    // Doubles as the "usable" mark: null after a failed load and also after a failed entry point
    // check, so callers test it before using a pointer below.
    void* Module = nullptr;
    TCreate Create = nullptr;
    TDelete Delete = nullptr;
    TProcess Process = nullptr;
    TProcessFM ProcessFM = nullptr;
    TLoadPreset LoadPreset = nullptr;
    TSetBuiltInPreset SetBuiltInPreset = nullptr;  // optional
    TGUICreate GUICreate = nullptr;
    TGUIDelete GUIDelete = nullptr;
    TGUIShow GUIShow = nullptr;
    TGUIHide GUIHide = nullptr;
    TGUISetSize GUISetSize = nullptr;
    TGetBuiltInPresetName GetBuiltInPresetName = nullptr;
    QString Error;  // why it did not load
};

namespace {

// Loaded libraries by path: loaded once, never unloaded (its instances may live anywhere).
std::shared_ptr<TStereoToolLibrary> LoadLibrary(const QString& iPath)
{
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<TStereoToolLibrary>> loaded;
    // Held through the whole load, so two plug-ins built at the same time cannot both load the
    // same path.
    std::lock_guard lock(mutex);
    auto found = loaded.find(iPath);
    if (found != loaded.end() && found->second->Module)
        return found->second;
    auto library = std::make_shared<TStereoToolLibrary>();
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call in the middle of
    // audio; RTLD_LOCAL keeps the library's symbols out of the lookup for other libraries.
    library->Module = ::dlopen(iPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library->Module) {
        // Read before any other dl call, which could replace the message; it can be null, hence
        // the fixed text.
        const char* error = ::dlerror();
        library->Error = error ? QString::fromLocal8Bit(error) : QStringLiteral("cannot be loaded");
        return library;
    }
    // A library lacking one of these is refused, even where the struct has no pointer for the
    // name. "stereoTool_SetBuiltInPreset" is left out on purpose of being optional: without it the
    // library loads and the pointer stays null.
    static const char* const required[] = {
        "stereoTool_Create", "stereoTool_Process", "stereoTool_ProcessFM", "stereoTool_GUI_Create",
        "stereoTool_GUI_Show", "stereoTool_GUI_Hide", "stereoTool_GUI_SetSize", "stereoTool_GUI_Delete",
        "stereoTool_Delete", "stereoTool_GetLatency", "stereoTool_LoadPreset", "stereoTool_GetBuiltInPresetName",
        "stereoTool_SetR128Mode", "stereoTool_GetR128Gain", "stereoTool_ReadMonoLevel", "stereoTool_ReadStereoLevel",
        "stereoTool_SetRdsPs", "stereoTool_SetRdsRt", "stereoTool_SetRdsTa", "stereoTool_GetStsValue",
        "stereoTool_SetStsValue"};
    for (const char* name : required)
        if (!::dlsym(library->Module, name)) {
            library->Error = QStringLiteral("%1 lacks the entry point %2").arg(iPath, QString::fromLatin1(name));
            library->Module = nullptr;  // stays mapped: unloading a half-checked library gains nothing
            return library;
        }
    // The declared type of each pointer decides the cast. dlsym carries no type information, so
    // the aliases in the struct must match the library's real signatures.
    auto get = [&](const char* iName, auto& oFunction) {
        oFunction = reinterpret_cast<std::remove_reference_t<decltype(oFunction)>>(::dlsym(library->Module, iName));
    };
    get("stereoTool_Create", library->Create);
    get("stereoTool_Delete", library->Delete);
    get("stereoTool_Process", library->Process);
    get("stereoTool_ProcessFM", library->ProcessFM);
    get("stereoTool_LoadPreset", library->LoadPreset);
    get("stereoTool_SetBuiltInPreset", library->SetBuiltInPreset);
    get("stereoTool_GUI_Create", library->GUICreate);
    get("stereoTool_GUI_Delete", library->GUIDelete);
    get("stereoTool_GUI_Show", library->GUIShow);
    get("stereoTool_GUI_Hide", library->GUIHide);
    get("stereoTool_GUI_SetSize", library->GUISetSize);
    get("stereoTool_GetBuiltInPresetName", library->GetBuiltInPresetName);
    // Stored only once the table is complete. Failures are not kept, so the next plug-in built
    // with that path tries again.
    loaded[iPath] = library;
    return library;
}

}  // namespace

void TStereoToolDSPPlugin::DeclareClass(TClassDecl& c) { c.ID("StereoTool").Description("Stereo Tool"); }

// Nothing is declared because DoGetConfig and DoSetConfig carry the settings by hand.
void TStereoToolDSPPlugin::DeclareFields(TFieldDecl<TStereoToolDSPPlugin>&) { }

// A configured path is the only candidate; the two default names are tried only without one. The
// first usable library wins, and its path stays in fLibraryPath. If none loads, fLibraryPath
// becomes the joined list of paths, and fMissingLogged keeps attach from repeating the warning.
TStereoToolDSPPlugin::TStereoToolDSPPlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance)
{
    QStringList candidates;
    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr) {
        // A failing read counts as "not configured", so construction goes on with the default
        // paths.
        try {
            const QString configured
                = config->ReadString(QStringLiteral("Sendalon"), QStringLiteral("StereoTool"), QStringLiteral("LibraryPath"), QString());
            if (!configured.isEmpty())
                candidates << configured;
        } catch (const std::exception&) { }
    }
    if (candidates.isEmpty()) {
        const QDir folder(GetApplicationFolder());
        candidates << folder.filePath(QStringLiteral("plugins/libStereoTool_64.so"))
                   << folder.filePath(QStringLiteral("plugins/generic_stereo_tool.so"));
    }
    QStringList errors;
    for (const QString& path : candidates) {
        fLibraryPath = path;
        std::shared_ptr<TStereoToolLibrary> library = LoadLibrary(path);
        if (library->Module) {
            fLibrary = library;
            break;
        }
        errors << library->Error;
    }
    if (fLibrary) {
        fHandle = fLibrary->Create(nullptr);
    } else {
        fLibraryPath = candidates.join(QStringLiteral(", "));
        Log(lcWarning, QStringLiteral("Stereo Tool is not installed (%1): the audio passes unprocessed").arg(errors.join(u"; ")));
        fMissingLogged = true;
    }
}

TStereoToolDSPPlugin::~TStereoToolDSPPlugin() = default;

// The editor goes before the processor because it was created from that handle. Releasing fLibrary
// later frees at most the pointer table; no dlclose takes place, so the code stays mapped.
void TStereoToolDSPPlugin::BeforeDestruction()
{
    TBaseBassDSPPlugin::BeforeDestruction();
    if (fLibrary) {
        if (fGUI)
            fLibrary->GUIDelete(fGUI);
        if (fHandle)
            fLibrary->Delete(fHandle);
    }
    fGUI = nullptr;
    fHandle = nullptr;
}

void TStereoToolDSPPlugin::Log(TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
    else
        DebugOutput(iText);
}

TDSPPluginCapabilities TStereoToolDSPPlugin::GetCapabilities() { return {SendalonTypes::pcHandleStream}; }

void* TStereoToolDSPPlugin::GetHandle() { return fHandle; }

void* TStereoToolDSPPlugin::GetGUI()
{
    // An update scope, not a read scope, since the first call stores fGUI.
    TUpdateScope update(*this);
    if (!fHandle)
        return nullptr;
    if (!fGUI)
        fGUI = fLibrary->GUICreate(fHandle);
    return fGUI;
}

// After a failed load this is a comma-separated list of the tried paths, not one path.
QString TStereoToolDSPPlugin::GetLibraryPath() { return ReadField(fLibraryPath); }
// True does not promise a processor: Create may have returned null, so test GetHandle for that.
bool TStereoToolDSPPlugin::IsLibraryLoaded() { return ReadField(fLibrary) != nullptr; }

std::vector<TStereoToolPresetName> TStereoToolDSPPlugin::GetBuiltInPresetNames()
{
    TReadScope read(*this);
    std::vector<TStereoToolPresetName> names;
    if (!fHandle)
        return names;
    // The library answers false past the last preset; a bound keeps a faulty one from looping.
    for (int index = 0; index < 100000; ++index) {
        char name[1024] = {};
        int indent = 0;
        bool flag = false;
        if (!fLibrary->GetBuiltInPresetName(fHandle, index, &indent, &flag, name))
            break;
        // Ends the text even if the library filled all 1024 bytes.
        name[sizeof(name) - 1] = 0;
        names.push_back({indent, QString::fromLocal8Bit(name)});
    }
    return names;
}

bool TStereoToolDSPPlugin::ShowGUI(std::uintptr_t iParentWindow)
{
    // Creates the editor if needed. The update scope inside GetGUI has ended before GUIShow runs.
    void* gui = GetGUI();
    if (!gui)
        return false;
    fLibrary->GUIShow(gui, iParentWindow);
    return true;
}

void TStereoToolDSPPlugin::HideGUI()
{
    // Reads the field instead of calling GetGUI, so hiding never creates an editor.
    if (void* gui = ReadField(fGUI))
        fLibrary->GUIHide(gui);
}

void TStereoToolDSPPlugin::SetGUISize(int iWidth, int iHeight)
{
    if (void* gui = ReadField(fGUI))
        fLibrary->GUISetSize(gui, iWidth, iHeight);
}

Ref<IConfigValues> TStereoToolDSPPlugin::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseBassDSPPlugin::DoGetConfig();
    config->WriteOnOff(QStringLiteral("LoadPreset"), fLoadPreset);
    config->WriteString(QStringLiteral("PresetFilename"), fPresetFilename);
    config->WriteString(QStringLiteral("PresetFileSettings"), TEnum<TStereoToolSettingsType>::ToKey(fPresetFileSettings));
    config->WriteInteger(QStringLiteral("BuiltInPreset"), fBuiltInPreset);
    config->WriteOnOff(QStringLiteral("ProcessFM"), fProcessFM);
    config->WriteInteger(QStringLiteral("ProcessFMBufferSize"), fProcessFMBufferSize);
    return config;
}

// Current values serve as fallbacks for the reads. The changes take hold at different times:
// ProcessFM at the next block, the buffer size at the next attach, the preset settings only at the
// first attach.
void TStereoToolDSPPlugin::DoSetConfig(IConfigValues* iConfig)
{
    TBaseBassDSPPlugin::DoSetConfig(iConfig);
    fLoadPreset = iConfig->ReadOnOff(QStringLiteral("LoadPreset"), fLoadPreset);
    fPresetFilename = iConfig->ReadString(QStringLiteral("PresetFilename"), fPresetFilename);
    TEnum<TStereoToolSettingsType>::TryFromKey(iConfig->ReadString(QStringLiteral("PresetFileSettings"), QString()),
                                               fPresetFileSettings, false);
    fBuiltInPreset = iConfig->ReadInteger(QStringLiteral("BuiltInPreset"), fBuiltInPreset);
    fProcessFM = iConfig->ReadOnOff(QStringLiteral("ProcessFM"), fProcessFM);
    fProcessFMBufferSize = iConfig->ReadInteger(QStringLiteral("ProcessFMBufferSize"), fProcessFMBufferSize);
}

void TStereoToolDSPPlugin::DoAttachWorkerStream()
{
    TBaseBassDSPPlugin::DoAttachWorkerStream();
    // A preset file wins over the built-in number. Later attaches skip this and leave the
    // processor's state as it is.
    if (fHandle && fLoadPreset && fFirstAttach) {
        bool loaded = true;
        if (!fPresetFilename.isEmpty())
            loaded = fLibrary->LoadPreset(fHandle, fPresetFilename.toLocal8Bit().constData(),
                                          10384 + int(fPresetFileSettings));
        else if (fLibrary->SetBuiltInPreset)
            loaded = fLibrary->SetBuiltInPreset(fHandle, fBuiltInPreset);
        if (!loaded)
            Log(lcWarning, QStringLiteral("Error loading Stereo Tool preset, returned false."));
    }
    if (!fHandle && !fMissingLogged) {
        Log(lcWarning, QStringLiteral("Stereo Tool is not installed (%1): the audio passes unprocessed").arg(fLibraryPath));
        fMissingLogged = true;
    }
    // Counted in bytes of silence that go out ahead of the FM output. With 8192 the ring gets 8192
    // + 2 * 1048576 = 2105344 bytes and starts with 8192 zeros queued, 1024 stereo float frames. A
    // negative setting counts as 0 instead of wrapping to a huge size.
    const std::size_t prefill = std::size_t(std::max(fProcessFMBufferSize, 0));
    fTempFMBuffer.assign(TEMP_FM_BYTES, 0);
    // Room for the pre-fill, one call's output and one block that has not gone out yet.
    fFMQueue.assign(prefill + TEMP_FM_BYTES * 2, 0);
    fFMHead = 0;
    fFMCount = prefill;
    // Registered last, because ProcessData needs the buffers and ring positions set above.
    fDSP = AddWorkerDsp([this](float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext,
                               float* iScratch) { ProcessData(ioFrames, iFrames, iContext, iScratch); });
    fFirstAttach = false;
}

void TStereoToolDSPPlugin::DoDetachWorkerStream()
{
    // The processor is removed before the ring is reset, since its callback captures this object
    // and works on that ring.
    if (fDSP)
        RemoveWorkerProcessor(fDSP.get());
    fDSP.reset();
    fFMHead = 0;
    fFMCount = 0;
}

void TStereoToolDSPPlugin::ProcessData(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext,
                                       float*)
{
    if (!fHandle || iFrames <= 0)
        return;
    const int channels = iContext.channels;
    if (!fProcessFM) {
        fLibrary->Process(fHandle, ioFrames, iFrames, channels, iContext.sampleRate);
        return;
    }
    int status = 0;
    // Goes in as the frame count and comes back as the number of output samples.
    int count = iFrames;
    fLibrary->ProcessFM(fHandle, ioFrames, reinterpret_cast<float*>(fTempFMBuffer.data()), iFrames, channels,
                        iContext.sampleRate, &status, &count);
    // Without output the queue stays untouched and the block is not replaced.
    if (status != 1)
        return;
    const std::size_t capacity = fFMQueue.size();
    // Four bytes per sample: a count of 2048 gives 8192 bytes. The limits are the temporary
    // buffer, 262144 samples, and then the free room in the ring; what exceeds them is dropped.
    std::size_t add = std::min<std::size_t>(std::size_t(std::max(count, 0)) * 4, fTempFMBuffer.size());
    add = std::min(add, capacity - fFMCount);
    // Wraps at the end: with capacity 2097152, head 2097150 and an empty queue, four bytes land at
    // 2097150, 2097151, 0 and 1.
    for (std::size_t i = 0; i < add; ++i)
        fFMQueue[(fFMHead + fFMCount + i) % capacity] = fTempFMBuffer[i];
    fFMCount += add;
    const std::size_t length = std::size_t(iFrames) * std::size_t(channels) * 4;
    char* bytes = reinterpret_cast<char*>(ioFrames);
    std::memset(bytes, 0, length);
    // What the queue holds goes to the end of the block; a short queue leaves silence first.
    const std::size_t n = std::min(fFMCount, length);
    // For 512 stereo frames, length is 4096; with 1000 bytes queued, bytes 0 to 3095 stay silent
    // and 3096 to 4095 are filled. Anything beyond length waits for the next block.
    for (std::size_t i = 0; i < n; ++i)
        bytes[length - n + i] = fFMQueue[(fFMHead + i) % capacity];
    fFMHead = (fFMHead + n) % capacity;
    fFMCount -= n;
}
