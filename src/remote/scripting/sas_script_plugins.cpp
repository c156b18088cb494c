/*
 * Gives scripts access to SAS remotes and passes SAS messages on to script procedures. Two binding
 * units declare the command codes, option sets and remote interfaces; each interface heading is
 * paired with a lambda that converts the script's integers to the widths the remote expects. One
 * plug-in registers those units and adds a routine that finds a remote by position. The other
 * keeps handles to the script's event procedures, taken after compilation, and calls them with the
 * sending remote and the message's data. Sender lookup goes by object ID through the remote
 * controller's current list.
 */
#include "remote/scripting/sas_script_plugins.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/observable.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/xml/strings.h"       // TStringsAdapter
#include "remote/base/remote_action.h"  // FindRemoteByPosition
#include "remote/sas/sas_actions.h"
#include "remote/sas/sas_remote.h"

using namespace Qt::Literals::StringLiterals;

namespace script {
namespace {

// These sit in an unnamed namespace inside script, so the plug-in methods further down reach them
// as script::ON_SAS_COMMAND and so on. AfterCompile and GetCachedMethodNames share them, which
// keeps the two spellings identical.
const QString ON_SAS_COMMAND = u"ONSASCOMMAND"_s;
const QString ON_SAS_PFL_ON = u"ONSASPFLON"_s;
const QString ON_SAS_PFL_OFF = u"ONSASPFLOFF"_s;
const QString ON_SAS_GPI_ON = u"ONSASGPION"_s;
const QString ON_SAS_GPI_OFF = u"ONSASGPIOFF"_s;

// The constant gets the named Pascal type when the registry knows it. Otherwise it is added as a
// plain integer constant, so a missing type name costs the typing but not the constant.
void AddSASConstant(TRegistry& r, const QString& iType, const QString& iName, std::int64_t iValue)
{
    if (const TType* type = r.FindType(iType))
        r.AddConstant(iName, type, Value::Int(iValue));
    else
        r.AddIntConstant(iName, iValue);
}

// A script's byte, word or shortint as the program's: wrapped as a Pascal assignment wraps it.
std::uint8_t SASByte(int iValue) { return std::uint8_t(iValue); }
// Signed 8 bits: 127 stays 127, 200 becomes -56.
std::int8_t SASShortInt(int iValue) { return std::int8_t(iValue); }
// Unsigned 16 bits: 65535 stays as it is, 70000 becomes 4464 and -1 becomes 65535.
std::uint16_t SASWord(int iValue) { return std::uint16_t(iValue); }

void DeclareSASTypes(TRegistry& r)
{
    // The value comes from the program's own constant, so scripts follow any change to it.
    AddSASConstant(r, u"LongInt"_s, u"SAS_MAX_GPI"_s, SAS_MAX_GPI);
    // The codes have gaps (23 is followed by 25, 50 by 96), so each name carries its number
    // explicitly and the position in the table means nothing. The largest, 32770, does not fit a
    // signed 16-bit integer but does fit the unsigned word that SendCommand takes.
    static const std::pair<const char*, int> kCodes[] = {
        {"SAS_GET_DEVSTATUS", 1}, {"SAS_DEVSTATUS", 2}, {"SAS_GET_FADERSTATUS", 3}, {"SAS_FADERSTATUS", 4},
        {"SAS_GET_SAS_INPUTROUTING", 5}, {"SAS_INPUTROUTING", 6}, {"SAS_SELECT_SOURCE", 7},
        {"SAS_SOURCE_SELECTED", 8}, {"SAS_DESELECT_SOURCE", 9}, {"SAS_SOURCE_DESELECTED", 10},
        {"SAS_SET_FADER_INPUT_GAIN", 11}, {"SAS_BUTTON_PUSHED", 12}, {"SAS_BUTTON_RELEASED", 13},
        {"SAS_SET_FADER_LEVEL", 14}, {"SAS_SET_SAS_INPUTROUTING", 15}, {"SAS_SET_DISPLAY", 16},
        {"SAS_SET_FADER_DISPLAY_1", 17}, {"SAS_SET_FADER_DISPLAY_2", 18}, {"SAS_SET_BUTTONTEXT", 19},
        {"SAS_SET_BUTTONLIGHT", 20}, {"SAS_SET_FADER_READY", 21}, {"SAS_SET_PRELISTEN1_ON", 22},
        {"SAS_SET_PRELISTEN1_OFF", 23}, {"SAS_CHANNEL_BUTTON_PUSHED", 25}, {"SAS_SET_CHANNEL_BUTTONLIGHT", 26},
        {"SAS_SET_CHANNEL_BUTTONTEXT", 27}, {"SAS_STOP_PLAYTIME", 28}, {"SAS_START_PLAYTIME", 29},
        {"SAS_GET_FADER_LEVEL", 30}, {"SAS_FADER_LEVEL", 31}, {"SAS_RESET_FADER_READY", 32}, {"SAS_SET_GPI", 33},
        {"SAS_GPI_EVENT", 34}, {"SAS_SET_PROTOCOL", 35}, {"SAS_SOURCE_STATUS", 36}, {"SAS_NEXT_SOURCE", 37},
        {"SAS_SET_NEXT_BUTTONLIGHT", 38}, {"SAS_ACCESS_FADER", 39}, {"SAS_SET_FADER_AUX_MODE", 40},
        {"SAS_DESKSTATUS", 41}, {"SAS_SET_ZI", 42}, {"SAS_GET_FADER_INPUT_GAIN", 43}, {"SAS_FADER_INPUT_GAIN", 44},
        {"SAS_SET_FADER_START", 45}, {"SAS_SET_NEXT_TEXT", 46}, {"SAS_SET_PRELISTEN2_ON", 47},
        {"SAS_SET_PRELISTEN2_OFF", 48}, {"SAS_GET_FADER_LEVEL_MANUAL", 49}, {"SAS_FADER_LEVEL_MANUAL", 50},
        {"SAS_INIT_DOWNLOAD", 96}, {"SAS_NEED_DOWNLOAD", 97}, {"SAS_START_DOWNLOAD", 98}, {"SAS_ERROR_DOWNLOAD", 99},
        {"SAS_PROGRAM_STARTED", 100}, {"SAS_SEND_SES_STATUS", 112}, {"SAS_REQUEST_SES_STATUS", 113},
        {"SAS_RESET", 114}, {"SAS_SET_OUTPUT_KS", 128}, {"SAS_OUTPUT_KS", 129}, {"SAS_EXT_SET_CHANNEL_ON", 32770},
    };
    for (const auto& [name, code] : kCodes)
        AddSASConstant(r, u"LongWord"_s, QString::fromLatin1(name), code);
    // Each enumeration is declared before the set type that names it. The order of the elements
    // fixes their bits in the set: spoPFL is bit 0 and spoUsePause bit 1, so both together would
    // be 3. Reordering them would change the meaning of the default mask below.
    r.AddType(u"TSASPlayerOption"_s, u"( spoPFL, spoUsePause )"_s);
    r.AddType(u"TSASPlayerOptions"_s, u"set of TSASPlayerOption"_s);
    r.AddType(u"TSASCartwallOption"_s, u"( scoFaderOn, scoChannelOn, scoFaderOff, scoChannelOff )"_s);
    r.AddType(u"TSASCartwallOptions"_s, u"set of TSASCartwallOption"_s);
    // Bit masks of the sets: 1 is spoPFL alone.
    AddSASConstant(r, u"LongInt"_s, u"DefaultSASPlayerOptions"_s, 1);
    // No bit set, which is the empty set.
    AddSASConstant(r, u"LongInt"_s, u"DefaultSASCartwallOptions"_s, 0);
}

// Wraps the lines in a new list object on every call; with no lines the script still receives a
// list, an empty one, rather than nil.
Ref<IStrings> SASStrings(const QStringList& iLines)
{
    Ref<IStrings> strings(new TStringsAdapter());
    strings->AddStringArray(iLines);
    return strings;
}

void DeclareSASInterfaces(TRegistry& r)
{
    // Parents come before children: the configuration object interfaces first, then IRemote, which
    // names IConfigObject as its parent, and then the SAS interfaces. The FindInterface checks
    // keep a declaration made earlier by another unit from being repeated.
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    // Declared with a null identifier and no methods, which is enough for the heading of
    // GetAllSources to name it. If another unit declared the interface first, that declaration
    // stands.
    if (!r.FindInterface(u"IStrings"_s))
        r.AddInterface(u"IStrings"_s, QUuid(), u"IUNKNOWN"_s);

    // The record accessors have no script type: scripts do not see them.
    using S = ISASRemote;
    // Every binding below pairs a Pascal heading with a lambda whose first parameter is the remote
    // the script calls on. Heading and lambda must agree in the number, order and kind of their
    // parameters. Small Pascal integers arrive as int and are narrowed by the helpers above.
    TInterfaceInfo* s = BindProgramInterface<S>(r, u"ISASRemote"_s, IID_ISASRemote, u"IRemote"_s);
    // The command is narrowed to 16 bits: 32770 passes unchanged, while 65537 would be sent as 1.
    // The data travels as raw bytes, with no text conversion here.
    BindMethodCall<S>(r, s, u"Procedure SendCommand( iCommand : word; iData : RawByteString)"_s,
                      [](Ref<S> iSelf, int iCommand, const QByteArray& iData) { iSelf->SendCommand(SASWord(iCommand), iData); });
    // The remote's narrow result is widened to int, the same form in which the lambdas receive
    // small integers.
    BindMethodCall<S>(r, s, u"Function GetFader( iSourceName : string) : byte"_s,
                      [](Ref<S> iSelf, const QString& iName) { return int(iSelf->GetFader(iName)); });
    BindMethodCall<S>(r, s, u"Function GetAllSources : IStrings"_s,
                      [](Ref<S> iSelf) { return SASStrings(iSelf->GetAllSources()); });
    BindMethodCall<S>(r, s, u"Procedure SetFaderInputGain( iSourceName : string; iLevel : ShortInt)"_s,
                      [](Ref<S> iSelf, const QString& iName, int iLevel) { iSelf->SetFaderInputGain(iName, SASShortInt(iLevel)); });
    // The two numbers wrap differently: the level to signed 8 bits, the fade time to unsigned 16
    // bits. A fade time of 70000 therefore reaches the remote as 4464.
    BindMethodCall<S>(r, s, u"Procedure SetFaderLevel( iSourceName : string; iLevel : ShortInt; iFadeTime : word)"_s,
                      [](Ref<S> iSelf, const QString& iName, int iLevel, int iFadeTime) {
                          iSelf->SetFaderLevel(iName, SASShortInt(iLevel), SASWord(iFadeTime));
                      });
    BindMethodCall<S>(r, s, u"Procedure SetPrelisten1On( iSourceName : string)"_s,
                      [](Ref<S> iSelf, const QString& iName) { iSelf->SetPrelisten1On(iName); });
    BindMethodCall<S>(r, s, u"Procedure SetPrelisten1Off( iSourceName : string)"_s,
                      [](Ref<S> iSelf, const QString& iName) { iSelf->SetPrelisten1Off(iName); });
    // A GPI outside 1..64 is refused by the remote, not wrapped.
    BindMethodCall<S>(r, s, u"Procedure SetGPI( iNumber, iValue : byte)"_s,
                      [](Ref<S> iSelf, int iNumber, int iValue) { iSelf->SetGPI(iNumber, SASByte(iValue)); });
    // The status wraps to 8 bits, so 256 arrives as 0 and 257 as 1.
    BindMethodCall<S>(r, s, u"Procedure SetFaderStart( iSourceName : string; iStatus : byte)"_s,
                      [](Ref<S> iSelf, const QString& iName, int iStatus) { iSelf->SetFaderStart(iName, SASByte(iStatus)); });
    BindMethodCall<S>(r, s, u"Procedure SetFaderReady( iSourceName : string)"_s,
                      [](Ref<S> iSelf, const QString& iName) { iSelf->SetFaderReady(iName); });
    BindMethodCall<S>(r, s, u"Procedure ResetFaderReady( iSourceName : string)"_s,
                      [](Ref<S> iSelf, const QString& iName) { iSelf->ResetFaderReady(iName); });
    BindMethodCall<S>(r, s, u"Procedure FetchFaderStatus( iSourceName : string)"_s,
                      [](Ref<S> iSelf, const QString& iName) { iSelf->FetchFaderStatus(iName); });
    BindMethodCall<S>(r, s, u"Function GetFaderStatus( iSourceName : string) : byte"_s,
                      [](Ref<S> iSelf, const QString& iName) { return int(iSelf->GetFaderStatus(iName)); });
    BindMethodCall<S>(r, s, u"Procedure FetchFaderLevel( iSourceName : string)"_s,
                      [](Ref<S> iSelf, const QString& iName) { iSelf->FetchFaderLevel(iName); });
    BindMethodCall<S>(r, s, u"Function GetFaderLevel( iSourceName : string) : ShortInt"_s,
                      [](Ref<S> iSelf, const QString& iName) { return int(iSelf->GetFaderLevel(iName)); });

    using P = ISerialSASRemote;
    // Both transport interfaces name ISASRemote as parent, so they have to follow its declaration;
    // a script holding one of them can also call the methods bound above.
    TInterfaceInfo* p = BindProgramInterface<P>(r, u"ISerialSASRemote"_s, IID_ISerialSASRemote, u"ISASRemote"_s);
    BindMethodCall<P>(r, p, u"Function GetPort : string"_s, [](Ref<P> iSelf) { return iSelf->GetPort(); });
    BindMethodCall<P>(r, p, u"Procedure SetPort( const iValue : string)"_s,
                      [](Ref<P> iSelf, const QString& iValue) { iSelf->SetPort(iValue); });
    using T = IIPSASRemote;
    // The port is an integer here but a string on the serial interface, so each interface binds
    // its own GetPort and SetPort instead of sharing them through the parent.
    TInterfaceInfo* t = BindProgramInterface<T>(r, u"IIPSASRemote"_s, IID_IIPSASRemote, u"ISASRemote"_s);
    BindMethodCall<T>(r, t, u"Function GetHost : string"_s, [](Ref<T> iSelf) { return iSelf->GetHost(); });
    BindMethodCall<T>(r, t, u"Procedure SetHost( const iValue : string)"_s,
                      [](Ref<T> iSelf, const QString& iValue) { iSelf->SetHost(iValue); });
    BindMethodCall<T>(r, t, u"Function GetPort : integer"_s, [](Ref<T> iSelf) { return iSelf->GetPort(); });
    BindMethodCall<T>(r, t, u"Procedure SetPort( iValue : integer)"_s, [](Ref<T> iSelf, int iValue) { iSelf->SetPort(iValue); });
}

// Finds the remote that sent a message by comparing object IDs, taking only items that implement
// I. The result is an empty reference when there is no instance, no controller, no sender ID or no
// match, so callers must expect one.
template <class I>
Ref<IInterface> SenderOf(IInstanceData* iInstance, TObjectID iSender)
{
    IRemoteController* controller = iInstance ? RemoteControllerOf(iInstance) : nullptr;
    // An ID of 0 counts as "no sender" and ends the search before the list is read.
    if (!controller || iSender == 0)
        return {};
    for (const Ref<IInterface>& remote : controller->ToArray()) {
        auto* observable = dynamic_cast<IObservable*>(remote.get());
        if (dynamic_cast<I*>(remote.get()) && observable && observable->GetObjectID() == iSender)
            return remote;
    }
    return {};
}

}  // namespace
}  // namespace script

