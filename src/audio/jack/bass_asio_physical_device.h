#pragma once
// The ASIO family on JACK: a driver is a JACK server, its channels are the server's physical
// ports, and a channel group is a group of the client's ports. One TBassASIOPhysicalDevice per
// server holds the output part (one mixer over the channels of every output group, played by a
// client with a port per channel) and the input part (a client recording the ports of every
// input group); each group is one logical device in the instance's device lists, a channel
// range of its part's stream at the sum of the sizes of the groups before it.
//
// Configuration: part "bass", section "ASIO Device <index>" (see TBassASIOPhysicalDevice). A
// group that is wrong (a channel the server does not have, a channel already in another group,
// text that is no group) is logged and left out; the other groups still become devices.
//
// Lock order: a logical device's lock, then its part's; this object's lock is taken alone.
#include "audio/physical/engine_physical_input.h"
#include "audio/physical/engine_physical_output.h"

#include <functional>
#include <memory>
#include <vector>

class TJackPortNames;

// What the manager knows of a driver (a JACK server) before any device is made.
struct TBassASIODriverInfo {
    QString Name;  // what an operator reads
    QString DriverName;  // the engine's device ID, "jack:<server>"
    int Outputs = 0;
    int Inputs = 0;
    // One name per channel; missing ones read "Channel <n>".
    QStringList OutputChannelNames;
    QStringList InputChannelNames;
};

// The output part: the engine-backed output over a JACK client with a port per output channel
// of the server, the mixer's channel k on the port of the k-th enabled channel.
class TBassASIOPhysicalOutput final : public TEnginePhysicalOutput {
    SENDALON_CLASS(TBassASIOPhysicalOutput, TEnginePhysicalOutput)
public:
    TBassASIOPhysicalOutput(IInstanceData* iInstance, TEnginePhysicalOutputSettings iSettings, int iPortCount,
                            std::vector<int> iChannelPorts);

    // The full JACK names of the client's ports, port n at n - 1, while the output plays on
    // the server; empty otherwise. Any thread.
    QStringList GetPortNames() const;

protected:
    ~TBassASIOPhysicalOutput() override = default;

private:
    const std::shared_ptr<TJackPortNames> fPortNames;
};

class TBassASIOPhysicalInput final : public TEnginePhysicalInput {
    SENDALON_CLASS(TBassASIOPhysicalInput, TEnginePhysicalInput)
public:
    TBassASIOPhysicalInput(IInstanceData* iInstance, TEnginePhysicalInputSettings iSettings, int iPortCount,
                           std::vector<int> iChannelPorts);

    QStringList GetPortNames() const;

protected:
    ~TBassASIOPhysicalInput() override = default;

private:
    const std::shared_ptr<TJackPortNames> fPortNames;
};

class TBassASIOPhysicalDevice : public TUpdateObject {
    SENDALON_CLASS(TBassASIOPhysicalDevice, TUpdateObject)
public:
    inline static const QString DEVICE_CLASS = QStringLiteral("ASIO");

    // Reads section "ASIO Device <iDeviceIndex>" of part "bass": "Samplerate" (the instance's
    // system rate), "BufferSize" (0: the server's period), "IgnoreDevice" (on), "SampleFloat"
    // (on), "SeparateThread" (off), "OutputChannelGroups" and "InputChannelGroups" (one-based
    // channels, "," within and ";" between groups; empty: stereo pairs; "-": none). Unless
    // ignored, makes the parts and adds a logical device per group to the instance's lists.
    // Never raises: every failure is logged.
    TBassASIOPhysicalDevice(IInstanceData* iInstance, int iDeviceIndex, TBassASIODriverInfo iDriver);

    // "<name>, SampleRate=<rate>, Channels=<outputs>, BufferSize=<frames>, Options=<options>".
    QString GetSummary() const;
    int GetDeviceIndex() const noexcept { return fDeviceIndex; }
    QString GetDeviceName() const { return fDeviceName; }
    const TBassASIODriverInfo& GetDriverInfo() const noexcept { return fDriver; }
    bool IsIgnored() const noexcept { return fIsIgnored; }
    bool IsMuted() const noexcept { return false; }
    int GetSampleRate() const noexcept { return fSampleRate; }
    int GetBufferSize() const noexcept { return fBufferSize; }
    TBassASIODeviceOptions GetOptions() const noexcept { return fOptions; }
    // Zero-based channels of the groups that were taken, in group order.
    const std::vector<int>& GetEnabledOutputChannels() const noexcept { return fEnabledOutputChannels; }
    const std::vector<int>& GetEnabledInputChannels() const noexcept { return fEnabledInputChannels; }
    // The parts; null when no group of that side was taken (or the device is ignored).
    TBassASIOPhysicalOutput* GetOutput() const noexcept { return fOutput.get(); }
    TBassASIOPhysicalInput* GetInput() const noexcept { return fInput.get(); }

    // Counted initialisation for the configuration page: the first one checks that the server
    // answers (EBassAudio when it does not, nothing counted). Freeing more often than
    // initialising is a programming error (asserted).
    void InitDevice();
    void FreeDevice();
    int GetInitCount();

    // The parts' level meters; null while the part is closed or missing.
    Ref<ILevelInfo> GetPlaybackLevelInfo();
    Ref<ILevelInfo> GetRecordLevelInfo();

protected:
    ~TBassASIOPhysicalDevice() override;

private:
    // The groups of one side that pass the checks; the others are logged.
    QList<QList<int>> ReadGroups(const QString& iText, bool iInput, int iChannels, std::vector<int>& oEnabled);
    void LogError(const QString& iMessage);
    void RegisterOutputs(const QList<QList<int>>& iGroups, const QString& iSummary);
    void RegisterInputs(const QList<QList<int>>& iGroups, const QString& iSummary);
    // Both sides: each group becomes one device, made by iMake over the part's channel range
    // iOffset..iOffset+iCount with its ID and name; a device that cannot be made costs only itself.
    using TMakeGroupDevice = std::function<void(int iOffset, int iCount, const QString& iID, const QString& iName)>;
    void RegisterGroups(const QList<QList<int>>& iGroups, const QStringList& iChannelNames,
                        const TMakeGroupDevice& iMake);

    const int fDeviceIndex;
    const TBassASIODriverInfo fDriver;
    QString fDeviceName;
    bool fIsIgnored = false;
    int fSampleRate = 48000;
    int fBufferSize = 0;
    TBassASIODeviceOptions fOptions;
    QString fOutputChannelGroups;
    QString fInputChannelGroups;
    std::vector<int> fEnabledOutputChannels;
    std::vector<int> fEnabledInputChannels;
    Ref<TBassASIOPhysicalOutput> fOutput;
    Ref<TBassASIOPhysicalInput> fInput;
    int fInitCount = 0;  // under the lock
};
