#pragma once
// The root object of a running configuration: it reads the instance-wide settings, creates and
// owns the central services and loads the modules. A main window creates it on a settings
// record, calls Initialize at once and Finalize before letting it go.
//
// Services whose subsystems are not part of this program yet (device lists, routings, system
// log, now-playing logger, databases, file manager, recycle bin, standard attributes, AutoMix
// rules, action commands, logic engine, serial ports) are declared here by what the instance
// needs of them. Their getters return null until those services exist; the life cycle skips a
// service that is absent.
#include "app/factory.h"  // IConfigurationSections
#include "classes/byte_set.h"
#include "classes/enum_types.h"
#include "classes/instance_data.h"
#include "classes/observable.h"

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class IConfigObjectList;
class IModule;
class IModuleList;
class IObserveAdapter;
class IRemoteController;
class IStrings;
class TFactory;
class TMessageDispatcher;
class TMessageQueue;

enum class TInstanceRunMode { rmPlayout, rmOther };
enum class TInstanceConfigPart { icpAudio, icpEncoder, icpRemotes };

// A set of configuration parts.
class TInstanceConfigParts {
public:
    constexpr TInstanceConfigParts() noexcept = default;
    constexpr TInstanceConfigParts(std::initializer_list<TInstanceConfigPart> iParts) noexcept
    {
        for (TInstanceConfigPart part : iParts)
            fBits |= Bit(part);
    }
    static constexpr TInstanceConfigParts All() noexcept
    {
        return {TInstanceConfigPart::icpAudio, TInstanceConfigPart::icpEncoder, TInstanceConfigPart::icpRemotes};
    }
    constexpr bool Contains(TInstanceConfigPart iPart) const noexcept { return (fBits & Bit(iPart)) != 0; }
    constexpr bool IsEmpty() const noexcept { return fBits == 0; }
    friend constexpr bool operator==(TInstanceConfigParts, TInstanceConfigParts) noexcept = default;

private:
    static constexpr std::uint8_t Bit(TInstanceConfigPart iPart) noexcept { return std::uint8_t(1u << int(iPart)); }
    std::uint8_t fBits = 0;
};

struct TSystemLogConfig {
    bool PersistencyEnabled = false;
    QString PersistencyPrefix;
};

struct TInstanceConfig {
    TInstanceRunMode RunMode = TInstanceRunMode::rmOther;
    TInstanceConfigParts ConfigParts = TInstanceConfigParts::All();
    TSystemLogConfig SystemLogConfig;
};

struct TInstanceSettings {
    QString RootFolder;
    TInstanceConfig Config;
    QString InstanceName;
    QString IconText;
};

inline constexpr int MAX_PLAYBACK_CONTROLS = 32;

struct TPlayoutConfig {
    std::int32_t PlaybackControlCount = 0;                  // 0..32
    std::array<std::int32_t, MAX_PLAYBACK_CONTROLS> PlayerCount{};  // per playlist, 1..8
    std::int32_t CartPlayerCount = 0;                       // 0 when the cartwall is off
};

struct TRegionConfig {
    QString Code;
    QString Name;
};
// Index n is region n; entry 0 of TRegionConfigArray is unused (regions 1..255).
using TRegionConfigArray = std::array<TRegionConfig, 256>;
using TAllRegionConfigArray = std::array<TRegionConfig, 256>;
using TRegionMappingArray = TByteMap;

// ---------------------------------------------------------------------------------------------
// Services of other subsystems, as far as the instance's life cycle calls them

