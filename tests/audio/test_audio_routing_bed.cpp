/*
 * Starts an application instance from ini text and gives routing tests its device lists and bare
 * devices to put in them. The constructor first fills the stored playback history, then builds the
 * two lists over the same instance. Devices added later go into those lists, so what a test reads
 * through the accessors is the state the add methods changed.
 */
#include "test_audio_routing_bed.h"

#include "audio/input/audio_device_list.h"

#include "audio_test_support.h"

namespace routingtest {

struct TRoutingTestBed::TImpl {
    explicit TImpl(const QByteArray& iIni) : Instance(iIni) { }
    // Declared before the lists, so it is constructed first and destroyed last; the lists, made
    // from this instance, drop their references while it still exists.
    audiotest::TAudioTestInstance Instance;
    Ref<TPlaybackDeviceList> Playback;
    Ref<TRecordDeviceList> Record;
};

TRoutingTestBed::TRoutingTestBed(const QByteArray& iIni, const QStringList& iPlaybackHistory)
    : f(std::make_unique<TImpl>(iIni))
{
    IConfiguration* config = f->Instance->GetConfig();
    for (const QString& line : iPlaybackHistory) {
        // Splits at the first equals sign: "CARD:1=Card one" stores "Card one" under "CARD:1", and
        // a later equals sign stays in the name.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        config->WriteString(QStringLiteral("devicehistory"), QStringLiteral("Playback"), line.left(equals),
                            line.mid(equals + 1));
    }
    f->Playback = Create<TPlaybackDeviceList>(f->Instance.get());
    f->Record = Create<TRecordDeviceList>(f->Instance.get());
}

// Defined here because unique_ptr needs the complete TImpl to delete it.
TRoutingTestBed::~TRoutingTestBed() = default;

IInstanceData* TRoutingTestBed::instance() const { return f->Instance.get(); }
IConfiguration* TRoutingTestBed::config() const { return f->Instance->GetConfig(); }
IAudioDeviceList* TRoutingTestBed::playbackDevices() const { return f->Playback.get(); }
IAudioDeviceList* TRoutingTestBed::recordDevices() const { return f->Record.get(); }
TPlaybackRoutingSetup TRoutingTestBed::setup() const { return PlaybackRoutingSetupOf(f->Instance.get()); }

Ref<IPlaybackDevice> TRoutingTestBed::addPlayback(const QString& iID, const QString& iName, const QString& iClass)
{
    Ref<IPlaybackDevice> device(Create<TTestPlaybackDevice>(f->Instance.get(), iClass, iID, iName).get());
    f->Playback->Add(device.get());
    return device;
}

Ref<IRecordDevice> TRoutingTestBed::addRecord(const QString& iID, const QString& iName, const QString& iClass)
{
    Ref<IRecordDevice> device(Create<TTestRecordDevice>(f->Instance.get(), iClass, iID, iName).get());
    f->Record->Add(device.get());
    return device;
}

}  // namespace routingtest
