/*
 * Turns bytes from a shared serial port into commands. Switching on gets the configured port from
 * the instance's manager, opens it and registers the remote as an observer. Arrivals then come as
 * messages, which HandleMessage filters before passing their bytes to DoDataReceived. The generic
 * remote gathers these bytes into lines and executes them, keeping an unfinished line and two
 * flags between calls. The module at the end declares the remotes on offer.
 */
#include "remote/serial/serial_remote.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "remote/hotkey/hotkey_remote.h"
#include "remote/joystick/joystick_remote.h"
#include "remote/hid/iowarrior_remote.h"
#include "remote/hid/k8055_remote.h"
#include "remote/serial/serial_ports.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TBaseComPortRemote

void TBaseComPortRemote::DeclareClass(TClassDecl& c) { c.Queue(mqtDefault); }

TBaseComPortRemote::TBaseComPortRemote(IInstanceData* iInstance) : TBaseRemote(iInstance) {}

TBaseComPortRemote::~TBaseComPortRemote() = default;

Ref<IConfigValues> TBaseComPortRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseRemote::DoGetConfig();
    config->WriteString(u"Port"_s, fPort);
    return config;
}

void TBaseComPortRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseRemote::DoSetConfig(iConfig);
    // The current name is the fallback, so a configuration without "Port" leaves it unchanged.
    fPort = iConfig->ReadString(u"Port"_s, fPort);
}

void TBaseComPortRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    ISerialPortManager* manager = instance ? instance->GetSerialPortManager() : nullptr;
    if (!manager)
        throw ESerialPortError(u"Invalid serial port: %1"_s.arg(fPort));
    Ref<IComPort> port = manager->GetPort(fPort);
    // The member is set last: if getting or opening the port throws, fComPort stays empty and
    // DoTurnOff has no observer to remove.
    port->Open();
    port->AddObserver(GetMessageHandle());
    fComPort = port;
}

void TBaseComPortRemote::DoTurnOff()
{
    TBaseRemote::DoTurnOff();
    if (fComPort) {
        fComPort->RemoveObserver(GetMessageHandle());
        fComPort.reset();
    }
}

QString TBaseComPortRemote::DoGetCaption()
{
    // Both values go into one arg call, so a percent sequence inside the description is not taken
    // for a placeholder.
    return u"%1 (%2)"_s.arg(GetObjectClassDescription(), fPort);
}

void TBaseComPortRemote::HandleMessage(const TMessageRec& iMessage)
{
    TBaseRemote::HandleMessage(iMessage);
    // A message can still be waiting in the queue after a switch-off or a change of port; the
    // state and sender checks keep its bytes out of the current line.
    if (iMessage.MessageType != MSG_COMPORT_DATA || !(fEnabled && fActive) || !fComPort
        || iMessage.Sender != fComPort->GetObjectID())
        return;
    DoDataReceived(iMessage.Data.value(1).toByteArray());
}

void TBaseComPortRemote::DoDataReceived(const QByteArray&) {}

// ---------------------------------------------------------------------------------------------
// TSerialRemote

void TSerialRemote::DeclareClass(TClassDecl& c)
{
    c.ID("Serial").Category("Generic").Description("Serial port");
}

void TSerialRemote::DoTurnOn()
{
    // A line begun before the remote was switched off is not continued by what comes now.
    fData.clear();
    fDiscarding = false;
    fAfterCR = false;
    TBaseComPortRemote::DoTurnOn();
}

void TSerialRemote::DoDataReceived(const QByteArray& iData)
{
    auto dropLine = [this] {
        if (Instance() && Instance()->GetSystemLog())
            Instance()->GetSystemLog()->Log(lcError, u"%1: Line longer than %2 characters ignored"_s.arg(DoGetCaption())
                                                         .arg(MAX_SERIAL_LINE));
    };
    // The LF of a CR LF pair belongs to the line before, also when the pair is split between
    // two pieces of data.
    const bool skipLF = std::exchange(fAfterCR, false) && fData.isEmpty() && iData.startsWith('\n');
    // With "A\r" and then "\nB\r", the first call runs A and sets fAfterCR; the second skips the
    // line feed, which would otherwise begin the command B.
    fData += skipLF ? iData.mid(1) : iData;
    qsizetype end;
    // One piece may hold several lines: "A\r\nB\rC" runs A and B and leaves C for the next call.
    while ((end = fData.indexOf('\r')) >= 0) {
        const QByteArray line = fData.left(end);
        fData.remove(0, end + 1);
        if (fData.startsWith('\n'))
            fData.remove(0, 1);
        else if (fData.isEmpty())
            fAfterCR = true;
        if (fDiscarding) {
            // Its entry was written when it passed the limit.
            fDiscarding = false;
            continue;
        }
        // Catches a long line that arrives together with its carriage return; 16384 bytes still
        // run, 16385 do not.
        if (line.size() > MAX_SERIAL_LINE) {
            dropLine();
            continue;
        }
        // Latin-1 maps each byte to one character, so no byte sequence is invalid. An empty line
        // is passed on too.
        ExecuteCommand(QString::fromLatin1(line));
    }
    // Only the unfinished rest is measured here, after complete lines have been taken out.
    if (fData.size() > MAX_SERIAL_LINE) {
        // Dropped whole: a part of it could be a different command.
        if (!fDiscarding)
            dropLine();
        fDiscarding = true;
        fData.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// TCoreRemoteModule

void TCoreRemoteModule::DeclareClass(TClassDecl& c)
{
    c.ID("CoreRemote")
        .Description("Core remote mechanisms")
        .Add<ProvidesClassAttribute>(IID_IRemote, TSerialRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TJoystickRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, THotkeyRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TSystemHotkeyRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TIOWarriorRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TK8055Remote::ClassInfo(), 0);
}
