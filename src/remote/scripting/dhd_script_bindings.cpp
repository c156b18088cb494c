/*
 * Declares the DHD types and interfaces in a script registry and converts values between their
 * script and C++ forms. The types unit has to be compiled before the interfaces unit, because the
 * method signatures of the second name enumerations, records and the label table added by the
 * first. When a script calls a method, the TArg specialisations carry records, arrays and the
 * settings section across, while Widened turns narrow integers and enumerations into int. The
 * functions here keep no state of their own: what they declare goes into the registry passed in.
 */
#include "remote/scripting/dhd_script_bindings.h"

#include "app/remote/remote_controller.h"
#include "app/syslog/log_interfaces.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "remote/base/remote_action.h"
#include "remote/dhd/dhd_actions.h"
#include "remote/dhd/dhd_remote.h"
#include "remote/dhd/dhd_rest_log.h"
#include "remote/dhd/rm2200d_remote.h"
#include "remote/tcp/network_client_remote.h"
#include "remote/scripting/tcp_script_bindings.h"  // TScriptJSONDocument

using namespace Qt::Literals::StringLiterals;

// Script-side shapes of the family's records and tables. Values of the family's own types only:
// the program's general types (byte, word, enumerations, IConfigValues, string arrays) are
// adapted in the lambdas below instead, so no other binding unit's conversion of them is
// redefined here.
namespace {

// The console's settings section as a script hands it in (nil hands nothing).
struct TConsoleConfigArg {
    // Borrowed: the plain pointer counts no reference, so the script value it came from has to
    // keep the object alive for the length of the call.
    IConfigValues* Values = nullptr;
};

// The label table: element 0 is label MIN_DHD_GLOBALLABEL.
struct TLabelTableArg {
    TDHDRESTLogInterfaceGlobalLabelConfig Labels;
};

} // namespace

