#pragma once
// The root object of a running configuration: it reads the instance-wide settings, creates and
// owns the central services and loads the modules. A main window creates it on a settings
// record, calls Initialize at once and Finalize before letting it go.
//
// Services whose subsystems are not part of this program yet (device lists, routings,
// now-playing logger, databases, file manager, recycle bin, standard attributes, AutoMix
// rules, action commands, logic engine, serial ports) are declared here by what the instance
// needs of them. Their getters return null until those services exist; the life cycle skips a
// service that is absent.
#include "app/factory/factory.h"  // IConfigurationSections
#include "app/filedata/file_data.h"  // IInstanceTempFiles
#include "app/instance/command_vocabulary.h"  // ICommandTextCheck
#include "classes/texts/byte_set.h"
#include "classes/enums/enum_types.h"
#include "classes/model/instance_data.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/model/observable.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtCore/QVariant>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class ISQLConnection;
class IConfigObjectList;
class IModule;
class IModuleList;
class IObserveAdapter;
class IPlaylist;
class IPlaylistItem;
class IPersistentStorage;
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

// A serial port that every remote, action and script naming it shares ("COM%d"). It lives as
// long as the instance's manager. What arrives on it reaches its observers and the subscribers
// of MSG_COMPORT_DATA (data 0: the port name, 1: the bytes as a QByteArray) on their own queues.
// Any thread.
inline constexpr QUuid IID_IComPort{0x3D5A90C2, 0x61E4, 0x4B7F, 0x9A, 0x28, 0x0E, 0xB3, 0x47, 0xC5, 0x1D, 0x86};
class IComPort : public virtual IObservable {
public:
    // Baud rate and data bits as given; parity by its letter ('E', 'M', 'O', 'S', anything else
    // none); iStopBits 1 gives one stop bit, 1.5 and 2 give two, other values leave them. An open
    // port takes them at once.
    virtual void SetParameters(int iBaudRate, int iByteSize, double iStopBits, char iParity) = 0;
    // Buffer sizes in bytes; above 65535 raises ERangeError.
    virtual void SetRxBuffer(int iSize) = 0;
    virtual void SetTxBuffer(int iSize) = 0;
    // Opens the port's device with the settings of its section in part "serial"; an open port
    // stays as it is. Raises when the name stands for no device or the device cannot be opened.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Hands the bytes to the port's own thread and returns at once; they are written in the
    // order they were handed over, each whole.
    virtual void SendStr(const QByteArray& iData) = 0;
    // The number of "COM%d".
    virtual int GetPort() = 0;
    virtual void SetDTR(bool iValue) = 0;
    virtual QString GetPortName() = 0;
    // The device the name stands for; empty when none.
    virtual QString GetDevicePath() = 0;
    virtual bool IsOpen() = 0;
};

