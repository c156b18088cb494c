#pragma once
// What the audio configuration pages, the device pickers and the routing page ask of the audio
// layer, in one place, so that none of them reaches into the engine or a family's manager:
//  - the libraries the audio runs on and their versions (GetAudioLibraryVersions);
//  - the processor load of each sound-card family's device callbacks (TAudioCPULoadMeter);
//  - a family's devices as their settings in part "bass" name them (ListAudioDriverDevices:
//    number, engine ID, name, section, channels, rate, flags), from the family's manager in the
//    running program, or straight from the engine where the audio module made no manager
//    (the configuration program), numbered the same way without storing anything;
//  - a device's level meter, null while it is not active (GetAudioDriverLevelInfo), and whether
//    the running program uses a device (IsAudioDriverDeviceInUse);
//  - the JACK server's own rate, period and physical ports (QueryJackServerState), which the
//    JACK devices cannot change.
// The families are the three sound-card families of part "bass" (ALSA as the native devices,
// PulseAudio as the "WASAPI" endpoints, JACK as the "ASIO" drivers) and the no-audio output.
// Any thread unless said otherwise; a call that asks a sound server may block up to its
// connect time-out.
#include "audio/core/audio_intf.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>

class IInstanceData;

enum class TAudioDriverFamily { NoAudio, ALSA, PulseAudio, JACK };
inline constexpr int AUDIO_DRIVER_FAMILY_COUNT = 4;
// "No audio", "ALSA", "PulseAudio", "JACK".
QString AudioDriverFamilyName(TAudioDriverFamily iFamily);

struct TAudioLibraryVersion {
    QString Library;  // "FFmpeg", "ALSA", "PulseAudio", "JACK"
    QString Version;  // as the loaded library reports it; empty when it reports none
};
// FFmpeg (decoding), then the libraries of ALSA, PulseAudio and JACK, in this order.
QList<TAudioLibraryVersion> GetAudioLibraryVersions();

// The share of one processor that each family's device callbacks took, in percent, averaged
// over a window: a load asked for before the window has passed is the one of the window before
// (0 before the first window ends). One meter per reader (a page's timer).
class TAudioCPULoadMeter {
public:
    explicit TAudioCPULoadMeter(int iWindowMs = 500);
    double GetLoad(TAudioDriverFamily iFamily);

private:
    void Sample();

    const std::int64_t fWindowNs;
    std::int64_t fLastClock = 0;
    std::array<std::int64_t, AUDIO_DRIVER_FAMILY_COUNT> fLastBusy {};
    std::array<double, AUDIO_DRIVER_FAMILY_COUNT> fLoads {};
};

// The JACK server of the backend settings.
struct TJackServerState {
    bool Running = false;
    QString Server;
    int SampleRate = 0;
    int BufferFrames = 0;
    QStringList PlaybackPorts;
    QStringList CapturePorts;
    QString Error;  // why it is not running
};
// Asks the server (one client connection, up to its connect time-out).
TJackServerState QueryJackServerState();

// One device of a family as its settings name it.
struct TAudioDriverDevice {
    TAudioDriverFamily Family = TAudioDriverFamily::NoAudio;
    // The number the family's settings and level meters use: an ALSA output from 1, an ALSA
    // input from 0, a PulseAudio endpoint its place in the manager's table, a JACK driver from 0.
    int Index = -1;
    bool Input = false;
    QString EngineID;  // "alsa:...", "pulse:<name>", "jack:<server>"
    QString Name;  // what an operator reads
    QString Section;  // the section of part "bass" holding its settings
    QString EndpointID;  // PulseAudio: the server's sink or source name; empty otherwise
    int Channels = 0;  // the device's own channel count (JACK: physical ports of that side)
    int SampleRate = 0;  // PulseAudio: the endpoint's own rate; 0 when unknown
    bool Enabled = true;  // PulseAudio: the endpoint is there; JACK: the driver is not ignored
    bool Loopback = false;  // PulseAudio: a sink's monitor
    bool IsDefault = false;
    // JACK: the names of the channels (the server's physical ports), one-based channel n at n - 1.
    QStringList ChannelNames;
    // JACK: the names of the other side's channels.
    QStringList InputChannelNames;
};

// The devices of a family, outputs (iInput false) or inputs, in the family's order: ALSA and
// JACK by number, PulseAudio in the order of the server's list. JACK lists one driver per
// server on either side (iInput is ignored; Channels and ChannelNames are the outputs',
// InputChannelNames the inputs'). The no-audio family lists nothing.
QList<TAudioDriverDevice> ListAudioDriverDevices(IInstanceData* iInstance, TAudioDriverFamily iFamily, bool iInput);
// The JACK drivers as ListAudioDriverDevices lists them, with the server as iServer found it: a
// page that shows the server's state too asks it once.
QList<TAudioDriverDevice> ListJackDrivers(IInstanceData* iInstance, const TJackServerState& iServer);

// The level meter of a family's device by its number; null when the device is not active or
// has no meter, or the family has no manager.
Ref<ILevelInfo> GetAudioDriverLevelInfo(IInstanceData* iInstance, TAudioDriverFamily iFamily, int iIndex, bool iInput);

// Whether the running program uses the device: false for an ignored JACK driver, a PulseAudio
// endpoint that is gone, or any device of a family without a manager.
bool IsAudioDriverDeviceInUse(IInstanceData* iInstance, TAudioDriverFamily iFamily, int iIndex, bool iInput);

