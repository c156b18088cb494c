#pragma once
// What the routing tests stand on: a started instance with its two device lists, and logical
// devices that are nothing but their ID, class and display name. The instance is reached only
// through this bed, so the tests include the routing's interfaces without the instance's
// declarations, which still hold placeholders of them.
#include "audio/core/base_audio_device.h"
#include "audio/routing/audio_routing_types.h"
#include "classes/model/instance_data.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <memory>

namespace routingtest {

class TTestPlaybackDevice final : public TBaseAudioDevice, public virtual IPlaybackDevice {
    SENDALON_CLASS(TTestPlaybackDevice, TBaseAudioDevice)
public:
    TTestPlaybackDevice(IInstanceData* iInstance, const QString& iClass, const QString& iID, const QString& iName)
        : TBaseAudioDevice(iInstance, iClass, iID, iName, iName, DEVICE_SORTORDER_NATIVE)
    { }
    Ref<IStreamDSPPluginList> GetDSPPlugins() override { return nullptr; }
    TPlaybackDeviceCapabilities GetCapabilities() override { return {}; }
    int GetChannelCount() override { return 2; }
    int GetRegionCount() override { return 1; }
    Ref<IInterface> GetLocker() override { return nullptr; }
    Ref<IAudioSink> Open() override { return nullptr; }
    bool IsMuted() override { return false; }

protected:
    ~TTestPlaybackDevice() override = default;
};

class TTestRecordDevice final : public TBaseAudioDevice, public virtual IRecordDevice {
    SENDALON_CLASS(TTestRecordDevice, TBaseAudioDevice)
public:
    TTestRecordDevice(IInstanceData* iInstance, const QString& iClass, const QString& iID, const QString& iName)
        : TBaseAudioDevice(iInstance, iClass, iID, iName, iName, DEVICE_SORTORDER_NATIVE)
    { }
    Ref<IStreamDSPPluginList> GetDSPPlugins() override { return nullptr; }
    void AcquireDevice() override { }
    void ReleaseDevice() override { }
    int GetSamplerate() override { return 48000; }
    int GetChannelCount() override { return 2; }
    TSampleFormat GetSampleFormat() override { return {}; }
    Ref<ILevelInfo> GetLevelInfo() override { return nullptr; }
    Ref<IFileDataRecorder> RecordToFileData(IWritableFileData*) override { return nullptr; }

protected:
    ~TTestRecordDevice() override = default;
};

class TRoutingTestBed {
public:
    // iIni is the instance's Sendalon.ini; iPlaybackHistory ("ID=display name" lines) is
    // written to the device history before the device lists read it.
    explicit TRoutingTestBed(const QByteArray& iIni = {}, const QStringList& iPlaybackHistory = {});
    ~TRoutingTestBed();
    TRoutingTestBed(const TRoutingTestBed&) = delete;
    TRoutingTestBed& operator=(const TRoutingTestBed&) = delete;

    IInstanceData* instance() const;
    IConfiguration* config() const;
    IAudioDeviceList* playbackDevices() const;
    IAudioDeviceList* recordDevices() const;
    // The region names and routable item types of the instance.
    TPlaybackRoutingSetup setup() const;

    Ref<IPlaybackDevice> addPlayback(const QString& iID, const QString& iName,
                                     const QString& iClass = QStringLiteral("CARD"));
    Ref<IRecordDevice> addRecord(const QString& iID, const QString& iName,
                                 const QString& iClass = QStringLiteral("CARD"));

private:
    struct TImpl;
    std::unique_ptr<TImpl> f;
};

}  // namespace routingtest