class ISerialPortManager : public virtual IInterface {};
// The logic engine is observed by the instance's queue.
class ILogicEngine : public virtual IObservable {};
class ISystemLogService : public virtual ISystemLog {
public:
    virtual IConfigObjectList* GetOutputs() = 0;
};
class ILogger : public virtual IInterface {
public:
    virtual IConfigObjectList* GetLogInterfaces() = 0;
};
class IActionCommandController : public virtual IInterface {
public:
    // Raises on a file it cannot read.
    virtual void LoadFromFile(const QString& iFileName) = 0;
};
class IFileManager : public virtual IInterface {};
class IRecycleBinPlaylist : public virtual IInterface {};
class IStandardAttributeList : public virtual IInterface {
public:
    virtual void LoadFromFile(const QString& iFileName) = 0;
};
class IPlaybackDeviceList : public virtual IInterface {};
class IRecordDeviceList : public virtual IInterface {};
class IPlaybackAudioRouting : public virtual IInterface {};
class IRecordAudioRouting : public virtual IInterface {};
// A module that carries network messages between instances.
class INetworkSyncModule : public virtual IObservable {};

// ---------------------------------------------------------------------------------------------

class TInstanceData : public TInterfacedObject, public IInstanceData, public IConfigurationSections {
public:
    // Reads the settings and creates the services. A service constructor's error propagates.
    explicit TInstanceData(const TInstanceSettings& iSettings);

    // IInstanceData
    IMessageDispatcher* GetMessageDispatcher() override;
    ISystemLog* GetSystemLog() override;
    IConfiguration* GetConfig() override;
    bool HasOption(TGlobalOption iOption) override;

    // IConfigurationSections, for the factory
    Ref<IConfigValues> ReadSectionValues(const QString& iCategory, const QString& iSection) override;
    void DeleteKey(const QString& iCategory, const QString& iSection, const QString& iKey) override;

    TInstanceRunMode GetRunMode() const noexcept { return fSettings.Config.RunMode; }
    TInstanceConfigParts GetConfigParts() const noexcept { return fSettings.Config.ConfigParts; }
    const TSystemLogConfig& GetSystemLogConfig() const noexcept { return fSettings.Config.SystemLogConfig; }
    // With trailing delimiter.
    QString GetRootFolder() const { return fSettings.RootFolder; }
    // Without trailing delimiter.
    QString GetConfigFolder() const { return fConfigFolder; }
    QString GetInstanceName() const { return fSettings.InstanceName; }
    QString GetIconText() const { return fSettings.IconText; }
    QString GetIconFolder() const { return fIconFolder; }
    QString GetTempDir() const { return fTempDir; }
    std::int32_t GetSystemSampleRate() const noexcept { return fSystemSampleRate; }
    TPlaylistItemTypes GetRoutableItemTypes() const noexcept { return fRoutableItemTypes; }
    TPlayoutConfig GetPlayoutConfig() const { return fPlayoutConfig; }
    TFileImportOptions GetFileImportOptions() const noexcept { return fFileImportOptions; }
    TGlobalOptions GetOptions();
    QString GetName();
    QString GetDescription();
    double GetDefaultFadeDuration();
    double GetEndMonDuration();
    // Days.
    double GetTimeCorrection();
    bool GetOnAir();

    std::int32_t GetActiveRegionCount();
    TRegionConfigArray GetRegionConfig();
    TAllRegionConfigArray GetAllRegionConfig();
    TRegionMappingArray GetRegionMapping();
    // A copy of the [Init] values of "runtimedata" and what was set since.
    Ref<IStrings> GetRuntimeData();

    IFactory* GetFactory();
    IModuleList* GetModules();
    // Always empty: every registered module is loaded.
    Ref<IStrings> GetDisabledModules();
    IRemoteController* GetRemoteController();
    IObserveAdapter* GetObserveAdapter();
    INetworkSyncModule* GetNetworkSyncModule();
    ILogicEngine* GetLogicEngine() { return fLogicEngine.get(); }
    ILogger* GetLogger() { return fLogger.get(); }
    IActionCommandController* GetActionCommandController() { return fActionCommandController.get(); }
    IConfigObjectList* GetDatabases() { return fDatabases.get(); }
    IFileManager* GetFileManager() { return fFileManager.get(); }
    ISerialPortManager* GetSerialPortManager() { return fSerialPortManager.get(); }
    IRecycleBinPlaylist* GetRecycleBin() { return fRecycleBin.get(); }
    IStandardAttributeList* GetStandardAttributes() { return fStandardAttributes.get(); }
    IConfigObjectList* GetAutoMixRules() { return fAutoMixRules.get(); }
    IPlaybackDeviceList* GetPlaybackDevices() { return fPlaybackDevices.get(); }
    IRecordDeviceList* GetRecordDevices() { return fRecordDevices.get(); }
    IPlaybackAudioRouting* GetPlaybackRouting() { return fPlaybackRouting.get(); }
    IRecordAudioRouting* GetRecordRouting() { return fRecordRouting.get(); }

