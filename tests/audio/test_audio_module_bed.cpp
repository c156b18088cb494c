/*
 * Builds a started instance in a temporary folder, adds the audio module to it by hand and hands
 * out views of both. The order matters: the configuration file comes first, then the instance,
 * then the "bass" values, and only then the module, which therefore finds them in place. All state
 * sits in one private struct that the accessors read. The destructor finalises the instance while
 * that struct still holds everything.
 */
#include "test_audio_module_bed.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "../log_texts.h"
#include "classes/json/document_tree.h"
#include "audio/input/audio_device_list.h"
#include "classes/xml/strings.h"
#include "platform/audio/devices/silent_device.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <stdexcept>

namespace moduletest {

// Members go in reverse order: module, instance, clock and last the folder, which QTemporaryDir
// then deletes from disk.
struct TModuleBed::TImpl {
    QTemporaryDir Root;
    std::shared_ptr<sendalon::audio::ManualDeviceClock> Clock = std::make_shared<sendalon::audio::ManualDeviceClock>();
    Ref<TInstanceData> Instance;
    Ref<TBassAudioModule> Module;
};

TModuleBed::TModuleBed(const std::vector<TBassValue>& iBass, bool iAudioPart, bool iInitialize)
    : f(std::make_unique<TImpl>())
{
    if (!f->Root.isValid() || !QDir(f->Root.path()).mkpath(QStringLiteral("config")))
        throw std::runtime_error("no temporary folder");
    QFile config(f->Root.path() + QStringLiteral("/config/Sendalon.ini"));
    if (!config.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the configuration");
    // The file stays empty; the values in iBass are set later through the instance's configuration
    // object.
    config.close();

    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    TInstanceSettings settings;
    settings.RootFolder = f->Root.path();
    if (!iAudioPart)
        settings.Config.ConfigParts = {TInstanceConfigPart::icpEncoder, TInstanceConfigPart::icpRemotes};
    f->Instance = Ref<TInstanceData>(new TInstanceData(settings));
    // The maker is static, so it is set only around the constructor and does not carry over to
    // instances made later.
    TInstanceData::SetAudioDeviceListMaker({});
    f->Instance->Initialize();
    for (const TBassValue& value : iBass)
        f->Instance->GetConfig()->WriteString(QStringLiteral("bass"), value.Section, value.Key, value.Value);

    TBassAudioModuleSetup setup;
    setup.EngineOptions.mode = sendalon::audio::EngineMode::Offline;
    setup.EngineOptions.eventThread = false;
    setup.NoAudioClock = f->Clock;
    setup.NoAudioOwnThread = false;
    f->Module = Create<TBassAudioModule>(f->Instance.get(), setup);
    // The instance was initialised before the module joined its list, so the module is initialised
    // separately below, or by the test itself when iInitialize is off.
    f->Instance->GetModules()->Add(f->Module.get());
    if (iInitialize)
        f->Module->Initialize();
}

TModuleBed::~TModuleBed()
{
    if (f->Instance)
        f->Instance->Finalize();
}

IInstanceData* TModuleBed::instance() const { return f->Instance.get(); }
TBassAudioModule* TModuleBed::module() const { return f->Module.get(); }
IAudioDeviceList* TModuleBed::playbackDevices() const { return f->Instance->GetPlaybackDevices(); }
IAudioDeviceList* TModuleBed::recordDevices() const { return f->Instance->GetRecordDevices(); }
TPlaybackRoutingSetup TModuleBed::setup() const { return PlaybackRoutingSetupOf(f->Instance.get()); }
sendalon::audio::ManualDeviceClock& TModuleBed::clock() const { return *f->Clock; }

namespace {
QStringList IDsOf(IAudioDeviceList* iList)
{
    QStringList ids;
    // No list gives the same result as an empty one.
    if (!iList)
        return ids;
    for (int index = 0; index < iList->GetCount(); ++index)
        ids << iList->GetAudioDevice(index)->GetID();
    return ids;
}
}  // namespace

QStringList TModuleBed::playbackIDs() const { return IDsOf(playbackDevices()); }
QStringList TModuleBed::recordIDs() const { return IDsOf(recordDevices()); }

QStringList TModuleBed::logTexts(SendalonTypes::TLogCategory iCategory) const
{
    return SystemLogTexts(f->Instance.get(), iCategory);
}

QStringList TModuleBed::audioFileExtensions() const
{
    QStringList result;
    Ref<IStrings> extensions = f->Instance->GetFactory()->GetAudioFileExtensions();
    // A null list of extensions ends the loop at once and gives an empty result.
    for (int index = 0; extensions && index < extensions->GetCount(); ++index)
        result << extensions->GetItem(index);
    return result;
}

}  // namespace moduletest