// The instance's serial ports: the names offered ("COM%d") and one shared port per name.
// Each name stands for a device: a "Device" key in the name's section of part "serial" pins it;
// the devices found at start-up that no name pins take the lowest free numbers in the sorted
// order of their stable paths (/dev/serial/by-id links where there are some). Any thread.
class ISerialPortManager : public virtual IInterface {
public:
    // A new copy of the names, by number.
    virtual Ref<IStrings> GetPortList() = 0;
    // The one port of that name, made on the first request; a name not in the list raises
    // "Invalid serial port: %s".
    virtual Ref<IComPort> GetPort(const QString& iName) = 0;
    // The device a listed name stands for; empty when none.
    virtual QString GetDevicePath(const QString& iName) = 0;
};
class ILoggerService;  // the now-playing logger (app/syslog/log_interfaces.h)
class IActionCommandController : public virtual IInterface {
public:
    // Raises on a file it cannot read.
    virtual void LoadFromFile(const QString& iFileName) = 0;
    // The command text of every user-defined action command, enabled or not, in list order,
    // read under the controller's read lock.
    virtual QStringList GetCommandTexts() = 0;
};
// An ordered list of actions run one after the other (tools/actions/action_list.h). The factory
// makes the action lists for IID_IActionList; areas below the actions hold lists through this
// interface only.
//
// iDefaultPlaylist is the 0-based playlist that actions naming none act on; iTimeOffset
// (seconds) is added to each action's own time offset when it expands variables. Standard
// lists, remotes, cue markers and user-defined commands pass 0 and 0.
inline constexpr QUuid IID_IActionList{0x9C41E2D7, 0x5B08, 0x4F6A, 0x83, 0x1E, 0x6D, 0x2A, 0xF0, 0x94, 0xB7, 0x3C};
class IActionList : public virtual IInterface {
public:
    // Raises on a file it cannot read; the list is then as it was.
    virtual void LoadFromFile(const QString& iFileName) = 0;
    // Runs the actions in the caller's thread before returning. A failing action is logged and
    // switches the run to the emergency actions; nothing is raised.
    virtual void Execute(int iDefaultPlaylist, int iTimeOffset) = 0;
    // Runs a copy of the list on a worker thread and returns at once: callers that hold a lock
    // (an audio source passing a marker) never wait for an action.
    virtual void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) = 0;
    // The captions of the actions, joined with ", ".
    virtual QString GetCaptions() = 0;
    virtual int GetActionCount() = 0;
};
class IFileManager;  // file_manager.h
// The items removed from the playout playlists (the playlist area's TRecycleBinPlaylist, also
// an IPlaylist); made by the maker the program installs.
class IRecycleBinPlaylist : public virtual IInterface {
public:
    virtual int GetMaxSize() = 0;
    virtual void SetMaxSize(int iValue) = 0;
};
class IStandardAttributeList : public virtual IInterface {
public:
    virtual void LoadFromFile(const QString& iFileName) = 0;
};
// The device lists belong to the audio model (audio/input/audio_device_list.h), which lies above
// this area: the instance holds them as plain interfaces made by the maker the program installs,
// and their typed getters are defined down there.
// The instance's standard attribute and AutoMix rule lists, for code that holds only
// IInstanceData (the playlist's AutoMix); null when the instance was made without them.
class IInstanceLists : public virtual IInterface {
public:
    virtual IStandardAttributeList* GetStandardAttributes() = 0;
    virtual IConfigObjectList* GetAutoMixRules() = 0;
};
class IAudioDeviceList;
class IPlaybackDeviceList;
class IRecordDeviceList;
// The routings too (audio/routing/audio_routing.h).
class IPlaybackAudioRouting;
class IRecordAudioRouting;
// A module that carries network messages between instances; it notifies MSG_MESSAGE_RECEIVED
// [type, sender] with the data as payload for each message from another instance.
class INetworkSyncModule : public virtual IObservable {
public:
    // Sends to the other instances. Any thread, never blocks on the network.
    virtual void BroadcastMessage(const QString& iType, IPersistentStorage* iData) = 0;
};

// ---------------------------------------------------------------------------------------------

class TInstanceData;
// Makes the instance's now-playing logger; installed by the program before it creates an
// instance (the logger's area lies above this one). An instance made without one has no logger.
using TLoggerMaker = std::function<Ref<ILoggerService>(TInstanceData*)>;
// Makes one of the instance's device lists (playback, then recording, when the instance is
// made); installed by the program like the logger maker. An instance made without one has no
// device lists.
using TAudioDeviceListMaker = std::function<Ref<IInterface>(TInstanceData*, SendalonTypes::TAudioDeviceType)>;
// Makes one of the instance's audio routings (playback, then recording, right after the device
// lists) with its default nodes and stored assignment; installed like the device-list maker.
using TAudioRoutingMaker = std::function<Ref<IInterface>(TInstanceData*, SendalonTypes::TAudioDeviceType)>;
// Makes the instance's standard attribute list and AutoMix rule list when the instance is made
// (their classes belong to the playlist area); installed by the program like the logger maker.
// An instance made without one has neither.
using TPlaylistListsMaker = std::function<void(TInstanceData*, Ref<IStandardAttributeList>& oStandardAttributes,
                                               Ref<IConfigObjectList>& oAutoMixRules)>;
// Makes the instance's recycle bin; installed by the program like the logger maker. An instance
// made without one has no recycle bin, and removed items are simply let go.
using TRecycleBinMaker = std::function<Ref<IRecycleBinPlaylist>(TInstanceData*)>;
// Makes the instance's action-command controller when the instance is made (its classes lie
// above this area); installed by the program like the logger maker. An instance made without
// one has no user-defined commands unless one is handed over with SetActionCommandController.
using TActionCommandControllerMaker = std::function<Ref<IActionCommandController>(TInstanceData*)>;
// Made with the instance; installed by the program (the remote area's serial port manager).
using TSerialPortManagerMaker = std::function<Ref<ISerialPortManager>(TInstanceData*)>;
// How long the instance waits at shutdown for the logger to hand out what is still queued, in
// milliseconds.
inline constexpr std::uint32_t LOGGER_DRAIN_TIMEOUT = 2000;

