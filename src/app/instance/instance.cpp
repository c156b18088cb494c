// Construction of the instance: the settings it reads and the order in which it creates its
// services. The order matters: every service created later may already use the configuration,
// the dispatcher, the observe adapter and the factory.
#include "app/instance/instance.h"
#include "app/instance/dispatcher_clock.h"

#include "app/ini/configuration.h"
#include "app/factory/factory.h"
#include "app/filemanager/file_manager.h"
#include "app/factory/module_registry.h"
#include "app/instance/database_list.h"
#include "app/syslog/log_interfaces.h"
#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/config/config_sets.h"
#include "classes/config/config_values.h"
#include "classes/files/file_tools.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "classes/system/system_info.h"
#include "classes/logic/logic_engine.h"

#include <QtCore/QDir>

#include <algorithm>
#include <stdexcept>

namespace {

// Serves both as the configuration part that holds the instance-wide settings and as the program
// name in the start-up log line.
const QString kMainPart = QStringLiteral("Sendalon");

// One lock for all maker slots. It is held only while a slot is read or written, not while a maker
// runs, so a maker may itself read or install makers without blocking on it.
std::mutex gMakersLock;
TLoggerMaker gLoggerMaker;
TAudioDeviceListMaker gAudioDeviceListMaker;
TAudioRoutingMaker gAudioRoutingMaker;
TPlaylistListsMaker gPlaylistListsMaker;
TRecycleBinMaker gRecycleBinMaker;
TActionCommandControllerMaker gActionCommandControllerMaker;
TSerialPortManagerMaker gSerialPortManagerMaker;

// The makers are installed once by the program and read whenever an instance is made.
template <class TMaker>
void StoreMaker(TMaker& oSlot, TMaker iMaker)
{
    std::lock_guard lock(gMakersLock);
    oSlot = std::move(iMaker);
}
// Returns a copy, made before the lock is released. The constructor then tests and calls that
// copy, so a maker exchanged meanwhile by another thread cannot change between the test and the
// call.
template <class TMaker>
TMaker LoadMaker(const TMaker& iSlot)
{
    std::lock_guard lock(gMakersLock);
    return iSlot;
}

}  // namespace

// Storing an empty function takes a maker out again: the constructor tests each one before calling
// it and leaves the service null. Instances already made keep what their maker gave them.
void TInstanceData::SetLoggerMaker(TLoggerMaker iMaker) { StoreMaker(gLoggerMaker, std::move(iMaker)); }
TLoggerMaker TInstanceData::LoggerMaker() { return LoadMaker(gLoggerMaker); }
void TInstanceData::SetActionCommandControllerMaker(TActionCommandControllerMaker iMaker)
{
    StoreMaker(gActionCommandControllerMaker, std::move(iMaker));
}
TActionCommandControllerMaker TInstanceData::ActionCommandControllerMaker()
{
    return LoadMaker(gActionCommandControllerMaker);
}
void TInstanceData::SetAudioDeviceListMaker(TAudioDeviceListMaker iMaker)
{
    StoreMaker(gAudioDeviceListMaker, std::move(iMaker));
}
TAudioDeviceListMaker TInstanceData::AudioDeviceListMaker() { return LoadMaker(gAudioDeviceListMaker); }
void TInstanceData::SetAudioRoutingMaker(TAudioRoutingMaker iMaker) { StoreMaker(gAudioRoutingMaker, std::move(iMaker)); }
TAudioRoutingMaker TInstanceData::AudioRoutingMaker() { return LoadMaker(gAudioRoutingMaker); }
void TInstanceData::SetPlaylistListsMaker(TPlaylistListsMaker iMaker)
{
    StoreMaker(gPlaylistListsMaker, std::move(iMaker));
}
TPlaylistListsMaker TInstanceData::PlaylistListsMaker() { return LoadMaker(gPlaylistListsMaker); }
void TInstanceData::SetRecycleBinMaker(TRecycleBinMaker iMaker) { StoreMaker(gRecycleBinMaker, std::move(iMaker)); }
TRecycleBinMaker TInstanceData::RecycleBinMaker() { return LoadMaker(gRecycleBinMaker); }
void TInstanceData::SetSerialPortManagerMaker(TSerialPortManagerMaker iMaker)
{
    StoreMaker(gSerialPortManagerMaker, std::move(iMaker));
}
TSerialPortManagerMaker TInstanceData::SerialPortManagerMaker() { return LoadMaker(gSerialPortManagerMaker); }

