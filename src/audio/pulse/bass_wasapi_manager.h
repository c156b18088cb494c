#pragma once
// The endpoints of the sound server as the rest of the system sees them. At start-up the
// manager lists the server's sinks and sources, keeps one entry with its physical device per
// endpoint, and registers logical devices of class "WASAPI" in the instance's device lists:
//
//   "WASAPI:default"         the output and the input that follow the server's default sink and
//                            source (sort order 0)
//   "WASAPI:<sink>"          every sink, all its channels ("... (multichannel)" above two)
//   "WASAPI:<sink>:<a>/<b>"  each channel pair of a sink with more than two channels
//   "WASAPI:<source>"        every source; a sink's monitor is its "Loopback: " input, sorted
//                            after the others
//
// It then follows the server's notices on a thread of its own: an endpoint that appears gets
// an entry and its logical devices (once: an endpoint that goes and comes back keeps them), an
// endpoint that goes or fails stops its device (whose mixer keeps running on the no-audio
// output), one that comes back starts it again, and a new default sink or source moves the
// default devices there. Logical devices stay registered while the manager lives, so routings
// that name an endpoint keep it while it is unplugged.
//
// Lock order: the manager's lock, then a default device's, then an endpoint device's.
#include "audio/pulse/bass_wasapi_default_device.h"

#include <QtCore/QHash>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace sendalon::audio {
class DeviceWatch;
struct DeviceNotice;
}  // namespace sendalon::audio

// The class of every device the manager registers.
inline const QString WASAPI_DEVICE_CLASS = QStringLiteral("WASAPI");
inline const QString WASAPI_DEFAULT_DEVICE_ID = QStringLiteral("WASAPI:default");

// One endpoint of the manager's table.
struct TBassWASAPIDeviceInfo {
    TBassWASAPIDeviceInfo(IInstanceData* iInstance, int iIndex, const TWASAPIEndpointInfo& iInfo,
                          const Ref<IAudioSinkProvider>& iNoAudio);

    int Index = -1;
    TAudioDeviceType DeviceType = adtPlayback;
    QString DeviceID;  // the server's name of the endpoint
    QString DeviceName;
    Ref<TBassWASAPIPhysicalPlaybackDevice> PlaybackDevice;  // for an output
    Ref<TBassWASAPIPhysicalRecordDevice> RecordDevice;  // for an input
    bool IsEnabled = false;
    bool IsLoopback = false;
    bool DevicesCreated = false;

    TBaseBassWASAPIPhysicalDevice* PhysicalDevice() const;
};

class TBassWASAPIManager : public TUpdateObject {
    SENDALON_CLASS(TBassWASAPIManager, TUpdateObject)
public:
    // Lists and registers, then follows the server. Without a server only the default devices
    // are registered (they play on the no-audio output) and the reason is logged. iNoAudio:
    // what pulls the mixers of devices without an endpoint (null: the audio module's).
    explicit TBassWASAPIManager(IInstanceData* iInstance, Ref<IAudioSinkProvider> iNoAudio = nullptr);

    // The level meter of an endpoint's device; null for an index the table does not hold.
    Ref<ILevelInfo> GetLevelInfo(int iDeviceIndex);

    // Any thread.
    // The index of the endpoint with the server's name iDeviceID; -1 when unknown.
    int IndexOf(const QString& iDeviceID, bool iInput);
    // The indices of the table's endpoints, ascending (an endpoint that could not be taken
    // leaves a gap).
    std::vector<int> GetDeviceIndices();
    // The default output's and input's indices; -1 for none.
    int GetDefaultDevice(TAudioDeviceType iDeviceType);
    bool IsEnabled(int iDeviceIndex);
    Ref<TBassWASAPIPhysicalPlaybackDevice> GetPlaybackDevice(int iDeviceIndex);
    Ref<TBassWASAPIPhysicalRecordDevice> GetRecordDevice(int iDeviceIndex);
    Ref<TBassWASAPIDefaultPlaybackDevice> GetDefaultPlaybackDevice() const { return fDefaultPlaybackDevice; }
    Ref<TBassWASAPIDefaultRecordDevice> GetDefaultRecordDevice() const { return fDefaultRecordDevice; }
    // Notices of the server handled so far.
    std::int64_t GetNoticesHandled() const noexcept { return fNoticesHandled.load(std::memory_order_acquire); }
    // Whether the server's notices are followed.
    bool IsWatching() const noexcept { return fWatching; }

protected:
    // Stops following the server first, then takes the devices out of the lists.
    ~TBassWASAPIManager() override;

private:
    // Under the lock.
    void Enumerate();
    TBassWASAPIDeviceInfo* AddEntry(const TWASAPIEndpointInfo& iInfo);
    void CreateLogicalDevices(TBassWASAPIDeviceInfo& iEntry);
    void UpdateDefaultPlaybackDevice();
    void UpdateDefaultRecordDevice();
    // The watch's thread.
    void HandleNotice(const sendalon::audio::DeviceNotice& iNotice);
    TWASAPIEndpointInfo EndpointOf(const sendalon::audio::DeviceInfo& iDevice);
    void DebugLog(const QString& iText);

    static QString Key(const QString& iDeviceID, bool iInput);

    const Ref<IAudioSinkProvider> fNoAudio;
    const int fSampleRate;
    // Under the lock.
    std::map<int, std::unique_ptr<TBassWASAPIDeviceInfo>> fDevices;
    QHash<QString, int> fIndexOfKey;
    int fNextIndex = 0;
    int fDefaultDevice[2] = {-1, -1};  // by TAudioDeviceType
    Ref<TBassWASAPIDefaultPlaybackDevice> fDefaultPlaybackDevice;
    Ref<TBassWASAPIDefaultRecordDevice> fDefaultRecordDevice;
    std::atomic<std::int64_t> fNoticesHandled {0};
    bool fWatching = false;
    // Ended first of all by the destructor.
    std::unique_ptr<sendalon::audio::DeviceWatch> fWatch;
};