class TInstanceData : public TInterfacedObject,
                      public IInstanceData,
                      public IInstanceFadeSettings,
                      public IInstanceTempFiles,
                      public IConfigurationSections,
                      public IInstanceFactory,
                      public IInstanceLists,
                      public IInstanceLogicEngine,
                      public ICommandTextCheck {
public:
    // Reads the settings and creates the services. A service constructor's error propagates.
    explicit TInstanceData(const TInstanceSettings& iSettings);

    static void SetLoggerMaker(TLoggerMaker iMaker);
    static void SetActionCommandControllerMaker(TActionCommandControllerMaker iMaker);
    static TActionCommandControllerMaker ActionCommandControllerMaker();
    static TLoggerMaker LoggerMaker();
    static void SetAudioDeviceListMaker(TAudioDeviceListMaker iMaker);
    static TAudioDeviceListMaker AudioDeviceListMaker();
    static void SetAudioRoutingMaker(TAudioRoutingMaker iMaker);
    static TAudioRoutingMaker AudioRoutingMaker();
    static void SetPlaylistListsMaker(TPlaylistListsMaker iMaker);
    static TPlaylistListsMaker PlaylistListsMaker();
    static void SetRecycleBinMaker(TRecycleBinMaker iMaker);
    static TRecycleBinMaker RecycleBinMaker();
    static void SetSerialPortManagerMaker(TSerialPortManagerMaker iMaker);
    static TSerialPortManagerMaker SerialPortManagerMaker();

    // IInstanceData
    IMessageDispatcher* GetMessageDispatcher() override;
    ISystemLog* GetSystemLog() override;
    IConfiguration* GetConfig() override;
    bool HasOption(TGlobalOption iOption) override;
    // The local date-time plus the time correction.
    TDateTime FakeNow() override;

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

    // ---- Runtime state. Any thread. A change others must know of is broadcast through the
    // observe adapter while the guarding lock is held, so observers see changes in the order
    // they were made. Nothing here is written back to the configuration.

    QString GetProductName() const;
    void GetProductVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild, QString& oBetaName) const;

    QString GetName();
    // MSG_INSTANCE_CHANGE when the value changes.
    void SetName(const QString& iValue);
    QString GetDescription();
    void SetDescription(const QString& iValue);
    TGlobalOptions GetOptions();
    void SetOptions(const TGlobalOptions& iValue);

    TUserLevel GetUserLevel();
    QString GetUserName();
    // An empty user name tries the local passwords ("passwords" [LocalPasswords], Admin before
    // Manager); a named user is checked against the user store when [General] "DatabaseAuth"
    // is on. EMessage "Access denied." otherwise, with level and name unchanged.
    // MSG_INSTANCE_USERLOGIN [level, name] on success.
    void UserLogin(const QString& iUser, const QString& iPassword);
    void UserLogout();
    // The scope of the user store under which users log in to this program; the scope's
    // permission text of a user is his level ("Manager" or "Admin").
    static inline const QString USER_STORE_SCOPE = QStringLiteral("Sendalon");
    // A new connection to the local user store, "auth.db" in the configuration folder, made
    // with its tables when missing. Raises when the file cannot be opened or created.
    Ref<ISQLConnection> GetAuthDatabaseConnection();
    // The task's level from "passwords" [UserTaskLevels]; nobody may do a disabled task, and
    // a user who is not logged in only what anyone may do.
    bool UserCanPerformTask(TUserTask iTask);

    // Days.
    double GetTimeCorrection();
    // MSG_INSTANCE_TIMECORRECTION_CHANGE, sent before the new value can be read elsewhere.
    void SetTimeCorrection(double iValue);

    // A copy of the [Init] values of "runtimedata" and what was set since.
    Ref<IStrings> GetRuntimeData();
    // Empty when none.
    QString GetRuntimeData(const QString& iKey);
    // MSG_RUNTIMEDATA_CHANGE [key, value] when the stored value differs; an empty value
    // removes the key.
    void SetRuntimeData(const QString& iKey, const QString& iValue);

    std::int32_t GetActiveRegionCount();
    TRegionConfigArray GetRegionConfig();
    TAllRegionConfigArray GetAllRegionConfig();
    TRegionMappingArray GetRegionMapping();
    // Names of regions 1..255 (iAll) or 1..active count; an unnamed region reads "Region n".
    Ref<IStrings> GetEffectiveRegionNames(bool iAll);
    // The same up to the highest named region; empty when no region has a name.
    Ref<IStrings> GetDefinedRegionNames();

    bool GetOnAir();
    void SetOnAir(bool iValue);
    // On a change: MSG_INSTANCE_ONAIRCHANGE [value, source], the logic parameter "State/On Air"
    // and the standard action list of the new state, started in the background.
    void SetOnAirEx(bool iValue, const QString& iSource);

    // The new count. At 1 after an increment, or 0 after a decrement, the PFL state changes:
    // MSG_INSTANCE_PFLON / MSG_INSTANCE_PFLOFF, "State/PFL" and the standard action list. A
    // decrement at 0 stays at 0 and is logged as an error of the caller.
    std::int32_t IncPFLCount();
    std::int32_t DecPFLCount();
    std::int32_t GetPFLCount();
    // The same for PFL outside the players (MSG_INSTANCE_EXTPFLON/OFF, "State/ExtPFL").
    std::int32_t IncExtPFLCount();
    std::int32_t DecExtPFLCount();
    std::int32_t GetExtPFLCount();

    double GetDefaultFadeDuration() override;
    void SetDefaultFadeDuration(double iSeconds);
    double GetEndMonDuration();
    void SetEndMonDuration(double iSeconds);

    // The temporary folder + "Sendalon-" + a new GUID in braces + iExtension (with its dot).
    QString GetTempFilename(const QString& iExtension) override;

    // MSG_NETWORKMSG [type, "" (local sender)] with the data as payload to the instance's
    // observers; the other instances are reached when a network sync module is loaded.
    void SendNetworkMessage(const QString& iType, IPersistentStorage* iData);

    // Seconds the freeze detection waits before it reports the program as hung; set by the
    // command FREEZETIMEOUT.
    std::int32_t GetFreezeTimeout();

    // The vocabulary of text commands of this configuration, naturally sorted; new each call.
    Ref<IStrings> GetCommandList();
    // Whether iCommand is a command of the vocabulary or of one of the command forms with
    // arguments (CommandForms). A text that is neither (a typo, a lower-case command) is
    // logged once per text as a warning naming iSource; it still goes out as sent. Any thread.
    bool CheckCommandText(const QString& iCommand, const QString& iSource) override;

    // IInstanceFactory: library code reaches the factory (and loading lists its classes) here.
    IFactory* GetFactory() override;
    IModuleList* GetModules();
    // Always empty: every registered module is loaded.
    Ref<IStrings> GetDisabledModules();
    IRemoteController* GetRemoteController();
    IObserveAdapter* GetObserveAdapter();
    INetworkSyncModule* GetNetworkSyncModule();
    // Made with the instance and kept to its end: the instance's queue observes it, and the
    // instance publishes its own state there ("State/On Air", "State/PFL", "State/ExtPFL").
    // Typed: LogicEngineOf (classes/model/logic_engine_intf.h).
    Ref<IObservable> GetLogicEngine() override;
    // The playback-control subsystem hands its engine to the instance here, before Initialize,
    // until the instance creates the engine itself.
    void SetLogicEngine(Ref<ILogicEngine> iValue);
    // The same for the action-command controller.
    void SetActionCommandController(Ref<IActionCommandController> iValue);
    ILoggerService* GetLogger() { return fLogger.get(); }
    IActionCommandController* GetActionCommandController() { return fActionCommandController.get(); }
    // Loads the standard list's file ("<root>config\<Key>Actions.qva"; a missing file is an
    // empty list) and runs it on the instance's action-list worker, after the lists asked for
    // before it. iDefaultPlaylist: the playlist its actions act on when they name none.
    void RunStandardActionList(TStandardActionList iKind, int iDefaultPlaylist = 0);
    IConfigObjectList* GetDatabases() { return fDatabases.get(); }
    IFileManager* GetFileManager() { return fFileManager.get(); }
    ISerialPortManager* GetSerialPortManager() { return fSerialPortManager.get(); }
    IRecycleBinPlaylist* GetRecycleBin() { return fRecycleBin.get(); }
    IStandardAttributeList* GetStandardAttributes() override { return fStandardAttributes.get(); }
    IConfigObjectList* GetAutoMixRules() override { return fAutoMixRules.get(); }
    // The item configured under the kind's key in section [Repository] (the hook opener, sweeper
    // and closer of containers), made from its file with the factory's default import tasks but
    // no database lookup; null when none is configured or the file cannot be made into an item
    // (logged). Defined by the file item area (fileitems/import/repository_item.cpp).
    Ref<IPlaylistItem> GetRepositoryItem(SendalonTypes::TRepositoryItem iItem);
    // Null when the instance was made without a device-list maker. Defined by the audio model
    // (audio/input/instance_device_lists.cpp): callers link it for the types anyway.
    IPlaybackDeviceList* GetPlaybackDevices();
    IRecordDeviceList* GetRecordDevices();
    IAudioDeviceList* GetAudioDevices(SendalonTypes::TAudioDeviceType iDeviceType);
    // The same without the types, for code below the audio model.
    IInterface* GetPlaybackDeviceListObject() { return fPlaybackDevices.get(); }
    IInterface* GetRecordDeviceListObject() { return fRecordDevices.get(); }
    // Null without a routing maker. Defined by the audio model (audio/routing/instance_routings.cpp).
    IPlaybackAudioRouting* GetPlaybackRouting();
    IRecordAudioRouting* GetRecordRouting();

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
    // The instance's own messages, on the "Default" dispatch thread: its commands (MSG_EXECUTE),
    // the logic engine's parameter updates and network messages from other instances.
    virtual void DoProcessMessage(const TMessageRec& iMessage);

