/*
 * Brings up and tears down an instance's audio. Initialize runs in a fixed order: settings first,
 * because making the engine reads the worker count from them, then the engine, the file
 * extensions, the no-audio devices and last the sound-card managers. Finalize takes the devices
 * and managers away again but leaves the engine standing. Objects are built and released outside
 * the module's lock, which is held just long enough to store or clear the fields. The remaining
 * methods read or replace those fields from whatever thread calls them.
 */
#include "audio/module/bass_audio_module.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/output/bass_playback_device.h"
#include "classes/config/config_sets.h"
#include "platform/audio/devices/device_registry.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <algorithm>

using SendalonTypes::TLogCategory;

namespace {

const QString kBassCategory = QStringLiteral("bass");
const QString kGeneralSection = QStringLiteral("General");
// Both no-audio devices are entered under this class and Finalize removes them from the lists by
// it, so creation and removal must keep using the same value.
const QString kNoAudioClass = NOAUDIO_DEVICE_ID;

// The audio file extensions the decoders open, in the order they are offered.
const char* const kAudioFileExtensions[] = {"mp3", "mp2",  "mus", "00",  "01",  "02",  "03",  "mpa",  "ogg", "wav",
                                            "aif", "aiff", "m4a", "m4b", "aac", "3gp", "wma", "flac", "opus"};

}  // namespace

// ReadGeneralValues casts 0 to BASS_GENERAL_KEY_COUNT - 1 to the enum and asks for a name here, so
// a new key needs its enumerator, its case and a higher count together. Index 5, for example,
// gives "UpdateThreads".
QString BassGeneralKeyName(TBassGeneralKey iKey)
{
    switch (iKey) {
    case TBassGeneralKey::NetworkBuffer:
        return QStringLiteral("NetworkBuffer");
    case TBassGeneralKey::NetworkPreBuffer:
        return QStringLiteral("NetworkPreBuffer");
    case TBassGeneralKey::NetworkConnectionTimeout:
        return QStringLiteral("NetworkConnectionTimeout");
    case TBassGeneralKey::NetworkReadTimeout:
        return QStringLiteral("NetworkReadTimeout");
    case TBassGeneralKey::UpdatePeriod:
        return QStringLiteral("UpdatePeriod");
    case TBassGeneralKey::UpdateThreads:
        return QStringLiteral("UpdateThreads");
    case TBassGeneralKey::AsyncFileBuffer:
        return QStringLiteral("AsyncFileBuffer");
    case TBassGeneralKey::DeviceBuffer:
        return QStringLiteral("DeviceBuffer");
    case TBassGeneralKey::DeviceUpdatePeriod:
        return QStringLiteral("DeviceUpdatePeriod");
    }
    // Reached for a number outside the enumerators; the caller then gets a null string as the key
    // name.
    return {};
}

// A null instance, or one of another class, gets 48000 instead of an error, because dynamic_cast
// yields null for both.
int InstanceSystemSampleRate(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? instance->GetSystemSampleRate() : 48000;
}

sendalon::audio::EngineOptions TBassAudioModuleSetup::DefaultEngineOptions()
{
    sendalon::audio::EngineOptions options;
    options.mode = sendalon::audio::EngineMode::Realtime;
    options.eventThread = true;
    return options;
}

void TBassAudioModule::DeclareClass(TClassDecl& c) { c.ID("BassAudio").Description("Audio engine"); }

namespace {
// The function-local static is made on first use, so the setup can be stored or read without
// depending on the order in which globals are initialised.
std::optional<TBassAudioModuleSetup>& ProgramSetup()
{
    static std::optional<TBassAudioModuleSetup> setup;
    return setup;
}
}  // namespace

// Passing nothing empties the stored setup, and modules made afterwards get the defaults again.
void SetProgramAudioModuleSetup(std::optional<TBassAudioModuleSetup> iSetup) { ProgramSetup() = std::move(iSetup); }

