/*
 * Turns short MIDI messages into command texts and hands these to the remote controller. Turning
 * the remote on acquires its input device and registers it as a listener; from then on each
 * message arrives in MidiShortMessage on the input's thread. There the command list is copied,
 * each command tests the message and returns its filled-in text, and the texts are sent once the
 * lock is released. The command list shares the remote's lock, so one read lock covers the
 * remote's flags and the list. Loading a configuration fills the list from its sub-section and
 * then adds commands from the older numbered settings.
 */
#include "remote/midi/midi_remote.h"

#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/threads/message_queue.h"
#include "remote/midi/midi_module.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// DoGetConfig writes the command list under this name and DoSetConfig reads it back, so another
// name would leave stored command lists unread.
const QString kMidiCommandSection = u"Command"_s;

}  // namespace

// The received byte stands on the left and the command's own value on the right: with dcLess, a
// received 10 against a reference of 64 matches, and 64 against 64 does not.
bool MidiData2Matches(TDataCondition iCondition, int iValue, int iReference)
{
    switch (iCondition) {
    case SendalonTypes::dcEquals:
        return iValue == iReference;
    case SendalonTypes::dcNotEquals:
        return iValue != iReference;
    case SendalonTypes::dcLess:
        return iValue < iReference;
    case SendalonTypes::dcLessOrEqual:
        return iValue <= iReference;
    case SendalonTypes::dcGreaterOrEqual:
        return iValue >= iReference;
    case SendalonTypes::dcGreater:
        return iValue > iReference;
    case SendalonTypes::dcAny:
        return true;
    }
    // Reached only by a condition value outside the cases above; such a command matches nothing.
    return false;
}

// ---------------------------------------------------------------------------------------------
// TMidiCommand

void TMidiCommand::DeclareClass(TClassDecl& c)
{
    c.ID("MidiCommand")
        .Description("MIDI Command")
        .TypeDescription("MIDI Command")
        .Add<PersistentXMLNodeNameAttribute>(u"Command"_s)
        .Add(PersistentFields<TMidiCommand>());
}

void TMidiCommand::DeclareFields(TFieldDecl<TMidiCommand>& f)
{
    // The defaults here equal the initial values of the members in the class; change both
    // together.
    f.Integer(&TMidiCommand::fStatus, "Status", 0);
    f.Integer(&TMidiCommand::fData1, "Data1", 0);
    f.Integer(&TMidiCommand::fData2, "Data2", 0);
    f.Enum(&TMidiCommand::fData2Condition, "Data2Condition", "Equals");
    f.String(&TMidiCommand::fCommand, "Command", "");
}

TMidiCommand::TMidiCommand(IInstanceData* iInstance) : TConfigObject(iInstance) {}

TMidiCommand::~TMidiCommand() = default;

bool TMidiCommand::Matches(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2)
{
    // The received bytes are widened to int for the comparison, so a stored status or data 1
    // outside 0 to 255 matches no message.
    TReadScope read(*this);
    return iStatus == fStatus && iData1 == fData1 && MidiData2Matches(fData2Condition, iData2, fData2);
}

QString TMidiCommand::CommandIfMatches(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2)
{
    // Matches opens a read scope of its own inside this one, so the object's lock has to let one
    // thread nest its reads.
    TReadScope read(*this);
    if (!fEnabled || !Matches(iStatus, iData1, iData2))
        return QString();
    // The replacement works in place, hence on a copy: the stored text keeps its placeholder for
    // the next message. Every occurrence is filled in, so "LEVEL $DATA2" with a second data byte
    // of 100 becomes "LEVEL 100", while "$data2" stays as it is. An empty command text gives the
    // same empty result as no match.
    QString command = fCommand;
    return command.replace(u"$DATA2"_s, QString::number(iData2), Qt::CaseSensitive);
}

// ---------------------------------------------------------------------------------------------
// TMidiCommandList

void TMidiCommandList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(u"MidiCommands"_s)
        .Add<ListGUIDAttribute>(IID_IMidiCommandList)
        .Add<ItemGUIDAttribute>(IID_IMidiCommand);
}

TMidiCommandList::TMidiCommandList(IInstanceData* iInstance, bool iOwnsObjects) : TConfigObjectList(iInstance, iOwnsObjects) {}

TMidiCommandList::~TMidiCommandList() = default;

Ref<IMidiCommand> TMidiCommandList::GetCommand(int iIndex)
{
    TReadScope read(*this);
    return QueryRef<IMidiCommand>(InternalGetItem(iIndex));
}

std::vector<Ref<IMidiCommand>> TMidiCommandList::GetCommands()
{
    // The caller gets a list of its own and can walk it while the original changes. An item that
    // does not answer to IMidiCommand is left out, so the result can be shorter than the count.
    TReadScope read(*this);
    std::vector<Ref<IMidiCommand>> result;
    const int count = ItemCount();
    result.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        if (Ref<IMidiCommand> command = QueryRef<IMidiCommand>(InternalGetItem(i)))
            result.push_back(command);
    return result;
}

void TMidiCommandList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // A null item fails this cast too and is refused with the same exception.
    if (!dynamic_cast<IMidiCommand*>(iItem))
        throw EIntfCastError(u"Interface not supported"_s);
    TConfigObjectList::DoBeforeInsert(iItem, iMetadata, iIndex);
}

// ---------------------------------------------------------------------------------------------
// TMidiRemote

void TMidiRemote::DeclareClass(TClassDecl& c)
{
    c.ID("MIDI").Category("Generic").Description("MIDI").Add(PersistentFields<TMidiRemote>());
}