void TSASTypesImport::CompileImport(script::TRegistry& ioDeclarations) { script::DeclareSASTypes(ioDeclarations); }

void TSASInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareSASInterfaces(ioDeclarations);
}

TSASScriptPlugin::TSASScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

// The interface headings bound in this file use none of the types or constants from the types
// unit, so the interfaces can be registered first. A heading that took TSASPlayerOptions, for
// example, would need the types unit ahead of it.
void TSASScriptPlugin::OnCreate(script::IScript& iScript)
{
    iScript.AddPSPlugin(std::make_shared<TSASInterfacesImport>());
    iScript.AddPSPlugin(std::make_shared<TSASTypesImport>());
}

void TSASScriptPlugin::OnCompile(script::IScript& iScript)
{
    // A local copy for the lambda to capture, so the routine does not depend on the plug-in
    // object.
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function SASRemote(iIndex: integer): ISASRemote;"_s, [instance](int iIndex) {
        try {
            return FindRemoteByPosition<ISASRemote>(instance, iIndex);
        } catch (const Exception&) {
            // The original reason is dropped: whatever Exception the lookup raised, the script
            // sees only this text with the index it asked for.
            throw Exception(TranslateText("No such remote (%1).").arg(iIndex));
        }
    });
}

TSASNotificationScriptPlugin::TSASNotificationScriptPlugin(IInstanceData* iInstance) : fInstance(iInstance) {}

