/*
 * Turns stored action settings into calls on a serial port or a sound-card mixer. The serial
 * action converts its text to bytes before it looks up the port, so bad text fails with the port
 * untouched. The mixer actions share one run in their base class, which copies the settings under
 * the read lock and lets the derived class's Muted choose between the two mixer calls.
 */
#include "tools/actions/device_actions.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/cardmixer/sound_card_mixer.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/system/exception.h"
#include "classes/texts/value_text.h"  // EConvertError

using namespace Qt::Literals::StringLiterals;

namespace {

// Accepts both cases, so 'b' and 'B' each give 11. Any other character gives -1, which the caller
// must test before it combines two digits.
int HexDigit(char iChar)
{
    if (iChar >= '0' && iChar <= '9')
        return iChar - '0';
    if (iChar >= 'a' && iChar <= 'f')
        return iChar - 'a' + 10;
    if (iChar >= 'A' && iChar <= 'F')
        return iChar - 'A' + 10;
    return -1;
}

}  // namespace

QByteArray ComPortDataBytes(const QString& iData)
{
    // One byte a character: a character beyond it would go out as some other byte.
    for (const QChar c : iData)
        if (c.unicode() > 0xFF)
            throw EConvertError(u"The character '%1' (U+%2) does not fit into one byte"_s.arg(c).arg(
                QString::number(c.unicode(), 16).toUpper(), 4, QLatin1Char('0')));
    const QByteArray text = iData.toLatin1();
    if (!text.startsWith('$'))
        return text;
    const QByteArray rest = text.mid(1);
    if (rest.startsWith('$'))
        return rest;
    QByteArray bytes;
    bytes.reserve(rest.size() / 2);
    // The bound i + 1 keeps the second read inside the text and leaves an odd last digit out. For
    // "$414", rest is "414" with size 3: i = 0 gives 4 * 16 + 1 = 65, then i = 2 fails 3 < 3 and
    // the loop ends. An empty rest never enters the loop.
    for (qsizetype i = 0; i + 1 < rest.size(); i += 2) {
        const int high = HexDigit(rest[i]);
        const int low = HexDigit(rest[i + 1]);
        // This test has to come before the sum: "Z1" would otherwise give -1 * 16 + 1 = -15 and go
        // out as the byte F1.
        if (high < 0 || low < 0)
            throw EConvertError(u"'$%1' is not a valid integer value"_s.arg(QString::fromLatin1(rest.mid(i, 2))));
        bytes += char(high * 16 + low);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// TComPortAction

void TComPortAction::DeclareClass(TClassDecl& c)
{
    c.ID("ComPortSend")
        .Category("Miscellaneous")
        .Description("Send data to serial port")
        .Add(PersistentFields<TComPortAction>());
}

void TComPortAction::DeclareFields(TFieldDecl<TComPortAction>& f)
{
    f.String(&TComPortAction::fData, "Data", "");
    f.String(&TComPortAction::fPort, "Port", "");
}

TComPortAction::~TComPortAction() = default;

QString TComPortAction::GetPort() { return ReadField(fPort); }
void TComPortAction::SetPort(const QString& iValue) { WriteFieldDefault(fPort, iValue); }
QString TComPortAction::GetData() { return ReadField(fData); }
void TComPortAction::SetData(const QString& iValue) { WriteFieldDefault(fData, iValue); }

QString TComPortAction::GetCaption()
{
    return FormatPercentS(u"%s (%s, %s)"_s, {GetClassCaption(), GetPort(), GetData()});
}

void TComPortAction::DoExecute(int, int)
{
    // Conversion comes first and empty data ends the run here, so an action with nothing to send
    // succeeds even when its port name is wrong.
    const QByteArray bytes = ComPortDataBytes(GetData());
    if (bytes.isEmpty())
        return;
    // The cast gives null for an instance that is not a TInstanceData. That case and an instance
    // without a port manager end in the same error below.
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    ISerialPortManager* ports = instance ? instance->GetSerialPortManager() : nullptr;
    if (!ports)
        throw Exception(FormatPercentS(TranslateText("Invalid serial port: %s"), {GetPort()}));
    Ref<IComPort> port = ports->GetPort(GetPort());
    if (!port->IsOpen())
        port->Open();
    // The port writes on its own thread, so the bytes may still be waiting when this returns.
    // Closing the port here could cut them off.
    port->SendStr(bytes);
}

// ---------------------------------------------------------------------------------------------
// Mixer

void TBaseMixerAction::DeclareClass(TClassDecl& c) { c.Category("Mixer").Add(PersistentFields<TBaseMixerAction>()); }

void TBaseMixerAction::DeclareFields(TFieldDecl<TBaseMixerAction>& f)
{
    f.Integer(&TBaseMixerAction::fDevice, "Device", 0);
    f.Integer(&TBaseMixerAction::fDestination, "Destination", 0);
    f.Integer(&TBaseMixerAction::fSource, "Source", 0);
}

TBaseMixerAction::~TBaseMixerAction() = default;

std::int32_t TBaseMixerAction::GetDevice() { return ReadField(fDevice); }
void TBaseMixerAction::SetDevice(std::int32_t iValue) { WriteFieldDefault(fDevice, iValue); }
std::int32_t TBaseMixerAction::GetDestination() { return ReadField(fDestination); }
void TBaseMixerAction::SetDestination(std::int32_t iValue) { WriteFieldDefault(fDestination, iValue); }
std::int32_t TBaseMixerAction::GetSource() { return ReadField(fSource); }
void TBaseMixerAction::SetSource(std::int32_t iValue) { WriteFieldDefault(fSource, iValue); }

void TBaseMixerAction::DoExecute(int, int)
{
    std::int32_t device;
    std::int32_t destination;
    std::int32_t source;
    {
        // One lock covers the three reads, so they show the settings at a single moment, which
        // three getter calls would not ensure. The scope ends before the mixer is made, so setters
        // do not wait for the device.
        TReadScope read(*this);
        device = fDevice;
        destination = fDestination;
        source = fSource;
    }
    Ref<IMixer> mixer = CreateMixer(device);
    if (Muted())
        mixer->Mute(destination, source);
    else
        mixer->Unmute(destination, source);
}

void TMuteMixerAction::DeclareClass(TClassDecl& c) { c.ID("MuteMixer").Description("Mute mixer channel"); }
TMuteMixerAction::~TMuteMixerAction() = default;

void TUnmuteMixerAction::DeclareClass(TClassDecl& c) { c.ID("UnmuteMixer").Description("Unmute mixer channel"); }
TUnmuteMixerAction::~TUnmuteMixerAction() = default;

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterDeviceActionClasses(IFactory* iFactory)
{
    // TBaseMixerAction is left out because its Muted is pure virtual and no object of it can
    // exist. A new action class needs an entry here before the factory can create it.
    for (const TClassInfo* info :
         {&TComPortAction::ClassInfo(), &TMuteMixerAction::ClassInfo(), &TUnmuteMixerAction::ClassInfo()})
        iFactory->RegisterClass(IID_IAction, CreateAdapter(*info).get(), 0);
}
