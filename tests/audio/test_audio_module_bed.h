#pragma once
// What the audio module's tests stand on: a started instance in a temporary folder with its two
// device lists and the real audio module, rendering offline and with the no-audio output paced
// by a manual clock. The instance's own declarations stay in the bed, so the virtual mixer's
// tests can include the routing's interfaces, whose placeholders the instance still declares.
#include "audio/module/bass_audio_module.h"
#include "audio/routing/audio_routing_types.h"
#include "classes/model/instance_data.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

class IAudioDeviceList;

namespace sendalon::audio {
class ManualDeviceClock;
}

namespace moduletest {

// Section, key, value.
struct TBassValue {
    QString Section;
    QString Key;
    QString Value;
};

class TModuleBed {
public:
    // iBass: values of configuration part "bass" written before the module starts. iAudioPart:
    // the instance's configuration parts hold the audio part, so the module sets up the sound
    // cards of this machine too (off by default: the tests see only their own devices). The
    // module is initialised unless iInitialize is off.
    explicit TModuleBed(const std::vector<TBassValue>& iBass = {}, bool iAudioPart = false, bool iInitialize = true);
    ~TModuleBed();
    TModuleBed(const TModuleBed&) = delete;
    TModuleBed& operator=(const TModuleBed&) = delete;

    IInstanceData* instance() const;
    TBassAudioModule* module() const;
    IAudioDeviceList* playbackDevices() const;
    IAudioDeviceList* recordDevices() const;
    TPlaybackRoutingSetup setup() const;
    sendalon::audio::ManualDeviceClock& clock() const;
    // The IDs of the listed devices, in list order.
    QStringList playbackIDs() const;
    QStringList recordIDs() const;
    // The system log's texts of that category, oldest first.
    QStringList logTexts(SendalonTypes::TLogCategory iCategory) const;
    // The audio file extensions the factory knows.
    QStringList audioFileExtensions() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> f;
};

}  // namespace moduletest