// value_or copies the stored setup into the new module, so a later SetProgramAudioModuleSetup does
// not reach a module that already exists.
TBassAudioModule::TBassAudioModule(IInstanceData* iInstance)
    : TBassAudioModule(iInstance, ProgramSetup().value_or(TBassAudioModuleSetup {}))
{ }

TBassAudioModule::TBassAudioModule(IInstanceData* iInstance, TBassAudioModuleSetup iSetup)
    : TModule(iInstance), fSetup(std::move(iSetup))
{ }

// The engine goes last: the devices and sinks dropped by Finalize, and whatever channels other
// objects still held, are gone by now.
TBassAudioModule::~TBassAudioModule() = default;

// Falls back to the other instance accessor when the module instance is null; with no instance or
// no log the text is dropped silently.
void TBassAudioModule::LogText(TLogCategory iCategory, const QString& iText)
{
    IInstanceData* instance = ModuleInstance() ? ModuleInstance() : Instance();
    if (ISystemLog* log = instance ? instance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

void TBassAudioModule::Initialize()
{
    TModule::Initialize();
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    // The later steps rely on this check: CreateNoAudioDevices casts the same pointer without
    // testing it.
    if (!instance)
        throw EModuleError(QStringLiteral("The audio module needs a full instance"));
    IConfiguration* config = instance->GetConfig();

    // Fetched, changed in one field and put back, so that the other backend settings keep their
    // values; done before the managers are made.
    sendalon::audio::DeviceBackendSettings backend = sendalon::audio::GetDeviceBackendSettings();
    backend.clientName = QStringLiteral("Sendalon");
    sendalon::audio::SetDeviceBackendSettings(backend);

    ReadGeneralValues(config);
    CreateEngine();

    const auto options = TEnumSetConfig<BassTypes::TBassOptions>::FromConfig(
        config, kBassCategory, QStringLiteral("Options"), BassTypes::TBassOptions {}, QString(), QString());
    const int prebuffer
        = config->ReadInteger(kBassCategory, kGeneralSection, QStringLiteral("DefaultRecordingPrebufferLength"), 0);
    const int threshold
        = config->ReadInteger(kBassCategory, kGeneralSection, QStringLiteral("SilenceDetectionThreshold"), -30);
    {
        // The configuration was read into locals first, so the lock covers three assignments and
        // no configuration access.
        TUpdateScope update(*this);
        fOptions = options;
        fDefaultRecordingPrebufferLength = prebuffer;
        fSilenceDetectionThreshold = threshold;
    }

    RegisterAudioFileExtensions();
    CreateNoAudioDevices();
    // Without both conditions the three managers stay null, while the no-audio devices are there
    // in either case.
    if (fSetup.DeviceFamilies && instance->GetConfigParts().Contains(TInstanceConfigPart::icpAudio))
        CreateDeviceManagers();
}

void TBassAudioModule::ReadGeneralValues(IConfiguration* iConfig)
{
    // Collected in a fresh array and stored in one go: a key that is missing or refused now ends
    // up not set, even if an earlier Initialize had a value for it.
    std::array<std::optional<int>, BASS_GENERAL_KEY_COUNT> values;
    for (int index = 0; index < BASS_GENERAL_KEY_COUNT; ++index) {
        const QString key = BassGeneralKeyName(TBassGeneralKey(index));
        const QString text = iConfig->ReadString(kBassCategory, kGeneralSection, key, QString()).trimmed();
        if (text.isEmpty())
            continue;
        bool ok = false;
        // Base 10 refuses "0x10", and a number too large for int, such as "3000000000", fails as
        // well. " 250 " was trimmed and is taken as 250; "-5" parses but is refused for its sign.
        const int value = text.toInt(&ok, 10);
        // A bad value in one key must not cost the station its audio: the engine's own
        // default stays and the log says why.
        if (!ok || value < 0) {
            LogText(TLogCategory::lcWarning,
                    QStringLiteral("Ignoring audio setting %1=%2 in section General: not a non-negative integer")
                        .arg(key, text));
            continue;
        }
        values[std::size_t(index)] = value;
    }
    TUpdateScope update(*this);
    fGeneralValues = values;
}

void TBassAudioModule::CreateEngine()
{
    // A second Initialize keeps the engine that channels may still be using, so a changed
    // "UpdateThreads" has no effect on it.
    if (fEngine)
        return;
    sendalon::audio::EngineOptions options = fSetup.EngineOptions;
    // An unset value or 0 leaves the setup's own worker count alone; larger values are capped, so
    // 40 becomes 16.
    if (const std::optional<int> threads = GetGeneralValue(TBassGeneralKey::UpdateThreads); threads && *threads > 0)
        options.readAheadThreads = std::min(*threads, 16);
    fEngine = std::make_unique<sendalon::audio::Engine>(options);
}

void TBassAudioModule::RegisterAudioFileExtensions()
{
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    IFactory* factory = instance ? instance->GetFactory() : nullptr;
    if (!factory)
        return;
    for (const char* extension : kAudioFileExtensions)
        factory->RegisterAudioFileExtension(QString::fromLatin1(extension));
}

void TBassAudioModule::CreateNoAudioDevices()
{
    // The unchecked cast holds because Initialize has already thrown for any other kind of
    // instance; call this from nowhere that skips that check.
    auto* instance = static_cast<TInstanceData*>(ModuleInstance());
    Ref<IAudioSinkProvider> provider
        = Create<TBassNoAudioSinkProvider>(instance, fSetup.NoAudioClock, fSetup.NoAudioOwnThread);
    Ref<IPlaybackDevice> playback
        = Create<TBassPlaybackDevice>(instance, provider, 0, 2, 1, kNoAudioClass, NOAUDIO_DEVICE_ID,
                                      TranslateText("No audio output"), QString(), DEVICE_SORTORDER_NOAUDIO);
    Ref<IRecordDeviceAccess> access = Create<TBassNoRecordDeviceAccess>(instance, instance->GetSystemSampleRate());
    Ref<IRecordDevice> record
        = Create<TBassRecordDevice>(instance, access, 0, 2, 1, false, kNoAudioClass, NOAUDIO_DEVICE_ID,
                                    TranslateText("No audio input"), QString(), DEVICE_SORTORDER_NOAUDIO);
    {
        TUpdateScope update(*this);
        fNoAudioSinkProvider = provider;
        fNoPlaybackDevice = playback;
        fNoRecordPhysicalDevice = access;
        fNoRecordDevice = record;
    }
    // Entered after the fields are stored and the lock is released, so the lists' code does not
    // run under the module's lock, and whoever finds the device there can already get its provider
    // from the module.
    if (IPlaybackDeviceList* list = instance->GetPlaybackDevices())
        list->Add(playback.get());
    if (IRecordDeviceList* list = instance->GetRecordDevices())
        list->Add(record.get());
}

// Each family's devices go into the lists behind the no-audio devices. A family that fails is
// logged and the others are set up all the same: a broken sound server must not cost the
// station its other cards.
void TBassAudioModule::CreateDeviceManagers()
{
    IInstanceData* instance = ModuleInstance();
    // Catches what derives from std::exception; anything else passes through to Initialize's
    // caller. A field is assigned after its Create has returned, so a family whose manager could
    // not be made leaves a null field.
    auto guarded = [&](const QString& iFamily, auto iCreate) {
        try {
            iCreate();
        } catch (const std::exception& e) {
            LogText(TLogCategory::lcError,
                    QStringLiteral("Error setting up the %1 devices: %2").arg(iFamily, QString::fromUtf8(e.what())));
        }
    };
    guarded(QStringLiteral("PulseAudio"), [&] {
        Ref<TBassWASAPIManager> manager = Create<TBassWASAPIManager>(instance);
        TUpdateScope update(*this);
        fWASAPIManager = manager;
    });
    guarded(QStringLiteral("ALSA"), [&] {
        Ref<TBassNativeAudioManager> manager = Create<TBassNativeAudioManager>(instance);
        TUpdateScope update(*this);
        fNativeAudioManager = manager;
    });
    guarded(QStringLiteral("JACK"), [&] {
        Ref<TBassASIOManager> manager = Create<TBassASIOManager>(instance);
        {
            // The inner block ends the update scope before GetGeneralValue below takes a read
            // scope on the same object.
            TUpdateScope update(*this);
            fASIOManager = manager;
        }
        // A JACK port group runs at the period and buffer of its server, which a client cannot
        // change: the station learns once that its values do not reach these devices.
        const bool timingSet = GetGeneralValue(TBassGeneralKey::UpdatePeriod).has_value()
            || GetGeneralValue(TBassGeneralKey::DeviceBuffer).has_value();
        // An explicit 0 counts as set here, since the test is has_value and not the number.
        if (timingSet && manager->GetDeviceCount() > 0)
            LogText(TLogCategory::lcInfo,
                    QStringLiteral("\"UpdatePeriod\" and \"DeviceBuffer\" of section General do not apply to the JACK "
                                   "devices: the JACK server sets their period and buffer"));
    });
}

void TBassAudioModule::Finalize()
{
    // The devices leave the lists before their references are dropped, so no new user can pick
    // them up during shutdown.
    if (auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance())) {
        if (IPlaybackDeviceList* list = instance->GetPlaybackDevices())
            list->DeleteByDeviceClass(kNoAudioClass);
        if (IRecordDeviceList* list = instance->GetRecordDevices())
            list->DeleteByDeviceClass(kNoAudioClass);
    }
    // These locals take over the references under the lock and release them after it, so that no
    // destructor runs while the lock is held. From then on the getters return null.
    Ref<TBassASIOManager> asio;
    Ref<TBassNativeAudioManager> native;
    Ref<TBassWASAPIManager> wasapi;
    {
        TUpdateScope update(*this);
        asio = std::exchange(fASIOManager, nullptr);
        native = std::exchange(fNativeAudioManager, nullptr);
        wasapi = std::exchange(fWASAPIManager, nullptr);
    }
    // In the reverse order of their making; each takes its devices out of the lists.
    asio.reset();
    // This manager gets an explicit Finalize before its reference goes, whereas the other two are
    // just released.
    if (native)
        native->Finalize();
    native.reset();
    wasapi.reset();
    Ref<IAudioSinkProvider> provider;
    Ref<IPlaybackDevice> playback;
    Ref<IRecordDeviceAccess> access;
    Ref<IRecordDevice> record;
    {
        TUpdateScope update(*this);
        provider = std::exchange(fNoAudioSinkProvider, nullptr);
        playback = std::exchange(fNoPlaybackDevice, nullptr);
        access = std::exchange(fNoRecordPhysicalDevice, nullptr);
        record = std::exchange(fNoRecordDevice, nullptr);
    }
    // Dropped outside the lock: the device goes first, then the output under it.
    record.reset();
    access.reset();
    playback.reset();
    provider.reset();
    TModule::Finalize();
}

sendalon::audio::Engine& TBassAudioModule::GetEngine()
{
    // fEngine is read without the lock, which works because CreateEngine sets it once and Finalize
    // does not reset it; callers on other threads must wait until Initialize is done.
    if (!fEngine)
        throw EBassAudio(QStringLiteral("Audio engine not initialised"));
    return *fEngine;
}

BassTypes::TBassOptions TBassAudioModule::GetOptions() { return ReadField(fOptions); }

void TBassAudioModule::SetOptions(const BassTypes::TBassOptions& iValue)
{
    TUpdateScope update(*this);
    fOptions = iValue;
}

int TBassAudioModule::GetDefaultRecordingPrebufferLength() { return ReadField(fDefaultRecordingPrebufferLength); }

void TBassAudioModule::SetDefaultRecordingPrebufferLength(int iValue)
{
    TUpdateScope update(*this);
    fDefaultRecordingPrebufferLength = iValue;
}

int TBassAudioModule::GetSilenceDetectionThreshold() { return ReadField(fSilenceDetectionThreshold); }

void TBassAudioModule::SetSilenceDetectionThreshold(int iValue)
{
    TUpdateScope update(*this);
    fSilenceDetectionThreshold = iValue;
}

std::uint32_t TBassAudioModule::GetCreateFlags(IPlaylistItem* iItem)
{
    // One local copy serves both tests, so a concurrent SetOptions cannot mix old and new options
    // in one result.
    const BassTypes::TBassOptions options = GetOptions();
    std::uint32_t flags = 0;
    if (options.Contains(BassTypes::boStreamPrescan))
        flags |= STREAM_CREATE_PRESCAN;
    if (options.Contains(BassTypes::boAsyncFileReading))
        flags |= STREAM_CREATE_ASYNCFILE;
    // Read outside the module's lock: the item takes its own.
    if (iItem && iItem->GetOptions().Contains(SendalonTypes::pioVBR))
        flags |= STREAM_CREATE_PRESCAN;
    return flags;
}

Ref<IAudioSinkProvider> TBassAudioModule::GetNoAudioSinkProvider() { return ReadField(fNoAudioSinkProvider); }

Ref<IAudioSink> TBassAudioModule::GetNoAudioMixer()
{
    // The local reference keeps the provider alive through Open, even if Finalize clears the field
    // meanwhile; a cleared field gives a null sink.
    Ref<IAudioSinkProvider> provider = GetNoAudioSinkProvider();
    return provider ? provider->Open() : Ref<IAudioSink>();
}

Ref<IPlaybackDevice> TBassAudioModule::GetNoPlaybackDevice() { return ReadField(fNoPlaybackDevice); }

Ref<IRecordDevice> TBassAudioModule::GetNoRecordDevice() { return ReadField(fNoRecordDevice); }

std::optional<int> TBassAudioModule::GetGeneralValue(TBassGeneralKey iKey)
{
    TReadScope read(*this);
    return fGeneralValues[std::size_t(iKey)];
}

void TBassAudioModule::SetGeneralValue(TBassGeneralKey iKey, std::optional<int> iValue)
{
    // -1 becomes "not set", but 0 is stored as a value, and what 0 means is left to the getter
    // that reads it.
    if (iValue && *iValue < 0)
        iValue.reset();
    TUpdateScope update(*this);
    fGeneralValues[std::size_t(iKey)] = iValue;
}

int TBassAudioModule::GetDevicePeriodMs()
{
    const std::optional<int> value = GetGeneralValue(TBassGeneralKey::UpdatePeriod);
    // Unset and 0 both give 10 ms, so callers do not receive a zero period; 20 is returned as 20.
    return value && *value > 0 ? *value : DEFAULT_DEVICE_PERIOD_MS;
}

int TBassAudioModule::GetDeviceBufferMs() { return GetGeneralValue(TBassGeneralKey::DeviceBuffer).value_or(0); }

int TBassAudioModule::GetNetworkConnectTimeoutMs()
{
    // 0 stands for "not set" here and in the read time-out and network buffer getters; the
    // defaults are not filled in by this module.
    return GetGeneralValue(TBassGeneralKey::NetworkConnectionTimeout).value_or(0);
}

int TBassAudioModule::GetNetworkReadTimeoutMs() { return GetGeneralValue(TBassGeneralKey::NetworkReadTimeout).value_or(0); }

int TBassAudioModule::GetNetworkBufferMs() { return GetGeneralValue(TBassGeneralKey::NetworkBuffer).value_or(0); }

// The result may be null, so test it. A caller that took the reference before Finalize still holds
// the manager after the module has let go of it.
Ref<TBassWASAPIManager> TBassAudioModule::GetWASAPIManager() { return ReadField(fWASAPIManager); }

Ref<TBassNativeAudioManager> TBassAudioModule::GetNativeAudioManager() { return ReadField(fNativeAudioManager); }

Ref<TBassASIOManager> TBassAudioModule::GetASIOManager() { return ReadField(fASIOManager); }
