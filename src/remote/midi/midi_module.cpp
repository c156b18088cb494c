/*
 * Keeps two tables of MIDI ports, inputs and outputs, and opens each port on its first acquire and
 * closes it on its last release. Outgoing messages from MidiOut and MidiOutSysEx meet in Send,
 * which lets one sender at a time use a port. Incoming ones arrive in Received on the port's input
 * thread and go to the module's observers, then, if short, to the direct listeners of that input.
 * fDevicesMutex guards the tables and fListenersMutex the listeners; neither is held while a
 * message is sent or handed on, or while a port is closed. Initialize must fill the tables before
 * a device number means anything.
 */
#include "remote/midi/midi_module.h"

#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/xml/strings.h"
#include "remote/midi/midi_remote.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

Ref<IStrings> NamesOf(const QStringList& iNames)
{
    Ref<IStrings> list(new TStringsAdapter());
    list->AddStringArray(iNames);
    return list;
}

// The bytes a short message has on the wire, by its status: program change, channel pressure,
// time code and song select carry one data byte, song position two, tune request, the undefined
// system statuses and the real-time messages none.
std::size_t ShortMessageSize(std::uint8_t iStatus)
{
    // The low four bits of a channel message are its channel, so they are masked off: 0xC5 gives
    // 0xC0 and two bytes, 0x93 gives 0x90 and three. From 0xF0 up the low bits name the message
    // itself, so the whole status is compared there: 0xF2 gives three bytes, 0xF8 one.
    switch (iStatus & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        if (iStatus == 0xF1 || iStatus == 0xF3)
            return 2;
        if (iStatus == 0xF2)
            return 3;
        return 1;
    default:
        return 3;
    }
}

}  // namespace