namespace script::binding {

namespace {
// Builds a script record from its field values. They must come in the order in which the record
// type is declared, since fields are stored and read by position. Records and arrays share the
// ArrObj form and the Array tag, so only the declared type tells them apart.
Value DHDRecord(std::vector<Value> iFields)
{
    auto* record = new ArrObj;
    record->v = std::move(iFields);
    record->Recount();
    return Value::Adopt(Tag::Array, record);
}
} // namespace

// "record IsOn : boolean; PFL : boolean; Level : single; end"
template <>
struct TArg<TDHDChannelState> {
    // Accepts looks at the kind only, so a record type of another shape passes too. Get therefore
    // tests the tag, the pointer and the number of fields itself before it reads anything.
    static bool Accepts(const TType* t) { return t->kind == TK::Record; }
    static TDHDChannelState Get(TCallContext&, Value& v)
    {
        // Returned as it is when the value is not an array, is null or has fewer than three
        // fields; a malformed argument gives a default state and no exception.
        TDHDChannelState state;
        auto* record = static_cast<const ArrObj*>(v.o);
        if (v.t == Tag::Array && record && record->v.size() >= 3) {
            state.IsOn = record->v[0].i != 0;
            state.PFL = record->v[1].i != 0;
            // The field may hold a whole number instead of a floating one, and the two sit in
            // different members of Value. Reading the member that matches the tag turns an Int 3
            // into 3.0f.
            state.Level = float(record->v[2].t == Tag::Int ? double(record->v[2].i) : record->v[2].f);
        }
        return state;
    }
    static Value Make(TCallContext*, const TDHDChannelState& x)
    {
        // Same order as Get reads: index 0 is IsOn, 1 is PFL and 2 is Level.
        return DHDRecord({Value::Bool(x.IsOn), Value::Bool(x.PFL), Value::Float(x.Level)});
    }
    static const char* Name() { return "TDHDChannelState"; }
};

// "array of TDHDChannelInfo", each "record Number : integer; Name : string; FaderStartLogic :
// word; PFLLogic : word; InputAudioID : cardinal; end"; handed to scripts only.
template <>
struct TArg<TDHDChannelInfoArray> {
    static bool Accepts(const TType* t) { return t->kind == TK::DArray; }
    // An array coming from a script is dropped and read as empty. That suffices while the type
    // appears only as the result of GetChannels; a method taking it as a parameter would need a
    // real conversion here.
    static TDHDChannelInfoArray Get(TCallContext&, Value&) { return {}; }
    static Value Make(TCallContext*, const TDHDChannelInfoArray& x)
    {
        // Each channel becomes a record of its own, its fields in the order of the declared
        // TDHDChannelInfo. An empty list still gives an array object, with no elements.
        auto* array = new ArrObj;
        for (const TDHDChannelInfo& channel : x)
            array->v.push_back(DHDRecord({Value::Int(channel.Number), MakeStr(channel.Name), Value::Int(channel.FaderStartLogic),
                                          Value::Int(channel.PFLLogic), Value::Int(channel.InputAudioID)}));
        array->Recount();
        return Value::Adopt(Tag::Array, array);
    }
    static const char* Name() { return "TDHDChannelInfoArray"; }
};

// "array [MIN_DHD_GLOBALLABEL .. MAX_DHD_GLOBALLABEL] of string".
template <>
struct TArg<TLabelTableArg> {
    // Only the kind is compared, not the bounds, so Get has to cope with a static array of any
    // length.
    static bool Accepts(const TType* t) { return t->kind == TK::SArray; }
    static TLabelTableArg Get(TCallContext&, Value& v)
    {
        // Copying stops at the shorter of the two sizes. A script array of 3 elements fills
        // Labels[0] to Labels[2] and leaves the rest at their initial value; surplus script
        // elements are ignored.
        TLabelTableArg table;
        auto* array = static_cast<const ArrObj*>(v.o);
        if (v.t == Tag::Array && array)
            for (std::size_t n = 0; n < table.Labels.size() && n < array->v.size(); ++n)
                table.Labels[n] = StrOf(array->v[n]);
        return table;
    }
    static Value Make(TCallContext*, const TLabelTableArg& x)
    {
        // The labels keep their positions, so a table that is read by a script and set again
        // unchanged comes back with each label in its old place.
        auto* array = new ArrObj;
        array->v.reserve(x.Labels.size());
        for (const QString& label : x.Labels)
            array->v.push_back(MakeStr(label));
        array->Recount();
        return Value::Adopt(Tag::Array, array);
    }
    static const char* Name() { return "TDHDRESTLogInterfaceGlobalLabelConfig"; }
};

// The program object the script holds, when it is a settings section.
template <>
struct TArg<TConsoleConfigArg> {
    static bool Accepts(const TType* t) { return t->kind == TK::Intf; }
    static TConsoleConfigArg Get(TCallContext&, Value& v)
    {
        // Two outcomes are kept apart: a value that is no interface, or holds none, gives a null
        // section, whereas an interface to something other than a settings section raises an
        // exception in the script.
        auto* o = static_cast<IntfObj*>(v.o);
        if (v.t != Tag::Intf || !o || !o->obj)
            return {};
        // Two casts are needed, since the script object must be a wrapper of a program object and
        // the wrapped object must itself implement IConfigValues. If either one fails, values is
        // null and the raise below follows.
        auto* program = dynamic_cast<TProgramObject*>(o->obj.get());
        auto* values = program ? dynamic_cast<IConfigValues*>(program->Object()) : nullptr;
        if (!values)
            throw TScriptRaise(u"EIntfCastError"_s, u"Interface not supported"_s);
        return {values};
    }
    static Value Make(TCallContext*, const TConsoleConfigArg& x) { return MakeProgramValue(Ref<IInterface>(x.Values)); }
    static const char* Name() { return "IConfigValues"; }
};

} // namespace script::binding