namespace {

std::mutex gDispatcherClockMutex;
std::function<std::int64_t()> gDispatcherClock;

// The copy may be empty, which stands for the system's tick count.
std::function<std::int64_t()> DispatcherClock()
{
    std::lock_guard lock(gDispatcherClockMutex);
    return gDispatcherClock;
}

}  // namespace

void SetInstanceDispatcherClock(std::function<std::int64_t()> iClock)
{
    std::lock_guard lock(gDispatcherClockMutex);
    gDispatcherClock = std::move(iClock);
}

TInstanceData::TInstanceData(const TInstanceSettings& iSettings) : fSettings(iSettings)
{
    // The delimiter has to be there before the configuration folder is built by plain joining:
    // "/srv/radio" becomes "/srv/radio/" and then "/srv/radio/config".
    fSettings.RootFolder = IncludeTrailingDelimiterOrEmpty(fSettings.RootFolder);
    fConfigFolder = fSettings.RootFolder + QStringLiteral("config");
    // Comes before every other service because the lines below already read from it. The system
    // log does not exist yet, so a text given to Log at this point is dropped.
    fConfig = Ref<IConfiguration>(new TIniFileConfiguration(fConfigFolder, this));

    // A name given by the caller wins; the configuration only fills in an empty one. The icon text
    // below follows the same rule.
    if (fSettings.InstanceName.isEmpty())
        fSettings.InstanceName = fConfig->ReadString(kMainPart, QStringLiteral("Instance"), QStringLiteral("Name"), {});
    if (fSettings.IconText.isEmpty())
        fSettings.IconText = fConfig->ReadString(kMainPart, QStringLiteral("Instance"), QStringLiteral("IconText"), {});

    // The clock is fetched once, here. Setting another one later affects only instances made after
    // that.
    fMessageDispatcher = std::make_unique<TMessageDispatcher>(3, DispatcherClock());
    // The system log comes before everything that may report a problem while it is created.
    fSystemLog = Ref<ISystemLog>(
        Create<TSystemLog>(this, fSettings.Config.SystemLogConfig, fSettings.RootFolder).get());
    // A virtual call from a constructor: it reaches this class's version even when a derived class
    // overrides it.
    CreateMessageQueue();
    fObserveAdapter = Create<TObserveAdapter>(this);
    // The serial ports are listed once, at their first use: a device plugged in later is offered
    // after the next start. An instance made without the maker has no serial ports.
    if (TSerialPortManagerMaker maker = SerialPortManagerMaker())
        fSerialPortManager = maker(this);

    // Only 0 to 5 are passed on to the system. A value outside that range, or a refusal by the
    // system, gives a warning and leaves the priority as it was; neither stops the start-up.
    const int priority = fConfig->ReadInteger(kMainPart, QStringLiteral("Options"), QStringLiteral("PriorityClass"), 3);
    if (priority >= 0 && priority <= 5) {
        if (!SetProcessPriority(priority))
            Log(TLogCategory::lcWarning, QStringLiteral("The system refused process priority class %1").arg(priority));
    } else {
        Log(TLogCategory::lcWarning, QStringLiteral("Invalid process priority class %1 ignored").arg(priority));
    }

    // The settings are read before the factory and the services below are made, so that their
    // constructors find real values, not the members' initial ones, when they ask the instance.
    ReadSettings();
    ReadPlayoutConfig();

    fFactory = std::make_unique<TFactory>(this);
    fLogicEngine = Ref<ILogicEngine>(Create<TLogicEngine>(this).get());
    const QString extensions =
        fConfig->ReadString(kMainPart, QStringLiteral("Options"), QStringLiteral("ExtraFileExtensions"), {});
    // The extensions are separated by blanks. Empty parts are skipped, so "abc  def" with two
    // blanks registers two extensions and an empty setting registers none.
    for (const QString& extension : extensions.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        fFactory->RegisterAudioFileExtension(extension);

    CreateActionListRunner();
    fModules = Ref<IModuleList>(new TModuleList());
    fDisabledModules = Ref<IStrings>(new TStringsAdapter());

    if (TLoggerMaker maker = LoggerMaker())
        fLogger = maker(this);
    fRemoteController = Create<TRemoteController>(this);
    fFileManager = Ref<IFileManager>(Create<TFileManager>(this).get());
    // The controller observes the remote controller, so it comes after it.
    if (TActionCommandControllerMaker maker = ActionCommandControllerMaker())
        fActionCommandController = maker(this);
    // The database objects come from the classes their areas register for IID_IDatabase.
    fDatabases = Ref<IConfigObjectList>(Create<TDatabaseList>(this).get());
    // Action commands and the recycle bin: created with the subsystems that provide them. The
    // standard attributes and AutoMix rules are loaded with the other lists.
    if (TPlaylistListsMaker maker = PlaylistListsMaker())
        maker(this, fStandardAttributes, fAutoMixRules);
    if (TRecycleBinMaker maker = RecycleBinMaker())
        fRecycleBin = maker(this);

    // The list is made even when the configuration has no start values, so code that sets runtime
    // data later always starts from an existing list.
    fRuntimeData = Ref<IStrings>(new TStringsAdapter());
    if (Ref<IConfigValues> init = fConfig->ReadSectionValues(QStringLiteral("runtimedata"), QStringLiteral("Init")))
        fRuntimeData->Assign(init.get());

    ReadRegions();
    // Each device list reads its history now; the audio module fills them when it initialises.
    if (TAudioDeviceListMaker maker = AudioDeviceListMaker()) {
        // Playback comes before recording, and the routings below keep the same order. The maker
        // returns plain interfaces because the list types belong to an area above this one.
        fPlaybackDevices = maker(this, SendalonTypes::adtPlayback);
        fRecordDevices = maker(this, SendalonTypes::adtRecording);
    }
    // The routings resolve through the lists, so they come after them.
    if (TAudioRoutingMaker maker = AudioRoutingMaker()) {
        fPlaybackRouting = maker(this, SendalonTypes::adtPlayback);
        fRecordRouting = maker(this, SendalonTypes::adtRecording);
    }
    // Needs the logic engine made further up. The three states are declared as false, which agrees
    // with fOnAir and the PFL counters of a new instance.
    DeclareLogicParameters();

    // Both texts go into one arg call, which replaces the markers in a single pass; a percent sign
    // in the version text is therefore not taken for another marker.
    Log(TLogCategory::lcInfo, QStringLiteral("%1 Version %2 is starting...")
                                  .arg(kMainPart, GetProgramVersionString(true, false)));
}

// Other code may set "State/On Air" through the engine, but the two PFL states are read-only to
// it, since they follow from the instance's counters. "Execute" is write-only and is declared
// without a value because it triggers a command and has no state to show.
void TInstanceData::DeclareLogicParameters()
{
    const TParameterValueDefinition onOff = TParameterValueDefinition::NewBoolean();
    fLogicEngine->DeclareParameterWithValue(
        TParameterInfo(QStringLiteral("State/On Air"), TranslateText("On Air"), {}, onOff, paReadWrite), false);
    fLogicEngine->DeclareParameterWithValue(
        TParameterInfo(QStringLiteral("State/PFL"), TranslateText("PFL active"), {}, onOff, paRead), false);
    fLogicEngine->DeclareParameterWithValue(
        TParameterInfo(QStringLiteral("State/ExtPFL"), TranslateText("ExtPFL active"), {}, onOff, paRead), false);
    fLogicEngine->DeclareParameter(TParameterInfo(QStringLiteral("Execute"), TranslateText("Execute command"), {}, onOff, paWrite));
}

// Resetting a member that is already null does nothing, so this body also works after Finalize. A
// service added later that owns a message queue has to be let go above the reset of
// fMessageDispatcher.
TInstanceData::~TInstanceData()
{
    // Normally Finalize has run; an instance dropped without it still must not leave a queue
    // registered with the dispatcher it is about to free.
    fActionLists.reset();
    fMessageQueue.reset();
    fObserveAdapter.reset();
    fRemoteController.reset();
    fSerialPortManager.reset();
    // The routings resolve through the device lists, so they are released first, the reverse of
    // the order in which they were made.
    fPlaybackRouting.reset();
    fRecordRouting.reset();
    fPlaybackDevices.reset();
    fRecordDevices.reset();
    fModules.reset();
    fFactory.reset();
    // The logger reports what it could not hand out to the system log, so it goes first.
    fLogger.reset();
    // From here on Log finds no system log and drops its text without an error.
    fSystemLog.reset();
    fMessageDispatcher.reset();
}

void TInstanceData::CreateMessageQueue()
{
    // The queue is served by the shared default dispatcher, so a slow handler in DoProcessMessage
    // also holds up the other queues on that thread.
    fMessageQueue = std::make_unique<TSharedMessageQueue>(
        this, &GetSharedMessageDispatcher(mqtDefault), QStringLiteral("TInstanceData"), false);
    // The handler holds a bare pointer to the instance and no reference, so the queue must be gone
    // before the instance is. The destructor therefore resets it near the start.
    fMessageQueue->SetOnMessage([this](const TMessageRec& iMessage) { DoProcessMessage(iMessage); });
}

void TInstanceData::ReadSettings()
{
    IConfiguration* config = fConfig.get();
    const QString options = QStringLiteral("Options");
    const QString general = QStringLiteral("General");

    // This is the changeable name returned by GetName, with the computer's name as default. It is
    // separate from the instance name in the settings record, which comes from "Name" in section
    // "Instance".
    fName = config->ReadString(kMainPart, general, QStringLiteral("InstanceName"), GetComputerNameCached());
    fDescription = config->ReadString(kMainPart, general, QStringLiteral("Description"), {});
    // The options listed here are the defaults. The file import options below are read from the
    // same section, with defaults of their own.
    fOptions = TEnumSetConfig<TGlobalOptions>::FromConfig(
        config, kMainPart, options,
        TGlobalOptions{TGlobalOption::goFadeOutEffectiveEnd, TGlobalOption::goOutroEOFWarning,
                       TGlobalOption::goStartOnAir, TGlobalOption::goControlPanelAutoSave},
        {}, {});
    fFileImportOptions = TEnumSetConfig<TFileImportOptions>::FromConfig(
        config, kMainPart, options,
        TFileImportOptions{TFileImportOption::fioImportComment, TFileImportOption::fioImportTags,
                           TFileImportOption::fioTildeAsFadeOut, TFileImportOption::fioStripWhitespace,
                           TFileImportOption::fioImportReplayGain, TFileImportOption::fioReplayGainPreventClipping,
                           TFileImportOption::fioArtistTitleFromFilename},
        {}, {});
    fIconFolder = config->ReadString(kMainPart, options, QStringLiteral("IconFolder"), {});
    fSystemSampleRate = config->ReadInteger(kMainPart, options, QStringLiteral("SystemSampleRate"), 48000);
    // Stored in milliseconds, kept in seconds. Dividing by 1000.0 keeps the fraction: 2500 gives
    // 2.5, where an integer division would give 2.
    fDefaultFadeDuration = config->ReadInteger(kMainPart, options, QStringLiteral("FadeOutDuration"), 2000) / 1000.0;
    fTempDir = config->ReadString(kMainPart, options, QStringLiteral("TempDir"), GetTempDirectory());
    // Stored in whole seconds, kept in days, the unit of TDateTime: 3600 becomes 3600 / 86400,
    // about 0.0417. A negative offset sets the instance's time back.
    fTimeCorrection = config->ReadInteger(kMainPart, options, QStringLiteral("TimeOffset"), 0) / 86400.0;
    fRoutableItemTypes = TEnumSetConfig<TPlaylistItemTypes>::FromConfig(
        config, kMainPart, QStringLiteral("RoutableItemTypes"), TPlaylistItemTypes{}, {}, {});
}

void TInstanceData::ReadPlayoutConfig()
{
    IConfiguration* config = fConfig.get();
    // Out-of-range counts are pulled to the nearest limit: 40 becomes 32 and -1 becomes 0. Zero is
    // valid and means no playlists.
    fPlayoutConfig.PlaybackControlCount = std::clamp(
        config->ReadInteger(kMainPart, QStringLiteral("General"), QStringLiteral("PlaylistCount"), 1), 0,
        MAX_PLAYBACK_CONTROLS);
    // Reads all 32 entries, whatever the playlist count, so each entry holds a valid number from 1
    // to 8. The sections count from 0: the first playlist is "Playlist0".
    for (int n = 0; n < MAX_PLAYBACK_CONTROLS; ++n)
        fPlayoutConfig.PlayerCount[n] = std::clamp(
            config->ReadInteger(kMainPart, QStringLiteral("Playlist%1").arg(n), QStringLiteral("PlayerCount"), 2), 1, 8);

    const QString cartwall = QStringLiteral("Cartwall");
    if (config->ReadOnOff(kMainPart, cartwall, QStringLiteral("Enabled"), true)) {
        // Each side is limited before they are multiplied, so the total lies between 1 and 1024;
        // the defaults give 3 * 1 = 3 players.
        const int x = std::clamp(config->ReadInteger(kMainPart, cartwall, QStringLiteral("PlayerCountX"), 3), 1, 32);
        const int y = std::clamp(config->ReadInteger(kMainPart, cartwall, QStringLiteral("PlayerCountY"), 1), 1, 32);
        fPlayoutConfig.CartPlayerCount = x * y;
    } else {
        fPlayoutConfig.CartPlayerCount = 0;
    }

    const int endMon = config->ReadInteger(kMainPart, QStringLiteral("Options"), QStringLiteral("EndMonDuration"), 10);
    // Values from 1000 up are taken as milliseconds, smaller ones as seconds: 10 stays 10, while
    // 2500 becomes 2 because the integer division drops the rest.
    fEndMonDuration = endMon >= 1000 ? double(endMon / 1000) : double(endMon);
    // A new instance starts off air here even if goStartOnAir is set; the option is only read in
    // ReadSettings.
    fOnAir = false;
}

void TInstanceData::ReadRegions()
{
    IConfiguration* config = fConfig.get();
    const QString regions = QStringLiteral("Regions");
    // Limited to 255 because the region arrays have 256 entries and entry 0 is not a numbered
    // region.
    fActiveRegionCount = std::clamp(config->ReadInteger(kMainPart, regions, QStringLiteral("ActiveCount"), 0), 0, 255);
    StrToByteMap(config->ReadString(kMainPart, regions, QStringLiteral("Mapping"), {}), fRegionMapping);
    // Only the array of all regions has an entry 0, the common one; fRegionConfig[0] stays empty.
    // The loop starts at 1 and so leaves both as they are.
    fAllRegionConfig[0] = {QStringLiteral("COMMON"), TranslateText("Common")};
    // Reads every region, also those beyond the active count, so names of inactive regions are
    // available too. Region 7, for example, takes its code from "Code7" and its name from "Item7".
    for (int n = 1; n <= 255; ++n) {
        fRegionConfig[n].Code = config->ReadString(kMainPart, regions, QStringLiteral("Code%1").arg(n), {});
        fRegionConfig[n].Name = config->ReadString(kMainPart, regions, QStringLiteral("Item%1").arg(n), {});
        fAllRegionConfig[n] = fRegionConfig[n];
    }
}

void TInstanceData::Log(TLogCategory iCategory, const QString& iText)
{
    // The check is needed because Log can be called before the system log is made and after the
    // destructor has released it.
    if (fSystemLog)
        fSystemLog->Log(iCategory, iText);
}

// ---------------------------------------------------------------------------------------------
// Getters

IMessageDispatcher* TInstanceData::GetMessageDispatcher() { return fMessageDispatcher.get(); }
// The caller gets a bare pointer without a reference of its own and must not use it once the
// instance has let the service go.
ISystemLog* TInstanceData::GetSystemLog() { return fSystemLog.get(); }
IConfiguration* TInstanceData::GetConfig() { return fConfig.get(); }

// The lock keeps the read apart from a change of the options on another thread. As fMutex is
// recursive, a thread that already holds it may call this and the getters below.
bool TInstanceData::HasOption(TGlobalOption iOption)
{
    std::lock_guard lock(fMutex);
    return fOptions.Contains(iOption);
}

Ref<IConfigValues> TInstanceData::ReadSectionValues(const QString& iCategory, const QString& iSection)
{
    return fConfig->ReadSectionValues(iCategory, iSection);
}

void TInstanceData::DeleteKey(const QString& iCategory, const QString& iSection, const QString& iKey)
{
    fConfig->DeleteKey(iCategory, iSection, iKey);
}

TGlobalOptions TInstanceData::GetOptions()
{
    std::lock_guard lock(fMutex);
    return fOptions;
}
QString TInstanceData::GetName()
{
    std::lock_guard lock(fMutex);
    return fName;
}
QString TInstanceData::GetDescription()
{
    std::lock_guard lock(fMutex);
    return fDescription;
}
double TInstanceData::GetDefaultFadeDuration()
{
    std::lock_guard lock(fMutex);
    return fDefaultFadeDuration;
}
double TInstanceData::GetEndMonDuration()
{
    std::lock_guard lock(fMutex);
    return fEndMonDuration;
}
// The time correction has a mutex of its own, so reading it does not wait for a thread that holds
// fMutex.
double TInstanceData::GetTimeCorrection()
{
    std::lock_guard lock(fTimeCorrectionMutex);
    return fTimeCorrection;
}
bool TInstanceData::GetOnAir()
{
    std::lock_guard lock(fMutex);
    return fOnAir;
}
std::int32_t TInstanceData::GetActiveRegionCount()
{
    std::lock_guard lock(fMutex);
    return fActiveRegionCount;
}
// Returns the whole array by value, so the caller can go through it without a lock and sees one
// consistent state. The strings are implicitly shared by Qt, which keeps the copy cheap.
TRegionConfigArray TInstanceData::GetRegionConfig()
{
    std::lock_guard lock(fMutex);
    return fRegionConfig;
}
TAllRegionConfigArray TInstanceData::GetAllRegionConfig()
{
    std::lock_guard lock(fMutex);
    return fAllRegionConfig;
}
TRegionMappingArray TInstanceData::GetRegionMapping()
{
    std::lock_guard lock(fMutex);
    return fRegionMapping;
}
// Each call makes a new list, filled under the lock. Changing it does not touch the instance's
// data; changes go through SetRuntimeData, which also tells the observers.
Ref<IStrings> TInstanceData::GetRuntimeData()
{
    std::lock_guard lock(fMutex);
    Ref<IStrings> copy(new TStringsAdapter());
    if (fRuntimeData)
        copy->Assign(fRuntimeData.get());
    return copy;
}

IFactory* TInstanceData::GetFactory() { return fFactory.get(); }
// The lock covers only the reading of the pointer, not what the caller does with the list
// afterwards. The same holds for the three getters after GetDisabledModules.
IModuleList* TInstanceData::GetModules()
{
    std::lock_guard lock(fMutex);
    return fModules.get();
}
Ref<IStrings> TInstanceData::GetDisabledModules()
{
    std::lock_guard lock(fMutex);
    Ref<IStrings> copy(new TStringsAdapter());
    if (fDisabledModules)
        copy->Assign(fDisabledModules.get());
    return copy;
}
IRemoteController* TInstanceData::GetRemoteController()
{
    std::lock_guard lock(fMutex);
    return fRemoteController.get();
}
IObserveAdapter* TInstanceData::GetObserveAdapter()
{
    std::lock_guard lock(fMutex);
    return fObserveAdapter.get();
}
// Null as long as no network sync module is set, so callers have to check the result.
INetworkSyncModule* TInstanceData::GetNetworkSyncModule()
{
    std::lock_guard lock(fMutex);
    return fNetworkSyncModule.get();
}
