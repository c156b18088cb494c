#pragma once
// The MIDI module ("MIDI"): the machine's MIDI inputs and outputs, read once when the module
// starts (a device plugged in later is seen at the next start), numbered from 0 in the order of
// the MIDI system, inputs and outputs apart. Remotes, commands and the configuration's monitor
// share a device by use count: the first acquire opens it, the last release closes it. Every
// message received on an open input reaches the module's observers: MSG_MIDI_SYSEX [device,
// bytes] for a system-exclusive message, MSG_MIDI_MESSAGE [device, status, data 1, data 2] for
// any other (missing data bytes as 0). The module also gives the factory the MIDI remote and
// its command class.
//
// Threads: acquire, release and the sends are for any thread. The device tables have a lock of
// their own, held only for the bookkeeping and the opening. A send waits for the device's
// earlier send to end (so a system-exclusive message has left whole before the next one
// starts) at most kMidiSendTimeoutMs, then fails with a timeout instead of waiting on; the
// module stays usable meanwhile. Received messages are announced on the input's own thread, in
// the order they came (TMidiInputPort); messages lost because they came faster than that thread
// could announce them are counted in the system log.
#include "app/factory/module_registry.h"
#include "remote/midi/midi_ports.h"

#include <QtCore/QByteArray>
#include <QtCore/QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr QUuid IID_IMidiModule{0xA08913AA, 0xF8FC, 0x4E1E, 0x8D, 0x70, 0xF1, 0xFB, 0x30, 0x91, 0x3D, 0xAD};

// How long a send waits for the device's earlier send.
inline constexpr int kMidiSendTimeoutMs = 2000;

// Hears the short messages of one input directly, on the input's thread, right after the bus:
// a remote that turns messages into commands then needs no dispatch thread between the device
// and its command (the MIDI remote). iRemoved turns true when the listener is being removed;
// a listener that waits for a lock of its own gives up then, since the remover may hold it.
class IMidiInputListener {
public:
    virtual void MidiShortMessage(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2,
                                  const std::atomic<bool>& iRemoved) = 0;

protected:
    ~IMidiInputListener() = default;
};

class IMidiModule : public virtual IModule {
public:
    // The device names in device-number order, as a new list.
    virtual Ref<IStrings> GetInputDevices() = 0;
    virtual Ref<IStrings> GetOutputDevices() = 0;
    // One use of a device: "Invalid device" for a number outside the list; EMidiError when the
    // MIDI system cannot open it (the count stays as it was, so the caller may try again).
    virtual void AcquireInputDevice(int iDevice) = 0;
    virtual void AcquireOutputDevice(int iDevice) = 0;
    // Gives one use back: "Invalid device" outside the list, EMidiError for a device that has no
    // use to give back (the count never goes below 0).
    virtual void ReleaseInputDevice(int iDevice) = 0;
    virtual void ReleaseOutputDevice(int iDevice) = 0;
    // A short message (status, data 1, data 2) to an acquired output, with as many data bytes
    // as its status carries; "MIDI device not open" when it is not, EMidiError for the statuses
    // F0 and F7 (system-exclusive messages go whole through MidiOutSysEx).
    virtual void MidiOut(int iDevice, std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2) = 0;
    // The bytes as they stand (F0 ... F7) to an acquired output; EMidiError for no bytes, for
    // more than the MIDI system takes, and for a timeout.
    virtual void MidiOutSysEx(int iDevice, const QByteArray& iData) = 0;
    // A direct listener to input iDevice (whether or not it is acquired), and its removal, which
    // returns once no call to it runs any more. Any thread.
    virtual void AddInputListener(int iDevice, IMidiInputListener* iListener) = 0;
    virtual void RemoveInputListener(int iDevice, IMidiInputListener* iListener) = 0;
};

class TMidiModule : public TModule, public virtual IMidiModule {
    SENDALON_CLASS(TMidiModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TMidiModule(IInstanceData* iInstance);

    void Initialize() override;
    void Finalize() override;

    Ref<IStrings> GetInputDevices() override;
    Ref<IStrings> GetOutputDevices() override;
    void AcquireInputDevice(int iDevice) override;
    void AcquireOutputDevice(int iDevice) override;
    void ReleaseInputDevice(int iDevice) override;
    void ReleaseOutputDevice(int iDevice) override;
    void MidiOut(int iDevice, std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2) override;
    void MidiOutSysEx(int iDevice, const QByteArray& iData) override;
    void AddInputListener(int iDevice, IMidiInputListener* iListener) override;
    void RemoveInputListener(int iDevice, IMidiInputListener* iListener) override;

    // The MIDI system the lists came from.
    TMidiBackend GetBackend();

protected:
    ~TMidiModule() override;

private:
    struct TInputDevice {
        QString Name;
        int UseCount = 0;
        std::unique_ptr<TMidiInputPort> Port;
    };
    // An open output. Senders hold it while they send, so a release during a send closes the
    // port only when that send is over.
    struct TOpenOutput {
        std::mutex Mutex;
        std::condition_variable Idle;
        bool Sending = false;  // guarded by Mutex
        std::unique_ptr<TMidiOutputPort> Port;
    };
    struct TOutputDevice {
        QString Name;
        int UseCount = 0;
        std::shared_ptr<TOpenOutput> Open;
    };

    void CheckFinalized() const;
    void CheckDevice(int iDevice, std::size_t iCount) const;
    void Send(int iDevice, const unsigned char* iData, std::size_t iSize);
    // From an input port, on its input thread.
    void Received(int iDevice, const unsigned char* iData, std::size_t iSize);
    void ReportLost(const QString& iName, std::size_t iCount);
    void CloseAll();

    // A direct listener; its call lock is held while it is called, so a removal can wait for
    // a call in progress.
    struct TListenerSlot {
        int Device = -1;
        IMidiInputListener* Listener = nullptr;
        std::mutex Call;
        std::atomic<bool> Removed{false};
    };
    std::mutex fListenersMutex;
    std::vector<std::shared_ptr<TListenerSlot>> fListeners;  // guarded by fListenersMutex

    std::mutex fDevicesMutex;
    TMidiBackend fBackend = TMidiBackend::mbNone;
    // After Finalize: no acquire; a release finds nothing to close.
    bool fFinalized = false;
    std::vector<TInputDevice> fInputDevices;
    std::vector<TOutputDevice> fOutputDevices;
};