void TMidiRemote::DeclareFields(TFieldDecl<TMidiRemote>& f)
{
    f.Integer(&TMidiRemote::fDevice, "Device", 0);
}

TMidiRemote::TMidiRemote(IInstanceData* iInstance) : TBaseRemote(iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    auto* modules = instance ? dynamic_cast<TModuleList*>(instance->GetModules()) : nullptr;
    // Also reached when iInstance is null or is no TInstanceData, as the casts above then give
    // null.
    if (!modules)
        throw EModuleError(u"Module not found"_s);
    fModule = modules->Find<IMidiModule>(true);
    fCommands = Ref<IMidiCommandList>(Create<TMidiCommandList>(iInstance).get());
    fCommands->SetSharedLock(ObjectMutex());
}

TMidiRemote::~TMidiRemote() = default;

void TMidiRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    // The order matters: the device is noted between acquiring it and listening to it. If
    // acquiring throws, fAcquiredDevice stays -1 and DoTurnOff releases nothing; if adding the
    // listener throws, the device is already noted for DoTurnOff to give back.
    fModule->AcquireInputDevice(fDevice);
    fAcquiredDevice = fDevice;
    fModule->AddInputListener(fDevice, this);
}

void TMidiRemote::DoTurnOff()
{
    // The device it holds: after SetDevice, fDevice already names the next one.
    if (fAcquiredDevice >= 0) {
        // The field is cleared before the calls, so a second DoTurnOff does not release the device
        // twice. The listener goes first, while the remote still holds the device. After a change
        // from device 0 to 2, this gives back 0 and the next DoTurnOn takes 2.
        const int device = std::exchange(fAcquiredDevice, -1);
        fModule->RemoveInputListener(device, this);
        fModule->ReleaseInputDevice(device);
    }
    TBaseRemote::DoTurnOff();
}

// How long one try for the remote's lock waits before the listener looks whether it is being
// removed (whoever removes it holds that lock and waits for this call to end).
constexpr std::uint32_t kListenerLockTryMs = 20;

void TMidiRemote::MidiShortMessage(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2,
                                   const std::atomic<bool>& iRemoved)
{
    QStringList texts;
    // A failed try leads to a look at iRemoved: when it is set the message is dropped, otherwise
    // the wait goes on. A lock held for long therefore delays a message but does not lose it.
    while (!TryBeginRead(kListenerLockTryMs))
        if (iRemoved.load())
            return;
    try {
        // Both flags are read under the lock, together with the list, so a message that arrives
        // while the remote is disabled or not active yields no texts.
        if (fEnabled && fActive)
            for (const Ref<IMidiCommand>& command : fCommands->GetCommands())
                if (const QString text = command->CommandIfMatches(iStatus, iData1, iData2); !text.isEmpty())
                    texts << text;
    } catch (...) {
        // The lock was taken by hand, not by a scope object, so the path of an exception has to
        // release it as well.
        EndRead();
        throw;
    }
    EndRead();
    // Posted as this remote's texts once the list is let go; the remote controller runs them.
    for (const QString& text : texts)
        ExecuteCommand(text);
}

Ref<IConfigValues> TMidiRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseRemote::DoGetConfig();
    config->WriteSubSection(kMidiCommandSection, fCommands->GetConfig().get());
    return config;
}

void TMidiRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseRemote::DoSetConfig(iConfig);
    // The list's own settings come first, so commands from the older settings stand behind them
    // and run after them when both match.
    fCommands->SetConfig(iConfig->ReadSubSection(kMidiCommandSection).get());
    ReadOlderSettings(iConfig);
}

void TMidiRemote::ReadOlderSettings(IConfigValues* iConfig)
{
    for (int i = 0;; ++i) {
        const QString key = u"Message%1"_s.arg(i);
        const QString value = iConfig->ReadString(key, QString()).trimmed();
        // The first missing or blank entry ends the reading: with Message0, Message1 and Message3
        // present, Message3 is not read.
        if (value.isEmpty())
            return;
        bool ok = false;
        const std::uint32_t message = value.toUInt(&ok, 16);
        if (!ok) {
            // One unreadable entry costs that entry, not the remote with all its commands.
            if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
                log->Log(lcError, u"%1: the older setting %2 \"%3\" is no hexadecimal number; it is left out"_s.arg(
                                      GetCaption(), key, value));
            continue;
        }
        // The top bit of each data byte is a flag and the lower seven bits are the value. "90BC40"
        // gives status 0x90; BC is the greater flag plus data 1 of 60; 40 is data 2 of 64 without
        // the less flag. The command thus matches second data bytes above 64.
        const bool greater = message & 0x8000;
        const bool less = message & 0x80;
        Ref<TMidiCommand> command = Create<TMidiCommand>(Instance());
        command->SetStatus(int((message >> 16) & 0xFF));
        command->SetData1(int((message >> 8) & 0x7F));
        command->SetData2(int(message & 0x7F));
        // Both flags together accept every second data byte, as in "90BCC0", where the reference
        // of 64 no longer counts.
        command->SetData2Condition(greater && less ? SendalonTypes::dcAny
                                   : greater       ? SendalonTypes::dcGreater
                                   : less          ? SendalonTypes::dcLess
                                                   : SendalonTypes::dcEquals);
        // Without its action entry the command is still added, but its text is empty and it runs
        // nothing.
        command->SetCommand(iConfig->ReadString(u"Action%1"_s.arg(i), QString()));
        fCommands->Add(static_cast<IMidiCommand*>(command.get()));
    }
}