// Inside the engine's namespace rather than under a using-directive, which would leak into the
// files built together with this one.
namespace script {
namespace {

// "( ctFirmware7, ctFirmware6, ... )" in ordinal order, and "set of" it when the catalogue has
// a set type for it.
template <typename E>
void AddDHDEnum(TRegistry& r)
{
    // The type text is put together from the catalogue entry: the value names A and B under the
    // name T give "( A, B )". Values cross as ordinals, so the names must stand in the catalogue
    // in the order of the C++ values.
    const TEnumTypeInfo& info = EnumTypeInfo<E>();
    QStringList names;
    for (std::string_view name : info.ValueNames)
        names << QString::fromUtf8(name.data(), qsizetype(name.size()));
    // A string_view need not end in a zero character, so its length is passed along explicitly.
    const QString name = QString::fromUtf8(info.Name.data(), qsizetype(info.Name.size()));
    r.AddType(name, u"( "_s + names.join(u", "_s) + u" )"_s);
    // Has to follow the enumeration itself, because the text "set of" names it.
    if (!info.SetName.empty())
        r.AddType(QString::fromUtf8(info.SetName.data(), qsizetype(info.SetName.size())), u"set of "_s + name);
}

// Adds the constant with the script type LongInt when the registry knows that type, and otherwise
// through AddIntConstant, so the constant exists either way.
void AddLongInt(TRegistry& r, const QString& iName, std::int64_t iValue)
{
    if (const TType* longInt = r.FindType(u"LongInt"_s))
        r.AddConstant(iName, longInt, Value::Int(iValue));
    else
        r.AddIntConstant(iName, iValue);
}

// Adds the interface by name alone, with a null identifier and no methods, which lets signatures
// mention it. A declaration made earlier by another unit, perhaps with methods, is left untouched.
void EnsureDHDOpaque(TRegistry& r, const QString& iName)
{
    if (!r.FindInterface(iName))
        r.AddInterface(iName, QUuid(), u"IUNKNOWN"_s);
}

// The parents the DHD interfaces name, when no unit declared them before.
void EnsureDHDParents(TRegistry& r)
{
    // Comes first because IRemote and ILogInterface below name IConfigObject as their parent.
    EnsureConfigObjectInterfaces(r);
    // From here on a parent is declared before its children: ITCPRemote and IWebSocketRemote both
    // name IRemote. Each one is tested separately, since another unit may have declared some of
    // them and not the others.
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    if (!r.FindInterface(u"ITCPRemote"_s))
        BindProgramInterface<ITCPRemote>(r, u"ITCPRemote"_s, IID_ITCPRemote, u"IRemote"_s);
    // A remote on a WebSocket connection adds nothing to IRemote.
    if (!r.FindInterface(u"IWebSocketRemote"_s))
        BindProgramInterface<IWebSocketRemote>(r, u"IWebSocketRemote"_s, IID_IWebSocketRemote, u"IRemote"_s);
    // The two methods are bound only when the interface is added here. If another unit declared
    // IRemoteAction before, its declaration stands with whatever methods it was given.
    if (!r.FindInterface(u"IRemoteAction"_s)) {
        EnsureDHDOpaque(r, u"IAction"_s);
        TInterfaceInfo* action = BindProgramInterface<IRemoteAction>(r, u"IRemoteAction"_s, IID_IRemoteAction, u"IAction"_s);
        BindMethod<IRemoteAction>(r, action, u"Function GetRemoteID : integer"_s, &IRemoteAction::GetRemoteID);
        BindMethod<IRemoteAction>(r, action, u"Procedure SetRemoteID( iValue : integer)"_s, &IRemoteAction::SetRemoteID);
    }
    if (!r.FindInterface(u"ILogInterface"_s))
        BindProgramInterface<ILogInterface>(r, u"ILogInterface"_s, IID_ILogInterface, u"IConfigObject"_s);
    // IStrings is the result type of the Toolbox getters and the parent of IConfigValues below, so
    // it has to exist by then; IPersistentStorage is the parameter type of SetNodeValue.
    for (const QString& name : {u"IStrings"_s, u"IPersistentStorage"_s})
        EnsureDHDOpaque(r, name);
    // A settings section is a list of "name=value" lines: what a core unit gives IStrings,
    // scripts call on it too.
    if (!r.FindInterface(u"IConfigValues"_s))
        r.AddInterface(u"IConfigValues"_s, QUuid(), u"IStrings"_s);
}


// Byte, word and smallint parameters and the family's enumerations cross as integers (a script
// value outside the C++ type wraps as a Pascal assignment to it would; enumerations are their
// ordinals); every other parameter and result as it is.
template <class T>
constexpr bool IsNarrow()
{
    // Enumerations count as narrow whatever their size. Among the integers, those smaller than int
    // do: with a 4-byte int, a byte and a word are narrow while an integer and a cardinal are not.
    // bool is left out despite its size and crosses as a Boolean.
    if constexpr (std::is_enum_v<T>)
        return true;
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
        return sizeof(T) < sizeof(int);
    else
        return false;
}
// For example, std::uint8_t becomes int, while QString, a reference such as const QString& and
// void stay what they are, since none of these is an enumeration or an integral type.
template <class T>
using TWide = std::conditional_t<IsNarrow<T>(), int, T>;

// Method M of I as a callable taking the object first, narrow types widened.
template <class I, class R, class... P>
auto Widened(R (I::*iMethod)(P...))
{
    // Casting each argument back to the method's own parameter type does the wrapping: 300 for an
    // unsigned 8-bit parameter arrives as 44, which is 300 - 256. The lambda holds only the member
    // pointer and gets its object anew with each call. R and P are deduced from the member
    // pointer, so an overloaded method needs a cast that picks one signature before it can be
    // passed in.
    return [iMethod](Ref<I> iSelf, TWide<P>... iArgs) -> TWide<R> {
        if constexpr (std::is_void_v<R>)
            (iSelf.get()->*iMethod)(static_cast<P>(iArgs)...);
        else
            return static_cast<TWide<R>>((iSelf.get()->*iMethod)(static_cast<P>(iArgs)...));
    };
}

// A Toolbox map as the list of its "name=value" lines, which it is.
Ref<IStrings> AsStrings(const Ref<IConfigValues>& iValues) { return Ref<IStrings>(iValues.get()); }

// Pairs each script signature with the method of IDHDRemote that carries it out. The text and the
// C++ parameters have to agree in number, order and kind, so a change to one means a change to the
// other. Methods go through Widened unless a parameter or result needs a conversion of its own.
void DeclareDHDRemote(TRegistry& r)
{
    using D = IDHDRemote;
    TInterfaceInfo* d = BindProgramInterface<D>(r, u"IDHDRemote"_s, IID_IDHDRemote, u"IRemote"_s);
    BindMethodCall<D>(r, d, u"Function GetConsoleType : TDHDConsoleType"_s, Widened(&D::GetConsoleType));
    BindMethodCall<D>(r, d, u"Procedure SetConsoleType( iValue : TDHDConsoleType)"_s, Widened(&D::SetConsoleType));
    BindMethodCall<D>(r, d, u"Function GetCommunicationMode : TCommunicationMode"_s, Widened(&D::GetCommunicationMode));
    BindMethodCall<D>(r, d, u"Procedure SetCommunicationMode( iValue : TCommunicationMode)"_s, Widened(&D::SetCommunicationMode));
    BindMethodCall<D>(r, d, u"Function GetSerialPort : string"_s, Widened(&D::GetSerialPort));
    BindMethodCall<D>(r, d, u"Procedure SetSerialPort( const iValue : string)"_s, Widened(&D::SetSerialPort));
    BindMethodCall<D>(r, d, u"Function GetHostname : string"_s, Widened(&D::GetHostname));
    BindMethodCall<D>(r, d, u"Procedure SetHostname( const iValue : string)"_s, Widened(&D::SetHostname));
    BindMethodCall<D>(r, d, u"Function GetTCPPort : integer"_s, Widened(&D::GetTCPPort));
    BindMethodCall<D>(r, d, u"Procedure SetTCPPort( iValue : integer)"_s, Widened(&D::SetTCPPort));
    BindMethodCall<D>(r, d, u"Function GetLevelNotification : TDHDLevelNotification"_s, Widened(&D::GetLevelNotification));
    BindMethodCall<D>(r, d, u"Procedure SetLevelNotification( iValue : TDHDLevelNotification)"_s, Widened(&D::SetLevelNotification));
    // The Toolbox getters return IConfigValues references while scripts are promised IStrings, so
    // these three go through a lambda that converts the result.
    BindMethodCall<D>(r, d, u"Function GetToolboxLogicIDs : IStrings"_s, [](Ref<D> self) { return AsStrings(self->GetToolboxLogicIDs()); });
    BindMethodCall<D>(r, d, u"Function GetToolboxAudioIDs : IStrings"_s, [](Ref<D> self) { return AsStrings(self->GetToolboxAudioIDs()); });
    BindMethodCall<D>(r, d, u"Function GetToolboxFaderChannels : IStrings"_s,
                [](Ref<D> self) { return AsStrings(self->GetToolboxFaderChannels()); });
    // Returned as a plain IInterface reference, which avoids defining a conversion for
    // IConfigValues references that another binding unit may define as well.
    BindMethodCall<D>(r, d, u"Function GetConsoleConfig : IConfigValues"_s,
                [](Ref<D> self) { return Ref<IInterface>(self->GetConsoleConfig().get()); });
    // TConsoleConfigArg does the checking beforehand: nil reaches SetConsoleConfig as a null
    // pointer, and an interface of another kind raises before the method is called.
    BindMethodCall<D>(r, d, u"Procedure SetConsoleConfig( iValue : IConfigValues)"_s,
                [](Ref<D> self, TConsoleConfigArg iValue) { self->SetConsoleConfig(iValue.Values); });
    BindMethodCall<D>(r, d, u"Procedure SendPacket( iID : cardinal; iData : AnsiString)"_s, Widened(&D::SendPacket));
    // The data bytes are eight separate parameters, and iLength travels beside them as a value of
    // its own. Each byte crosses as an int and is cut back by Widened, so a script's -1 arrives as
    // 255 in an unsigned byte.
    BindMethodCall<D>(r, d,
                u"Procedure SendPacketRaw( iID : cardinal; iLength : integer; iData0 : byte; iData1 : byte; iData2 : byte; "
                "iData3 : byte; iData4 : byte; iData5 : byte; iData6 : byte; iData7 : byte)"_s,
                Widened(&D::SendPacketRaw));
    BindMethodCall<D>(r, d, u"Procedure SetMonitorChannel( iNumber : byte; iLeft, iRight : word)"_s, Widened(&D::SetMonitorChannel));
    BindMethodCall<D>(r, d, u"Procedure SetPFL( iChannel : word; iValue, iAutoMute : boolean)"_s, Widened(&D::SetPFL));
    BindMethodCall<D>(r, d, u"Procedure SetAllPFLOff"_s, Widened(&D::SetAllPFLOff));
    BindMethodCall<D>(r, d, u"Procedure SetFaderOn( iChannel : word; iValue : boolean)"_s, Widened(&D::SetFaderOn));
    // iValue is signed, unlike the channel and fader numbers. In a signed 16-bit parameter 32767
    // is the highest level that survives, and 40000 wraps to -25536.
    BindMethodCall<D>(r, d, u"Procedure SetFaderLevel( iFader : word; iValue : smallint)"_s, Widened(&D::SetFaderLevel));
    BindMethodCall<D>(r, d, u"Procedure SetLogic( iAddress : word; iValue : boolean)"_s, Widened(&D::SetLogic));
    BindMethodCall<D>(r, d, u"Procedure RequestLogic( iAddress : word)"_s, Widened(&D::RequestLogic));
    BindMethodCall<D>(r, d, u"Procedure SetChannelInputNumber( iFader, iChannel : word)"_s, Widened(&D::SetChannelInputNumber));
    BindMethodCall<D>(r, d, u"Procedure SetOutputRouting( iOutput, iInput : cardinal)"_s, Widened(&D::SetOutputRouting));
    BindMethodCall<D>(r, d, u"Procedure SetChannelDisplay( iChannel : word; iText : string)"_s, Widened(&D::SetChannelDisplay));
    BindMethodCall<D>(r, d, u"Procedure ResetChannelDisplay( iChannel : word)"_s, Widened(&D::ResetChannelDisplay));
    BindMethodCall<D>(r, d, u"Procedure RequestChannelInputNumber( iFader : word)"_s, Widened(&D::RequestChannelInputNumber));
    BindMethodCall<D>(r, d, u"Procedure RequestFaderOn( iFader : word)"_s, Widened(&D::RequestFaderOn));
    BindMethodCall<D>(r, d, u"Procedure RequestFaderLevel( iFader : word)"_s, Widened(&D::RequestFaderLevel));
    BindMethodCall<D>(r, d, u"Function GetChannels : TDHDChannelInfoArray"_s, Widened(&D::GetChannels));
    // Bound directly, as neither the integer nor the Boolean is narrow. The state is an out
    // parameter: it travels back to the script's variable as a record, in the field order of
    // TArg<TDHDChannelState>.
    BindMethod<D>(r, d, u"Function TryGetChannelState( iChannel : integer; out oState : TDHDChannelState) : boolean"_s,
                  &D::TryGetChannelState);
}

void DeclareDHDActions(TRegistry& r)
{
    // The base of the actions below, so it is declared first. Its own parent, IRemoteAction, must
    // already be there, which is why EnsureDHDParents runs before this function.
    BindProgramInterface<IDHDAction>(r, u"IDHDAction"_s, IID_IDHDAction, u"IRemoteAction"_s);
    BindProgramInterface<IDHDSetAllPFLOffAction>(r, u"IDHDSetAllPFLOffAction"_s, IID_IDHDSetAllPFLOffAction, u"IDHDAction"_s);

    using V = IDHDChannelValueAction;
    TInterfaceInfo* value = BindProgramInterface<V>(r, u"IDHDChannelValueAction"_s, IID_IDHDChannelValueAction, u"IDHDAction"_s);
    // The cast spells out the exact signature and so selects one member when the name is
    // overloaded; a bare &V::GetValue could then not be resolved.
    BindMethod<V>(r, value, u"Function GetValue : boolean"_s, static_cast<bool (V::*)()>(&V::GetValue));
    BindMethod<V>(r, value, u"Procedure SetValue( iValue : boolean)"_s, static_cast<void (V::*)(bool)>(&V::SetValue));

    using P = IDHDSetPFLAction;
    // Inherits GetValue and SetValue from IDHDChannelValueAction, so only the auto-mute pair is
    // added.
    TInterfaceInfo* pfl = BindProgramInterface<P>(r, u"IDHDSetPFLAction"_s, IID_IDHDSetPFLAction, u"IDHDChannelValueAction"_s);
    BindMethod<P>(r, pfl, u"Function GetAutoMute : boolean"_s, &P::GetAutoMute);
    BindMethod<P>(r, pfl, u"Procedure SetAutoMute( iValue : boolean)"_s, &P::SetAutoMute);

    BindProgramInterface<IDHDSetFaderOnAction>(r, u"IDHDSetFaderOnAction"_s, IID_IDHDSetFaderOnAction, u"IDHDChannelValueAction"_s);

    using L = IDHDSetLogicAction;
    // Descends from IDHDAction and not from IDHDChannelValueAction, so its value methods have to
    // be bound here again.
    TInterfaceInfo* logic = BindProgramInterface<L>(r, u"IDHDSetLogicAction"_s, IID_IDHDSetLogicAction, u"IDHDAction"_s);
    BindMethod<L>(r, logic, u"Function GetAddress : integer"_s, &L::GetAddress);
    BindMethod<L>(r, logic, u"Procedure SetAddress( iValue : integer)"_s, &L::SetAddress);
    BindMethod<L>(r, logic, u"Function GetValue : boolean"_s, static_cast<bool (L::*)()>(&L::GetValue));
    BindMethod<L>(r, logic, u"Procedure SetValue( iValue : boolean)"_s, static_cast<void (L::*)(bool)>(&L::SetValue));
}

void DeclareDHDTypes(TRegistry& r)
{
    using namespace DHDTypes;
    // The loop deduces a single element type from the braces, so all the pairs must have the same
    // type; a constant of another integer type would need a cast to be listed. The two GLOBALLABEL
    // constants must be added before the label table type further down, whose bounds name them.
    for (const auto& [name, value] : {std::pair{u"MIN_DHD_LOGIC"_s, MIN_DHD_LOGIC}, std::pair{u"MAX_DHD_LOGIC"_s, MAX_DHD_LOGIC},
                                      std::pair{u"MAX_RM2200D_BUTTON"_s, MAX_RM2200D_BUTTON},
                                      std::pair{u"MIN_DHD_GLOBALLABEL"_s, MIN_DHD_GLOBALLABEL},
                                      std::pair{u"MAX_DHD_GLOBALLABEL"_s, MAX_DHD_GLOBALLABEL},
                                      std::pair{u"MIN_DHD_OBJECTID"_s, MIN_DHD_OBJECTID}, std::pair{u"MAX_DHD_OBJECTID"_s, MAX_DHD_OBJECTID},
                                      std::pair{u"MIN_DHD_MIXER"_s, MIN_DHD_MIXER}, std::pair{u"MAX_DHD_MIXER"_s, MAX_DHD_MIXER},
                                      std::pair{u"MIN_DHD_CHANNEL"_s, MIN_DHD_CHANNEL}, std::pair{u"MAX_DHD_CHANNEL"_s, MAX_DHD_CHANNEL},
                                      std::pair{u"MIN_DHD_FADER"_s, MIN_DHD_FADER}, std::pair{u"MAX_DHD_FADER"_s, MAX_DHD_FADER}})
        AddLongInt(r, name, value);

    AddDHDEnum<TCommunicationMode>(r);
    AddDHDEnum<TDHDConsoleType>(r);
    AddDHDEnum<TDHDLevelNotification>(r);
    AddDHDEnum<TDHDPlayerOption>(r);
    AddDHDEnum<TDHDCartwallOption>(r);
    AddDHDEnum<TDHDPlayerState>(r);
    AddDHDEnum<TDHDVTChannel>(r);
    AddDHDEnum<TDHDLogicType>(r);
    AddDHDEnum<TDHDGlobalStateOption>(r);
    // The field order is a contract with TArg<TDHDChannelInfoArray>::Make, which fills the records
    // by position. The record also has to precede the array type that names it.
    r.AddType(u"TDHDChannelInfo"_s,
              u"record Number : integer; Name : string; FaderStartLogic : word; PFLLogic : word; InputAudioID : cardinal; end"_s);
    r.AddType(u"TDHDChannelInfoArray"_s, u"array of TDHDChannelInfo"_s);
    // The conversion reads IsOn, PFL and Level from positions 0, 1 and 2, so moving a field here
    // means moving it in TArg<TDHDChannelState> too.
    r.AddType(u"TDHDChannelState"_s, u"record IsOn : boolean; PFL : boolean; Level : single; end"_s);
    AddDHDEnum<TRM2200DPlayerOption>(r);
    // The bounds are resolved from the script constants added at the top of this function. The C++
    // table has to have the same length, or the conversion leaves out the labels at the end.
    r.AddType(u"TDHDRESTLogInterfaceGlobalLabelConfig"_s, u"array [  MIN_DHD_GLOBALLABEL ..  MAX_DHD_GLOBALLABEL] of string"_s);

    AddLongInt(r, u"RM2200D_CMD_CTRL_BUTTON"_s, RM2200D_CMD_CTRL_BUTTON);
    AddLongInt(r, u"RM2200D_CMD_PARAM_FADERSTATUS"_s, RM2200D_CMD_PARAM_FADERSTATUS);
    AddLongInt(r, u"RM2200D_CMD_PARAM_FADERASSIGN"_s, RM2200D_CMD_PARAM_FADERASSIGN);
    // The default sets as bit masks (bit n is ordinal n): the PFL option of a player; the
    // console-is-master and invert options of a global state that can be configured.
    AddLongInt(r, u"DefaultDHDPlayerOptions"_s, 1 << dpoPFL);
    // Zero is the empty set: no option is on by default.
    AddLongInt(r, u"DefaultDHDCartwallOptions"_s, 0);
    // The two bits are combined with OR; ordinals of 0 and 2, for instance, would give 1 | 4 = 5.
    AddLongInt(r, u"ConfigurableMasterStateLogics"_s, (1 << gsoConsoleIsMaster) | (1 << gsoInvert));
    AddLongInt(r, u"DefaultDHDGlobalStateOptions"_s, 0);
    AddLongInt(r, u"DefaultRM2200DPlayerOptions"_s, 1 << rmpoPFL);
}

void DeclareDHDInterfaces(TRegistry& r)
{
    // The order counts: the parents come first, as each later declaration names one of them or an
    // interface derived from them.
    EnsureDHDParents(r);
    DeclareDHDRemote(r);
    DeclareDHDActions(r);

    TInterfaceInfo* rm2200d = BindProgramInterface<IRM2200DRemote>(r, u"IRM2200DRemote"_s, IID_IRM2200DRemote, u"ITCPRemote"_s);
    BindMethod<IRM2200DRemote>(r, rm2200d, u"Procedure SendPacket( iData : AnsiString)"_s, &IRM2200DRemote::SendPacket);

    using C = IDHDControlAPIRemote;
    TInterfaceInfo* controlAPI = BindProgramInterface<C>(r, u"IDHDControlAPIRemote"_s, IID_IDHDControlAPIRemote, u"IWebSocketRemote"_s);
    BindMethod<C>(r, controlAPI, u"Procedure QueryNode( const iPath : string)"_s, &C::QueryNode);
    // A script passes a JSON document object, which the TScriptJSONDocument adapter unpacks. Only
    // the pointer is handed on, and the adapter that holds it lives until SetNodeValue returns.
    BindMethodCall<C>(r, controlAPI, u"Procedure SetNodeValue( const iPath : string; iValue : IPersistentStorage)"_s,
                      [](const Ref<C>& iSelf, const QString& iPath, const TScriptJSONDocument& iValue) {
                          iSelf->SetNodeValue(iPath, iValue.Data.get());
                      });
    BindMethod<C>(r, controlAPI, u"Procedure SetNodeValueString( const iPath : string; const iValue : string)"_s,
                  &C::SetNodeValueString);
    // The number crosses as a double and is reduced to a float here, so 0.1 reaches the remote in
    // single precision.
    BindMethodCall<C>(r, controlAPI, u"Procedure SetNodeValueNumber( const iPath : string; const iValue : single)"_s,
                      [](const Ref<C>& iSelf, const QString& iPath, double iValue) { iSelf->SetNodeValueNumber(iPath, float(iValue)); });
    BindMethod<C>(r, controlAPI, u"Procedure SetNodeValueBoolean( const iPath : string; const iValue : boolean)"_s,
                  &C::SetNodeValueBoolean);

    using G = IDHDRESTLogInterface;
    TInterfaceInfo* labels = BindProgramInterface<G>(r, u"IDHDRESTLogInterface"_s, IID_IDHDRESTLogInterface, u"ILogInterface"_s);
    // The result is wrapped in TLabelTableArg so that the conversion defined above is chosen for
    // it.
    BindMethodCall<G>(r, labels, u"Function GetGlobalLabelConfig : TDHDRESTLogInterfaceGlobalLabelConfig"_s,
                [](Ref<G> self) { return TLabelTableArg{self->GetGlobalLabelConfig()}; });
    // The table is handed over as a whole. To change one label, a script reads the table, alters
    // that element and sets the complete table again.
    BindMethodCall<G>(r, labels, u"Procedure SetGlobalLabelConfig( const iValue : TDHDRESTLogInterfaceGlobalLabelConfig)"_s,
                [](Ref<G> self, const TLabelTableArg& iValue) { self->SetGlobalLabelConfig(iValue.Labels); });
}

} // namespace
} // namespace script

void TDHDTypesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareDHDTypes(ioDeclarations);
}

void TDHDInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    // Expects the enumerations, records and label table of the types unit to be in this registry
    // already.
    script::DeclareDHDInterfaces(ioDeclarations);
}