void TMidiModule::DeclareClass(TClassDecl& c)
{
    c.ID("MIDI")
        .Description("MIDI remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TMidiRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IMidiCommand, TMidiCommand::ClassInfo(), 0);
}

TMidiModule::TMidiModule(IInstanceData* iInstance) : TModule(iInstance) {}

TMidiModule::~TMidiModule()
{
    // The port callbacks hold a bare pointer to this module, so the input threads have to end
    // while its members still exist. After Finalize the tables hold only null ports and this does
    // nothing.
    CloseAll();
}

void TMidiModule::Initialize()
{
    TModule::Initialize();
    // The ports are listed before the lock is taken, so a slow MIDI system does not hold up
    // callers that only need the tables.
    const TMidiPortLists lists = ListMidiPorts();
    {
        std::lock_guard lock(fDevicesMutex);
        fBackend = lists.Backend;
        fInputDevices.clear();
        fOutputDevices.clear();
        for (const QString& name : lists.Inputs)
            fInputDevices.push_back(TInputDevice{name, 0, nullptr});
        for (const QString& name : lists.Outputs)
            fOutputDevices.push_back(TOutputDevice{name, 0, nullptr});
    }
    if (ISystemLog* log = ModuleInstance() ? ModuleInstance()->GetSystemLog() : nullptr) {
        if (lists.Backend == TMidiBackend::mbNone)
            log->Log(lcInfo, u"MIDI: no MIDI devices (%1)"_s.arg(lists.Problem));
        else
            log->Log(lcInfo, u"MIDI: %1 inputs and %2 outputs (%3)"_s.arg(lists.Inputs.size())
                                 .arg(lists.Outputs.size())
                                 .arg(MidiBackendName(lists.Backend)));
    }
}

void TMidiModule::Finalize()
{
    {
        std::lock_guard lock(fDevicesMutex);
        // Set before CloseAll: an acquire that gets the lock after this is refused, and one that
        // had it earlier has its port in the table for CloseAll to find. The other way round, a
        // port could be opened after the closing and stay open.
        fFinalized = true;
    }
    CloseAll();
    TModule::Finalize();
}

void TMidiModule::CloseAll()
{
    // The ports are moved out under the lock but destroyed after it. Closing an input joins its
    // thread, and an observer running there may be calling into this module and waiting for
    // fDevicesMutex; joining with the lock held would then never end.
    std::vector<std::unique_ptr<TMidiInputPort>> inputs;
    std::vector<std::shared_ptr<TOpenOutput>> outputs;
    {
        std::lock_guard lock(fDevicesMutex);
        for (TInputDevice& device : fInputDevices) {
            device.UseCount = 0;
            inputs.push_back(std::move(device.Port));
        }
        for (TOutputDevice& device : fOutputDevices) {
            device.UseCount = 0;
            outputs.push_back(std::move(device.Open));
        }
    }
    // Inputs first: nothing is announced once they are closed.
    inputs.clear();
    outputs.clear();
}

TMidiBackend TMidiModule::GetBackend()
{
    std::lock_guard lock(fDevicesMutex);
    return fBackend;
}

Ref<IStrings> TMidiModule::GetInputDevices()
{
    std::lock_guard lock(fDevicesMutex);
    QStringList names;
    for (const TInputDevice& device : fInputDevices)
        names << device.Name;
    return NamesOf(names);
}

Ref<IStrings> TMidiModule::GetOutputDevices()
{
    std::lock_guard lock(fDevicesMutex);
    QStringList names;
    for (const TOutputDevice& device : fOutputDevices)
        names << device.Name;
    return NamesOf(names);
}

// The caller holds fDevicesMutex, since fFinalized is a plain bool.
void TMidiModule::CheckFinalized() const
{
    if (fFinalized)
        throw EMidiError(u"The MIDI module has ended"_s);
}

// With two devices 0 and 1 pass, while -1 and 2 throw; an empty list refuses every number. The
// caller holds fDevicesMutex, so the count still holds when it indexes the table.
void TMidiModule::CheckDevice(int iDevice, std::size_t iCount) const
{
    if (iDevice < 0 || std::size_t(iDevice) >= iCount)
        throw EMidiError(TranslateText("Invalid device"));
}

void TMidiModule::AcquireInputDevice(int iDevice)
{
    std::lock_guard lock(fDevicesMutex);
    CheckFinalized();
    CheckDevice(iDevice, fInputDevices.size());
    TInputDevice& device = fInputDevices[std::size_t(iDevice)];
    // The count goes up only after the port is made, so an open that throws leaves 0 and no port.
    // The callbacks take the device's number and a copy of its name rather than a reference into
    // the table, so they need no lock to use them.
    if (device.UseCount == 0)
        device.Port = std::make_unique<TMidiInputPort>(
            fBackend, device.Name,
            [this, iDevice](const unsigned char* iData, std::size_t iSize) { Received(iDevice, iData, iSize); },
            [this, name = device.Name](std::size_t iCount) { ReportLost(name, iCount); });
    ++device.UseCount;
}

void TMidiModule::ReleaseInputDevice(int iDevice)
{
    // Declared outside the locked block so that the port is closed, and its thread joined, after
    // fDevicesMutex is free again.
    std::unique_ptr<TMidiInputPort> closing;
    {
        std::lock_guard lock(fDevicesMutex);
        // A user that lets go after the module's end finds its device closed already.
        if (fFinalized)
            return;
        CheckDevice(iDevice, fInputDevices.size());
        TInputDevice& device = fInputDevices[std::size_t(iDevice)];
        if (device.UseCount <= 0)
            throw EMidiError(u"MIDI input %1 is released but was not acquired"_s.arg(iDevice));
        if (--device.UseCount == 0)
            closing = std::move(device.Port);
    }
}

void TMidiModule::AcquireOutputDevice(int iDevice)
{
    std::lock_guard lock(fDevicesMutex);
    CheckFinalized();
    CheckDevice(iDevice, fOutputDevices.size());
    TOutputDevice& device = fOutputDevices[std::size_t(iDevice)];
    if (device.UseCount == 0) {
        // Built apart and put in the table only once its port is open. Were a failed open to leave
        // an entry without a port, Send would take the device for open and use a null pointer.
        auto open = std::make_shared<TOpenOutput>();
        open->Port = std::make_unique<TMidiOutputPort>(fBackend, device.Name);
        device.Open = std::move(open);
    }
    ++device.UseCount;
}

void TMidiModule::ReleaseOutputDevice(int iDevice)
{
    // Gives up the table's share after the lock is released; a sender still holding its own share
    // closes the port when it returns.
    std::shared_ptr<TOpenOutput> closing;
    {
        std::lock_guard lock(fDevicesMutex);
        if (fFinalized)
            return;
        CheckDevice(iDevice, fOutputDevices.size());
        TOutputDevice& device = fOutputDevices[std::size_t(iDevice)];
        if (device.UseCount <= 0)
            throw EMidiError(u"MIDI output %1 is released but was not acquired"_s.arg(iDevice));
        if (--device.UseCount == 0)
            closing = std::move(device.Open);
    }
}

void TMidiModule::MidiOut(int iDevice, std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2)
{
    // Three bytes beginning a system-exclusive message would leave it open on the wire.
    if (iStatus == 0xF0 || iStatus == 0xF7)
        throw EMidiError(u"MIDI output %1: status %2 belongs to a system-exclusive message; send it whole with the "
                         u"system-exclusive send"_s.arg(iDevice)
                             .arg(QString::number(iStatus, 16).toUpper()));
    const unsigned char message[3] = {iStatus, iData1, iData2};
    // Bytes the status does not carry are cut here: status 0xC0 with data 5 and 9 sends C0 05, and
    // the 9 is ignored.
    Send(iDevice, message, ShortMessageSize(iStatus));
}

void TMidiModule::MidiOutSysEx(int iDevice, const QByteArray& iData)
{
    if (iData.isEmpty())
        throw EMidiError(u"MIDI output %1: empty system-exclusive message"_s.arg(iDevice));
    Send(iDevice, reinterpret_cast<const unsigned char*>(iData.constData()), std::size_t(iData.size()));
}

void TMidiModule::Send(int iDevice, const unsigned char* iData, std::size_t iSize)
{
    std::shared_ptr<TOpenOutput> open;
    TMidiBackend backend;
    {
        std::lock_guard lock(fDevicesMutex);
        CheckDevice(iDevice, fOutputDevices.size());
        // Copying the shared pointer keeps the port alive through the send even if the device is
        // released meanwhile. After Finalize the entry is null, so a late send fails as not open.
        open = fOutputDevices[std::size_t(iDevice)].Open;
        backend = fBackend;
    }
    if (!open)
        throw EMidiError(u"MIDI device not open"_s);
    // A limit of 0 means none, as for ALSA. For JACK it is 16000: a message of 16000 bytes passes,
    // one of 16001 throws before anything is sent.
    if (const std::size_t limit = MidiMessageLimit(backend); limit && iSize > limit)
        throw EMidiError(u"MIDI output %1: a message of %2 bytes is longer than the %3 takes (%4 bytes)"_s.arg(iDevice)
                             .arg(iSize)
                             .arg(MidiBackendName(backend))
                             .arg(limit));
    std::unique_lock lock(open->Mutex);
    // The condition is looked at again on every wake-up and once more at the timeout, so a stray
    // wake-up does not let two senders in. One sender at a time also matters to the port, which
    // clears and then reads a single error record around each send.
    if (!open->Idle.wait_for(lock, std::chrono::milliseconds(kMidiSendTimeoutMs), [&] { return !open->Sending; }))
        throw EMidiError(u"MIDI output %1: timeout, the previous message was still being sent after %2 ms"_s.arg(iDevice)
                             .arg(kMidiSendTimeoutMs));
    open->Sending = true;
    lock.unlock();
    // The port is used by one sender at a time, without a lock held: a sender that waits for
    // it gives up after the timeout instead of waiting as long as the MIDI system takes.
    auto done = [&] {
        std::lock_guard relock(open->Mutex);
        open->Sending = false;
        open->Idle.notify_one();
    };
    try {
        open->Port->Send(iData, iSize);
    } catch (...) {
        // Without this a failed send would leave Sending true, and every later send to the device
        // would time out.
        done();
        throw;
    }
    done();
}

void TMidiModule::Received(int iDevice, const unsigned char* iData, std::size_t iSize)
{
    // Reading the first byte needs no size check: the input port drops empty messages before they
    // reach its ring.
    if (iData[0] == 0xF0) {
        NotifyObservers(MSG_MIDI_SYSEX,
                        TVariantArray{iDevice, QByteArray(reinterpret_cast<const char*>(iData), qsizetype(iSize))}, nullptr);
        return;
    }
    // A program change C0 05 is announced with data 5 and 0, a one-byte F8 with 0 and 0.
    const int data1 = iSize > 1 ? iData[1] : 0;
    const int data2 = iSize > 2 ? iData[2] : 0;
    // The bus first: a listener that waits for a lock of its own keeps no observer waiting.
    NotifyObservers(MSG_MIDI_MESSAGE, TVariantArray{iDevice, int(iData[0]), data1, data2}, nullptr);
    // The matching slots are copied so that no listener is called with fListenersMutex held; a
    // listener may then add another without locking itself out. Up to four fit without a heap
    // allocation.
    QVarLengthArray<std::shared_ptr<TListenerSlot>, 4> listeners;
    {
        std::lock_guard lock(fListenersMutex);
        for (const std::shared_ptr<TListenerSlot>& slot : fListeners)
            if (slot->Device == iDevice)
                listeners.push_back(slot);
    }
    for (const std::shared_ptr<TListenerSlot>& slot : listeners) {
        std::lock_guard call(slot->Call);
        try {
            // The copied slot may have been removed since. The remover sets the flag before it
            // waits for the call lock, so a call that starts after the removal has returned sees
            // it and leaves the listener pointer alone.
            if (!slot->Removed.load())
                slot->Listener->MidiShortMessage(iData[0], std::uint8_t(data1), std::uint8_t(data2), slot->Removed);
        } catch (...) {
            // One listener's failure is no reason to keep the message from the others.
        }
    }
}

// Runs on the input's thread; iCount covers the messages refused since the previous report, not a
// running total.
void TMidiModule::ReportLost(const QString& iName, std::size_t iCount)
{
    if (ISystemLog* log = ModuleInstance() ? ModuleInstance()->GetSystemLog() : nullptr)
        log->Log(lcError, u"MIDI input \"%1\": %2 received messages were lost; they came faster than they could be "
                          u"handed on"_s.arg(iName)
                              .arg(iCount));
}

// The listener is not owned and must live until RemoveInputListener has returned. Adding the same
// pair twice makes two slots, so each message comes twice and each removal takes one away. The
// device number is not checked; one outside the list just never matches.
void TMidiModule::AddInputListener(int iDevice, IMidiInputListener* iListener)
{
    auto slot = std::make_shared<TListenerSlot>();
    slot->Device = iDevice;
    slot->Listener = iListener;
    std::lock_guard lock(fListenersMutex);
    fListeners.push_back(std::move(slot));
}

// Must not be called from within that listener's own MidiShortMessage: the thread would wait for
// the call lock it already holds. A pair that was not added is ignored.
void TMidiModule::RemoveInputListener(int iDevice, IMidiInputListener* iListener)
{
    std::shared_ptr<TListenerSlot> removed;
    {
        std::lock_guard lock(fListenersMutex);
        const auto found = std::find_if(fListeners.begin(), fListeners.end(), [&](const auto& iSlot) {
            return iSlot->Device == iDevice && iSlot->Listener == iListener;
        });
        if (found == fListeners.end())
            return;
        // Keeps the slot and its mutex alive after the erase, until the call lock below has been
        // taken and released.
        removed = *found;
        fListeners.erase(found);
    }
    // A call in progress sees the flag and ends; once the call lock is had, none runs.
    removed->Removed.store(true);
    std::lock_guard call(removed->Call);
}