private:
    void ReadSettings();
    void ReadPlayoutConfig();
    void ReadRegions();
    // The instance's own parameters, with the engine made in the constructor.
    void DeclareLogicParameters();
    void LoadConfiguredLists();
    void Broadcast(TMessageType iType);
    void Broadcast(TMessageType iType, const TVariantArray& iData, Ref<IInterface> iExtData = nullptr);
    void Log(TLogCategory iCategory, const QString& iText);
    void SetLogicParameter(const QString& iID, const TParameterValue& iValue);
    // One step of a PFL counter, under fMutex.
    std::int32_t ChangePFLCount(std::int32_t& ioCount, int iDelta, bool iExternal);
    // Standard action lists and RUNACTIONLIST run on a worker of their own, one after the
    // other, never on the dispatch thread that serves the instance and its neighbours.
    void CreateActionListRunner();
    void ExecuteActionListFile(const QString& iFileName, bool iMustExist, int iDefaultPlaylist);
    void RunActionListFile(const QString& iFileName);
    void ExecuteCommandText(const QString& iCommand);
    bool TryLocalLogin(const QString& iPassword);
    bool TryUserStoreLogin(const QString& iUser, const QString& iPassword);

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
    Ref<ISystemLog> fSystemLog;
    Ref<ILoggerService> fLogger;
    Ref<IActionCommandController> fActionCommandController;
    Ref<ISerialPortManager> fSerialPortManager;
    Ref<IInterface> fPlaybackDevices;  // an IPlaybackDeviceList
    Ref<IInterface> fRecordDevices;  // an IRecordDeviceList
    Ref<IInterface> fPlaybackRouting;
    Ref<IInterface> fRecordRouting;
    TPlaylistItemTypes fRoutableItemTypes;
    Ref<IObserveAdapter> fObserveAdapter;
    Ref<IStrings> fRuntimeData;
    Ref<INetworkSyncModule> fNetworkSyncModule;
    std::int32_t fActiveRegionCount = 0;
    TRegionMappingArray fRegionMapping{};
    bool fFinalized = false;
    TUserLevel fUserLevel = ulNone;
    QString fUserName;
    std::int32_t fPFLCount = 0;
    std::int32_t fExtPFLCount = 0;
    std::int32_t fFreezeTimeout = 0;
    struct TActionListRunner;
    std::shared_ptr<TActionListRunner> fActionLists;  // shared_ptr: the type is private to its unit
    struct TCommandCheck;
    std::shared_ptr<TCommandCheck> fCommandCheck;  // made at the first check
};