    // One module object per registered module class, in registration order; each registers its
    // classes, then each is initialised; then the configured lists are loaded. A module's error
    // propagates and aborts the start-up.
    virtual void Initialize();
    // Takes everything down in reverse order; the instance handles no messages afterwards.
    // Calling it twice does nothing the second time.
    virtual void Finalize();
    // MSG_INSTANCE_STARTUP / MSG_INSTANCE_SHUTDOWN to every observer of the instance.
    void Startup();
    void Shutdown();

protected:
    ~TInstanceData() override;

    virtual void CreateMessageQueue();
    // The instance's own messages; the commands come with their own issue.
    virtual void DoProcessMessage(const TMessageRec& iMessage);

private:
    void ReadSettings();
    void ReadPlayoutConfig();
    void ReadRegions();
    void LoadConfiguredLists();
    void Broadcast(TMessageType iType);
    void Log(TLogCategory iCategory, const QString& iText);

    // Declared first so that it outlives every queue registered with it, also when a
    // constructor step fails.
    std::unique_ptr<TMessageDispatcher> fMessageDispatcher;
    std::unique_ptr<TMessageQueue> fMessageQueue;
    std::recursive_mutex fMutex;
    TInstanceSettings fSettings;
    QString fName;
    QString fDescription;
    QString fConfigFolder;
    QString fTempDir;
    std::unique_ptr<TFactory> fFactory;
    Ref<ILogicEngine> fLogicEngine;
    Ref<IConfiguration> fConfig;
    TGlobalOptions fOptions;
    TFileImportOptions fFileImportOptions;
    QString fIconFolder;
    std::int32_t fSystemSampleRate = 48000;
    double fDefaultFadeDuration = 2.0;
    double fEndMonDuration = 10.0;
    TPlayoutConfig fPlayoutConfig;
    bool fOnAir = false;
    Ref<IModuleList> fModules;
    Ref<IStrings> fDisabledModules;
    Ref<IRemoteController> fRemoteController;
    Ref<IConfigObjectList> fDatabases;
    Ref<IFileManager> fFileManager;
    TRegionConfigArray fRegionConfig;
    TAllRegionConfigArray fAllRegionConfig;
    double fTimeCorrection = 0.0;
    std::mutex fTimeCorrectionMutex;
    Ref<IRecycleBinPlaylist> fRecycleBin;
    Ref<IStandardAttributeList> fStandardAttributes;
    Ref<IConfigObjectList> fAutoMixRules;
    Ref<ISystemLogService> fSystemLog;
    Ref<ILogger> fLogger;
    Ref<IActionCommandController> fActionCommandController;
    Ref<ISerialPortManager> fSerialPortManager;
    Ref<IPlaybackDeviceList> fPlaybackDevices;
    Ref<IRecordDeviceList> fRecordDevices;
    Ref<IPlaybackAudioRouting> fPlaybackRouting;
    Ref<IRecordAudioRouting> fRecordRouting;
    TPlaylistItemTypes fRoutableItemTypes;
    Ref<IObserveAdapter> fObserveAdapter;
    Ref<IStrings> fRuntimeData;
    Ref<INetworkSyncModule> fNetworkSyncModule;
    std::int32_t fActiveRegionCount = 0;
    TRegionMappingArray fRegionMapping{};
    bool fFinalized = false;
};