// Runs once the script is compiled, as the procedures cannot be looked up earlier. A handle for a
// procedure the script does not define tests false and its messages are skipped.
void TSASNotificationScriptPlugin::AfterCompile(script::IScript& iScript)
{
    fOnSASCommand = iScript.GetProcMethod(script::ON_SAS_COMMAND);
    fOnSASPFLOn = iScript.GetProcMethod(script::ON_SAS_PFL_ON);
    fOnSASPFLOff = iScript.GetProcMethod(script::ON_SAS_PFL_OFF);
    fOnSASGPIOn = iScript.GetProcMethod(script::ON_SAS_GPI_ON);
    fOnSASGPIOff = iScript.GetProcMethod(script::ON_SAS_GPI_OFF);
}

void TSASNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    using script::Value;
    // Reads past the end give an invalid QVariant, which converts to 0, an empty string or empty
    // bytes. A message with too few data items therefore still calls the script, with those
    // defaults.
    const auto datum = [&](int i) { return i < int(iMessage.Data.size()) ? iMessage.Data[i] : QVariant(); };
    // A lambda so that the search through the remotes runs only when a procedure is there to be
    // called. It looks the sender up at delivery time, so a remote that has left the list since
    // gives an empty reference.
    const auto remote = [&] { return script::MakeProgramValue(script::SenderOf<ISASRemote>(fInstance, iMessage.Sender)); };
    switch (iMessage.MessageType) {
    case MSG_SAS_COMMAND:
        // Latin-1 maps each byte to the one character with the same code, so byte 0xE9 becomes
        // U+00E9 and the string has as many characters as the data has bytes. Decoding as UTF-8
        // would merge or replace bytes from 0x80 up.
        if (fOnSASCommand)
            fOnSASCommand.Call({remote(), Value::Int(datum(0).toLongLong()),
                                script::MakeStr(QString::fromLatin1(datum(1).toByteArray()))});
        break;
    case MSG_SAS_PRELISTEN1_ON:
    case MSG_SAS_PRELISTEN1_OFF: {
        // On and off messages carry the same data, the source's text in item 0, so only the choice
        // of handle differs.
        script::TScriptMethod& method = iMessage.MessageType == MSG_SAS_PRELISTEN1_ON ? fOnSASPFLOn : fOnSASPFLOff;
        if (method)
            method.Call({remote(), script::MakeStr(datum(0).toString())});
        break;
    }
    case MSG_SAS_GPI_ON:
    case MSG_SAS_GPI_OFF: {
        // Same pattern as for prelisten, but item 0 is passed as an integer.
        script::TScriptMethod& method = iMessage.MessageType == MSG_SAS_GPI_ON ? fOnSASGPIOn : fOnSASGPIOff;
        if (method)
            method.Call({remote(), Value::Int(datum(0).toLongLong())});
        break;
    }
    default:
        break;
    }
}

std::vector<TMessageType> TSASNotificationScriptPlugin::GetSubscribedMessages()
{
    // Has to list every type ProcessMessage handles; a case added there without an entry here is
    // not subscribed to.
    return {MSG_SAS_COMMAND, MSG_SAS_PRELISTEN1_ON, MSG_SAS_PRELISTEN1_OFF, MSG_SAS_GPI_ON, MSG_SAS_GPI_OFF};
}

void TSASNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames)
{
    // The same five names AfterCompile looks up, appended to whatever the list already holds. A
    // new event procedure needs an entry in both places.
    oNames << script::ON_SAS_COMMAND << script::ON_SAS_PFL_ON << script::ON_SAS_PFL_OFF << script::ON_SAS_GPI_ON
           << script::ON_SAS_GPI_OFF;
}

Ref<IFactoryClass> SASScriptPluginClass()
{
    // The string is the name the factory entry is created with, separate from the C++ class name.
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TSASScriptPlugin>(u"SASScriptPlugin"_s));
}

Ref<IFactoryClass> SASNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(
        new script::TNotificationPluginClass<TSASNotificationScriptPlugin>(u"SASNotificationScriptPlugin"_s));
}
