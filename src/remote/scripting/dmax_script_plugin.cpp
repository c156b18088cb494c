/*
 * Declares the D-MAX remote to the script engine and gives scripts a function that finds one.
 * OnCreate adds two units whose CompileImport bodies fill the registry: first the constants and
 * the key enumeration, then the interfaces whose signatures name TDMAXKey. OnCompile adds
 * DMAXRemote, which searches the remote list anew on each call, so a script gets the list as it
 * stands at that moment. Keys are range-checked and byte numbers wrapped before they reach the
 * remote.
 */
#include "remote/scripting/dmax_script_plugin.h"

#include "classes/enums/enum_conv.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "remote/base/remote_action.h"  // FindRemoteByPosition
#include "remote/dmax/dmax_remote.h"

using namespace Qt::Literals::StringLiterals;

namespace script {
namespace {

// The constant takes the type LongInt when the registry knows that name; otherwise AddIntConstant
// settles the type, so the constant exists either way.
void AddDMAXLongInt(TRegistry& r, const QString& iName, std::int64_t iValue)
{
    if (const TType* longInt = r.FindType(u"LongInt"_s))
        r.AddConstant(iName, longInt, Value::Int(iValue));
    else
        r.AddIntConstant(iName, iValue);
}

// A script's byte as the program's: wrapped as a Pascal assignment wraps it.
std::uint8_t DMAXByte(int iValue) { return std::uint8_t(iValue); }

void DeclareDMAXTypes(TRegistry& r)
{
    AddDMAXLongInt(r, u"DMAX_INPUT_MIN"_s, DMAX_INPUT_MIN);
    AddDMAXLongInt(r, u"DMAX_INPUT_MAX"_s, DMAX_INPUT_MAX);
    // The enumeration's text is built from the program's own value names, which keeps a script's
    // ordinal equal to the program's: names A, B and C would give ( A, B, C ), with B as 1.
    QStringList names;
    for (std::string_view name : EnumTypeInfo<DMAXTypes::TDMAXKey>().ValueNames)
        names << QString::fromUtf8(name.data(), qsizetype(name.size()));
    r.AddType(u"TDMAXKey"_s, u"( "_s + names.join(u", "_s) + u" )"_s);
    // The set names TDMAXKey, so the enumeration has to be registered before it.
    r.AddType(u"TDMAXKeys"_s, u"set of TDMAXKey"_s);
}

void DeclareDMAXInterfaces(TRegistry& r)
{
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    // When another unit has declared the port interface, its declaration stands and the two
    // methods below are not added to it.
    if (!r.FindInterface(u"IBaseComPortRemote"_s)) {
        using C = IBaseComPortRemote;
        TInterfaceInfo* port = BindProgramInterface<C>(r, u"IBaseComPortRemote"_s, IID_IBaseComPortRemote, u"IRemote"_s);
        BindMethod<C>(r, port, u"Function GetPort : string"_s, &C::GetPort);
        BindMethod<C>(r, port, u"Procedure SetPort( iValue : string)"_s, &C::SetPort);
    }

    using D = IDMAXRemote;
    // The key arrives as a plain int and is checked before the cast: with five keys, 0 to 4 would
    // pass, while -1 or 5 raises ERangeError before the remote is called.
    const auto key = [](int iKey) {
        if (iKey < 0 || iKey >= EnumValueCount<DMAXTypes::TDMAXKey>)
            throw ERangeError(u"D.MAX key %1 out of range"_s.arg(iKey));
        return DMAXTypes::TDMAXKey(iKey);
    };
    TInterfaceInfo* d = BindProgramInterface<D>(r, u"IDMAXRemote"_s, IID_IDMAXRemote, u"IBaseComPortRemote"_s);
    // The channel also arrives as an int but goes through DMAXByte, so it wraps instead of
    // raising: 256 becomes 0 and -1 becomes 255.
    BindMethodCall<D>(r, d, u"Function GetCommand( iKey : TDMAXKey; iChannel : byte; iStatus : boolean) : string"_s,
                      [key](Ref<D> iSelf, int iKey, int iChannel, bool iStatus) {
                          return iSelf->GetCommand(key(iKey), DMAXByte(iChannel), iStatus);
                      });
    BindMethodCall<D>(r, d, u"Procedure SetCommand( iKey : TDMAXKey; iChannel : byte; iStatus : boolean; iValue : string)"_s,
                      [key](Ref<D> iSelf, int iKey, int iChannel, bool iStatus, const QString& iValue) {
                          iSelf->SetCommand(key(iKey), DMAXByte(iChannel), iStatus, iValue);
                      });
    BindMethodCall<D>(r, d, u"Function GetVolumeCommand( iChannel : byte) : string"_s,
                      [](Ref<D> iSelf, int iChannel) { return iSelf->GetVolumeCommand(DMAXByte(iChannel)); });
    BindMethodCall<D>(r, d, u"Procedure SetVolumeCommand( iChannel : byte; iValue : string)"_s,
                      [](Ref<D> iSelf, int iChannel, const QString& iValue) { iSelf->SetVolumeCommand(DMAXByte(iChannel), iValue); });
    // The result goes back as an int, the same form in which byte parameters come in.
    BindMethodCall<D>(r, d, u"Function GetChannelOfFader( iFader : byte) : byte"_s,
                      [](Ref<D> iSelf, int iFader) { return int(iSelf->GetChannelOfFader(DMAXByte(iFader))); });
    BindMethodCall<D>(r, d, u"Function GetFaderOfChannel( iChannel : byte) : byte"_s,
                      [](Ref<D> iSelf, int iChannel) { return int(iSelf->GetFaderOfChannel(DMAXByte(iChannel))); });
    BindMethodCall<D>(r, d, u"Procedure SetGoStatus( iFader : byte; iStatus : boolean)"_s,
                      [](Ref<D> iSelf, int iFader, bool iStatus) { iSelf->SetGoStatus(DMAXByte(iFader), iStatus); });
    BindMethodCall<D>(r, d, u"Procedure SetPFL( iFader : byte)"_s,
                      [](Ref<D> iSelf, int iFader) { iSelf->SetPFL(DMAXByte(iFader)); });
}

}  // namespace
}  // namespace script

void TDMAXTypesImport::CompileImport(script::TRegistry& ioDeclarations) { script::DeclareDMAXTypes(ioDeclarations); }

void TDMAXInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareDMAXInterfaces(ioDeclarations);
}

TDMAXScriptPlugin::TDMAXScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TDMAXScriptPlugin::OnCreate(script::IScript& iScript)
{
    // The types first: the interfaces name them.
    iScript.AddPSPlugin(std::make_shared<TDMAXTypesImport>());
    iScript.AddPSPlugin(std::make_shared<TDMAXInterfacesImport>());
}

void TDMAXScriptPlugin::OnCompile(script::IScript& iScript)
{
    // The lambda captures the instance pointer rather than this, so the script function does not
    // depend on how long the plug-in object lives, only on the instance.
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function DMAXRemote(iIndex: integer): IDMAXRemote;"_s, [instance](int iIndex) {
        try {
            return FindRemoteByPosition<IDMAXRemote>(instance, iIndex);
        } catch (const Exception& e) {
            // The list's own message fills %1, so the script's error still tells why the lookup
            // failed.
            throw Exception(TranslateText("Unable to locate remote: %1").arg(e.Message()));
        }
    });
}

Ref<IFactoryClass> DMAXScriptPluginClass()
{
    // Each call makes a new factory entry and hands it over as a counted reference; nothing is
    // cached here.
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TDMAXScriptPlugin>(u"DMAXScriptPlugin"_s));
}
