/*
 * Declares the encoder's enumerations, sets, constants and interfaces in a script registry and
 * ties the interface methods to the C++ member functions that carry them out. The first import
 * registers the types; the second names them in its method headings, so it has to run later on the
 * same registry. The helpers at the top fill in what another unit may have declared already, and
 * leave an existing declaration as it is. Within the second import an interface comes after its
 * parent and after the interfaces its headings mention. Nothing is kept here: all results go into
 * the registry.
 */
#include "streaming/scripting/encoder_script_bindings.h"

#include "audio/dsp/bass_dsp_plugin_list.h"
#include "streaming/cast/internal_server.h"
#include "streaming/cast/server_connection.h"
#include "streaming/connection/encoder_playback_device.h"
#include "streaming/module/encoder_module.h"
#include "streaming/record/aircheck_connection.h"

using namespace Qt::Literals::StringLiterals;
using namespace script;

namespace {

// "( eiPlayer, eiSecondary, ... )" of a program enumeration: the values' full names in
// ordinal order, so that script ordinals are the program's.
template <typename E>
QString EnumDeclaration()
{
    // A string_view need not end in a null character, so its length is handed to fromUtf8 along
    // with the pointer.
    QStringList names;
    for (std::string_view name : EnumTypeInfo<E>().ValueNames)
        names << QString::fromUtf8(name.data(), qsizetype(name.size()));
    return u"( "_s + names.join(u", "_s) + u" )"_s;
}

// Registers E under the program's own type name and, with iWithSet, its set type too. The
// enumeration goes in first because the text of the set declaration refers to it by name. Pass
// true for an enumeration whose set appears in a heading or in AddSetConstant.
template <typename E>
void AddEnum(TRegistry& r, bool iWithSet)
{
    const TEnumTypeInfo& info = EnumTypeInfo<E>();
    const QString name = QString::fromUtf8(info.Name.data(), qsizetype(info.Name.size()));
    r.AddType(name, EnumDeclaration<E>());
    if (iWithSet)
        r.AddType(QString::fromUtf8(info.SetName.data(), qsizetype(info.SetName.size())), u"set of "_s + name);
}

// A set-valued constant of a set type declared above.
template <typename E>
void AddSetConstant(TRegistry& r, const QString& iName, const TSet<E>& iValue)
{
    const TEnumTypeInfo& info = EnumTypeInfo<E>();
    // The set type is found by its registered name, so AddEnum must have run for E with iWithSet
    // on this registry before a constant of that type is added.
    const TType* type = r.FindType(QString::fromUtf8(info.SetName.data(), qsizetype(info.SetName.size())));
    // Make does not use its context for sets, so null will do here, where no script call is
    // running. It stores ordinal n as bit n % 64 of word n / 64: a set holding just ordinal 2
    // becomes the value 4 in word 0.
    r.AddConstant(iName, type, binding::TArg<TSet<E>>::Make(nullptr, iValue));
}

// An interface other units may already have declared; declared ahead (no GUID, no methods)
// when none did, so headings can name it and scripts can hand it on.
void EnsureOpaque(TRegistry& r, const QString& iName)
{
    // The check comes first so that a full declaration from another unit keeps its GUID and
    // methods instead of being covered by an empty one.
    if (!r.FindInterface(iName))
        r.AddInterface(iName, QUuid(), u"IUNKNOWN"_s);
}

// What the encoder's interfaces need of the configuration objects, when no core unit declared
// them: switching a connection on and off, counting a list.
void EnsureConfigInterfaces(TRegistry& r)
{
    // This goes first because IDSPPluginList below names IConfigObjectList as its parent.
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IDSPPluginList"_s))
        BindProgramInterface<IDSPPluginList>(r, u"IDSPPluginList"_s, IID_IDSPPluginList, u"IConfigObjectList"_s);
    // The headings of this unit use these names as parents or result types and bind no methods to
    // them. The loop has to stay ahead of IModule, whose parent is IUpdateObject.
    for (const QString& name : {u"IUpdateObject"_s, u"ILevelInfo"_s, u"IAudioSink"_s, u"IAudioSinkProvider"_s, u"IRecordDeviceAccess"_s})
        EnsureOpaque(r, name);
    if (!r.FindInterface(u"IModule"_s))
        BindProgramInterface<IModule>(r, u"IModule"_s, IID_IModule, u"IUpdateObject"_s);
    // When EncoderTypes has been compiled into this registry the type is already there and this
    // does nothing. The same check stands in both imports, so neither declares it twice.
    if (!r.FindType(u"TSetOfByte"_s))
        r.AddType(u"TSetOfByte"_s, u"set of byte"_s);
    // GetMode and SetMode of IBassEncEncoderConnection name this type. No heading takes a set of
    // it, hence no set type.
    if (!r.FindType(u"TAudioMode"_s))
        AddEnum<BassTypes::TAudioMode>(r, false);
    // The test asks for the set type because that is what the headings name. AddEnum then declares
    // the enumeration and its set together.
    if (!r.FindType(u"TPlaylistItemTypes"_s))
        AddEnum<SendalonTypes::TPlaylistItemType>(r, true);
}

} // namespace

// The order matters: enumerations and their sets come first, then the record that uses TSetOfByte,
// then the constants, which look up their set types by name.
void TEncoderTypesImport::CompileImport(TRegistry& r)
{
    using namespace EncoderTypes;
    AddEnum<TBassStreamingFormat>(r, true);
    // Declared without a set type: the headings use a state as a single value. To use a set of
    // states in a script heading, pass true here.
    AddEnum<TEncoderState>(r, false);
    // Not stored, so not in the enumeration catalogue; the same ordinals as the program's.
    r.AddType(u"TEncoderConnectionState"_s, u"( ecsConnected, ecsConnecting, ecsDisconnected, ecsError )"_s);
    AddEnum<TEncoderConnectionCharset>(r, true);
    // The set type made here serves the constant DefaultEncoderOptions below and the encoder's
    // GetOptions and SetOptions.
    AddEnum<TEncoderOption>(r, true);
    AddEnum<TEncoderMixer>(r, true);
    AddEnum<TEncoderStereoMix>(r, false);
    AddEnum<TEncoderBus>(r, true);
    AddEnum<TEncoderInput>(r, true);
    // A core unit may have declared this type before. It must exist by the next line, where the
    // record's field refers to it by name.
    if (!r.FindType(u"TSetOfByte"_s))
        r.AddType(u"TSetOfByte"_s, u"set of byte"_s);
    r.AddType(u"TEncoderStereoMixConfig"_s, u"record Regions : TSetOfByte; end"_s);

    // The empty braces stand for an empty set, so this constant has no option switched on.
    AddSetConstant<TEncoderOption>(r, u"DefaultEncoderOptions"_s, {});
    AddSetConstant<TBassStreamingFormat>(r, u"AllBassStreamingFormats"_s, TBassStreamingFormats::All());
    // The inputs players play into, the one the microphone feeds, those fed by record devices,
    // those with a mixer of their own, and the mixers offered as record devices.
    AddSetConstant<TEncoderInput>(r, u"PlayerInputs"_s, {eiPlayer, eiSecondary, eiPlayer3, eiPlayer4});
    AddSetConstant<TEncoderInput>(r, u"MicInputs"_s, {eiMic});
    // The groups overlap on purpose of use, not by kind: eiMic is in both MicInputs and
    // RecordInputs, so a script that walks both sets meets it twice.
    AddSetConstant<TEncoderInput>(r, u"RecordInputs"_s, {eiMic, eiLine, eiAux});
    // These are the members of PlayerInputs plus eiHighPriority. A new player input has to be
    // added to both lists.
    AddSetConstant<TEncoderInput>(r, u"MixerInputs"_s, {eiPlayer, eiSecondary, eiPlayer3, eiPlayer4, eiHighPriority});
    AddSetConstant<TEncoderMixer>(r, u"MixerOutputs"_s, {emMaster, emMasterPreDSP});

    // The registry may not know LongWord; the null result is tested in the loop below.
    const TType* longWord = r.FindType(u"LongWord"_s);
    // The pairs in this list must all have one type, or the loop does not compile. A new constant
    // therefore needs the same integer type as the others.
    for (const auto& [name, value] : {std::pair{u"cdECGeneral"_s, cdECGeneral}, std::pair{u"cdECState"_s, cdECState},
                                      std::pair{u"cdECConnectionDetails"_s, cdECConnectionDetails},
                                      std::pair{u"cdECMetadata"_s, cdECMetadata}, std::pair{u"cdECListeners"_s, cdECListeners},
                                      std::pair{u"cdECBusAudioSink"_s, cdECBusAudioSink}}) {
        // With LongWord at hand the constant gets that type; otherwise it becomes a plain integer
        // constant with the same number. The name exists for scripts in both cases.
        if (longWord)
            r.AddConstant(name, longWord, Value::Int(value));
        else
            r.AddIntConstant(name, value);
    }
}

// Each BindMethod call pairs the heading a script sees with the member function that runs. The two
// are written separately, so a changed parameter or result in the C++ interface has to be carried
// over to the heading by hand, in the same order.
void TEncoderInterfacesImport::CompileImport(TRegistry& r)
{
    // Runs before any other declaration here, since it provides parents such as IConfigObject and
    // IUpdateObject and the types used in the headings.
    EnsureConfigInterfaces(r);

    EnsureOpaque(r, u"IPlaybackDevice"_s);
    // No methods are bound, so the returned interface info is not kept. A script can still hold
    // such a device and tell it from a general IPlaybackDevice by its GUID.
    BindProgramInterface<IBassEncoderPlaybackDevice>(r, u"IBassEncoderPlaybackDevice"_s, IID_IBassEncoderPlaybackDevice,
                                                     u"IPlaybackDevice"_s);

    using C = IEncoderConnection;
    // The common base of the connection kinds below. Switching a connection on and off is not
    // bound here, as it comes from the parent IConfigObject.
    TInterfaceInfo* connection = BindProgramInterface<C>(r, u"IEncoderConnection"_s, IID_IEncoderConnection, u"IConfigObject"_s);
    BindMethod<C>(r, connection, u"Function GetCustomCaption : string"_s, &C::GetCustomCaption);
    BindMethod<C>(r, connection, u"Procedure SetCustomCaption( const iValue : string)"_s, &C::SetCustomCaption);
    // Regions travel as a set of the 256 byte values. Region 70, for example, is bit 6 of word 1
    // in the script's set, because 70 / 64 is 1 with 6 left over.
    BindMethod<C>(r, connection, u"Function GetRegions : TSetOfByte"_s, &C::GetRegions);
    BindMethod<C>(r, connection, u"Procedure SetRegions( const iValue : TSetOfByte)"_s, &C::SetRegions);
    BindMethod<C>(r, connection, u"Function GetSamplerate : integer"_s, &C::GetSamplerate);
    BindMethod<C>(r, connection, u"Procedure SetSamplerate( const iValue : integer)"_s, &C::SetSamplerate);
    // The conversion checks that the declared type is an enumeration, not which one. The heading
    // must therefore name the right type; TEncoderMixer here would pass that test and give
    // ordinals the wrong names.
    BindMethod<C>(r, connection, u"Function GetBus : TEncoderBus"_s, &C::GetBus);
    BindMethod<C>(r, connection, u"Procedure SetBus( const iValue : TEncoderBus)"_s, &C::SetBus);
    BindMethod<C>(r, connection, u"Function GetDSPPlugins : IDSPPluginList"_s, &C::GetDSPPlugins);
    BindMethod<C>(r, connection, u"Function GetState : TEncoderConnectionState"_s, &C::GetState);
    BindMethod<C>(r, connection, u"Function HasListeners : boolean"_s, &C::HasListeners);
    BindMethod<C>(r, connection, u"Function GetListeners : integer"_s, &C::GetListeners);
    BindMethod<C>(r, connection, u"Function GetListenersOffset : integer"_s, &C::GetListenersOffset);
    BindMethod<C>(r, connection, u"Procedure SetListenersOffset( const iValue : integer)"_s, &C::SetListenersOffset);
    BindMethod<C>(r, connection, u"Procedure SetStreamTitle( iTitle : string; iImmediately : boolean)"_s, &C::SetStreamTitle);

    using L = IEncoderConnectionList;
    TInterfaceInfo* list = BindProgramInterface<L>(r, u"IEncoderConnectionList"_s, IID_IEncoderConnectionList, u"IConfigObjectList"_s);
    // Scripts call this GetItem, while the program's member is GetConnection. The result is
    // declared as IEncoderConnection, so a script can use the connection's methods on it directly.
    BindMethod<L>(r, list, u"Function GetItem( iIndex : integer) : IEncoderConnection"_s, &L::GetConnection);
    // The same heading as on a single connection, but called on the whole list.
    BindMethod<L>(r, list, u"Procedure SetStreamTitle( iTitle : string; iImmediately : boolean)"_s, &L::SetStreamTitle);

    using B = IBassEncEncoderConnection;
    // Caption, regions, bus, state and listeners are inherited from IEncoderConnection, so only
    // what this kind adds is bound below.
    TInterfaceInfo* bassEnc = BindProgramInterface<B>(r, u"IBassEncEncoderConnection"_s, IID_IBassEncEncoderConnection, u"IEncoderConnection"_s);
    BindMethod<B>(r, bassEnc, u"Function GetHostname : string"_s, &B::GetHostname);
    BindMethod<B>(r, bassEnc, u"Procedure SetHostname( const iValue : string)"_s, &B::SetHostname);
    BindMethod<B>(r, bassEnc, u"Function GetPort : integer"_s, &B::GetPort);
    BindMethod<B>(r, bassEnc, u"Procedure SetPort( const iValue : integer)"_s, &B::SetPort);
    BindMethod<B>(r, bassEnc, u"Function GetAudioFormat : TBassStreamingFormat"_s, &B::GetAudioFormat);
    BindMethod<B>(r, bassEnc, u"Procedure SetAudioFormat( const iValue : TBassStreamingFormat)"_s, &B::SetAudioFormat);
    BindMethod<B>(r, bassEnc, u"Function GetBitrate : integer"_s, &B::GetBitrate);
    BindMethod<B>(r, bassEnc, u"Procedure SetBitrate( const iValue : integer)"_s, &B::SetBitrate);
    BindMethod<B>(r, bassEnc, u"Function GetMode : TAudioMode"_s, &B::GetMode);
    BindMethod<B>(r, bassEnc, u"Procedure SetMode( const iValue : TAudioMode)"_s, &B::SetMode);
    BindMethod<B>(r, bassEnc, u"Function GetEncoderOptions : string"_s, &B::GetEncoderOptions);
    BindMethod<B>(r, bassEnc, u"Procedure SetEncoderOptions( const iValue : string)"_s, &B::SetEncoderOptions);
    BindMethod<B>(r, bassEnc, u"Function GetMimeType : string"_s, &B::GetMimeType);
    BindMethod<B>(r, bassEnc, u"Procedure SetMimeType( const iValue : string)"_s, &B::SetMimeType);
    BindMethod<B>(r, bassEnc, u"Function GetTitle : string"_s, &B::GetTitle);
    BindMethod<B>(r, bassEnc, u"Procedure SetTitle( const iValue : string)"_s, &B::SetTitle);
    BindMethod<B>(r, bassEnc, u"Function GetURL : string"_s, &B::GetURL);
    BindMethod<B>(r, bassEnc, u"Procedure SetURL( const iValue : string)"_s, &B::SetURL);
    BindMethod<B>(r, bassEnc, u"Function GetGenre : string"_s, &B::GetGenre);
    BindMethod<B>(r, bassEnc, u"Procedure SetGenre( const iValue : string)"_s, &B::SetGenre);
    BindMethod<B>(r, bassEnc, u"Function GetAIM : string"_s, &B::GetAIM);
    BindMethod<B>(r, bassEnc, u"Procedure SetAIM( const iValue : string)"_s, &B::SetAIM);
    BindMethod<B>(r, bassEnc, u"Function GetIRC : string"_s, &B::GetIRC);
    BindMethod<B>(r, bassEnc, u"Procedure SetIRC( const iValue : string)"_s, &B::SetIRC);
    BindMethod<B>(r, bassEnc, u"Function GetICQ : string"_s, &B::GetICQ);
    BindMethod<B>(r, bassEnc, u"Procedure SetICQ( const iValue : string)"_s, &B::SetICQ);
    BindMethod<B>(r, bassEnc, u"Function GetDescription : string"_s, &B::GetDescription);
    BindMethod<B>(r, bassEnc, u"Procedure SetDescription( const iValue : string)"_s, &B::SetDescription);
    BindMethod<B>(r, bassEnc, u"Function GetCountListeners : boolean"_s, &B::GetCountListeners);
    BindMethod<B>(r, bassEnc, u"Procedure SetCountListeners( const iValue : boolean)"_s, &B::SetCountListeners);
    // There is no setter, so scripts can read this set but not change it. It has the same type as
    // the constant AllBassStreamingFormats and can be compared with it.
    BindMethod<B>(r, bassEnc, u"Function GetAllowedAudioFormats : TBassStreamingFormats"_s, &B::GetAllowedAudioFormats);

    using S = IBaseShoutcastEncoderConnection;
    // Holds what the Shoutcast and Icecast kinds share, so these methods are bound once and both
    // inherit them.
    TInterfaceInfo* shoutcast =
        BindProgramInterface<S>(r, u"IBaseShoutcastEncoderConnection"_s, IID_IBaseShoutcastEncoderConnection, u"IBassEncEncoderConnection"_s);
    BindMethod<S>(r, shoutcast, u"Function GetTitleUpdateDelay : integer"_s, &S::GetTitleUpdateDelay);
    BindMethod<S>(r, shoutcast, u"Procedure SetTitleUpdateDelay( const iValue : integer)"_s, &S::SetTitleUpdateDelay);
    BindMethod<S>(r, shoutcast, u"Function GetIncludeItemTypes : TPlaylistItemTypes"_s, &S::GetIncludeItemTypes);
    BindMethod<S>(r, shoutcast, u"Procedure SetIncludeItemTypes( const iValue : TPlaylistItemTypes)"_s, &S::SetIncludeItemTypes);
    // This kind and the Icecast one add no methods for scripts. They are declared with their own
    // GUIDs so that a script can ask a connection which of them it is.
    BindProgramInterface<IShoutcastEncoderConnection>(r, u"IShoutcastEncoderConnection"_s, IID_IShoutcastEncoderConnection,
                                                      u"IBaseShoutcastEncoderConnection"_s);
    BindProgramInterface<IIcecastEncoderConnection>(r, u"IIcecastEncoderConnection"_s, IID_IIcecastEncoderConnection,
                                                    u"IBaseShoutcastEncoderConnection"_s);
    // The parent here is IBassEncEncoderConnection, not the Shoutcast base, so scripts find no
    // title delay and no item types on this kind.
    BindProgramInterface<IInternalServerEncoderConnection>(r, u"IInternalServerEncoderConnection"_s,
                                                           IID_IInternalServerEncoderConnection, u"IBassEncEncoderConnection"_s);

    using A = IAircheckEncoderConnection;
    // GetEncoderSettings below returns this interface, so its name must be known first. Unless
    // another unit declared its methods, a script can just hold the settings and pass them on.
    EnsureOpaque(r, u"IBassFileEncoderSettings"_s);
    // Derives straight from IEncoderConnection: hostname, port, bitrate and the other members of
    // IBassEncEncoderConnection are not available on it.
    TInterfaceInfo* aircheck = BindProgramInterface<A>(r, u"IAircheckEncoderConnection"_s, IID_IAircheckEncoderConnection, u"IEncoderConnection"_s);
    BindMethod<A>(r, aircheck, u"Function GetDirectory : string"_s, &A::GetDirectory);
    BindMethod<A>(r, aircheck, u"Procedure SetDirectory( const iValue : string)"_s, &A::SetDirectory);
    BindMethod<A>(r, aircheck, u"Function GetFilenameFormat : string"_s, &A::GetFilenameFormat);
    BindMethod<A>(r, aircheck, u"Procedure SetFilenameFormat( const iValue : string)"_s, &A::SetFilenameFormat);
    BindMethod<A>(r, aircheck, u"Function GetSplitDuration : integer"_s, &A::GetSplitDuration);
    BindMethod<A>(r, aircheck, u"Procedure SetSplitDuration( const iValue : integer)"_s, &A::SetSplitDuration);
    BindMethod<A>(r, aircheck, u"Function GetEncoderSettings : IBassFileEncoderSettings"_s, &A::GetEncoderSettings);
    BindMethod<A>(r, aircheck, u"Function GetCueSheetEnabled : boolean"_s, &A::GetCueSheetEnabled);
    BindMethod<A>(r, aircheck, u"Procedure SetCueSheetEnabled( const iValue : boolean)"_s, &A::SetCueSheetEnabled);
    BindMethod<A>(r, aircheck, u"Function GetCueSheetItemTypes : TPlaylistItemTypes"_s, &A::GetCueSheetItemTypes);
    BindMethod<A>(r, aircheck, u"Procedure SetCueSheetItemTypes( const iValue : TPlaylistItemTypes)"_s, &A::SetCueSheetItemTypes);

    using LA = ILocalAudioEncoderConnection;
    // Also a direct child of IEncoderConnection. The playback device is given as a string, not as
    // an IPlaybackDevice.
    TInterfaceInfo* local = BindProgramInterface<LA>(r, u"ILocalAudioEncoderConnection"_s, IID_ILocalAudioEncoderConnection, u"IEncoderConnection"_s);
    BindMethod<LA>(r, local, u"Function GetPlaybackDevice : string"_s, &LA::GetPlaybackDevice);
    BindMethod<LA>(r, local, u"Procedure SetPlaybackDevice( const iValue : string)"_s, &LA::SetPlaybackDevice);

    using E = IBassStreamingEncoder;
    // Comes after the connection interfaces because the heading of GetConnections names
    // IEncoderConnectionList.
    TInterfaceInfo* encoder = BindProgramInterface<E>(r, u"IBassStreamingEncoder"_s, IID_IBassStreamingEncoder, u"IUpdateObject"_s);
    BindMethod<E>(r, encoder, u"Function GetSamplerate : integer"_s, &E::GetSamplerate);
    BindMethod<E>(r, encoder, u"Procedure SetSamplerate( const iValue : integer)"_s, &E::SetSamplerate);
    BindMethod<E>(r, encoder, u"Function GetDuckLevel : integer"_s, &E::GetDuckLevel);
    BindMethod<E>(r, encoder, u"Procedure SetDuckLevel( const iValue : integer)"_s, &E::SetDuckLevel);
    BindMethod<E>(r, encoder, u"Function GetDuckSpeed : integer"_s, &E::GetDuckSpeed);
    BindMethod<E>(r, encoder, u"Procedure SetDuckSpeed( const iValue : integer)"_s, &E::SetDuckSpeed);
    BindMethod<E>(r, encoder, u"Function GetSilenceLevel : integer"_s, &E::GetSilenceLevel);
    BindMethod<E>(r, encoder, u"Procedure SetSilenceLevel( const iValue : integer)"_s, &E::SetSilenceLevel);
    BindMethod<E>(r, encoder, u"Function GetHighPriorityFadeDuration : integer"_s, &E::GetHighPriorityFadeDuration);
    BindMethod<E>(r, encoder, u"Procedure SetHighPriorityFadeDuration( const iValue : integer)"_s, &E::SetHighPriorityFadeDuration);
    // The input is a parameter, so one pair of methods covers all inputs; in the same way the
    // methods below select a mixer or a bus by its enumeration value.
    BindMethod<E>(r, encoder, u"Function GetInputEnabled( iInput : TEncoderInput) : boolean"_s, &E::GetInputEnabled);
    BindMethod<E>(r, encoder, u"Procedure SetInputEnabled( iInput : TEncoderInput; iValue : boolean)"_s, &E::SetInputEnabled);
    BindMethod<E>(r, encoder, u"Function GetLocalOutputEnabled : boolean"_s, &E::GetLocalOutputEnabled);
    BindMethod<E>(r, encoder, u"Procedure SetLocalOutputEnabled( const iValue : boolean)"_s, &E::SetLocalOutputEnabled);
    BindMethod<E>(r, encoder, u"Function GetOptions : TEncoderOptions"_s, &E::GetOptions);
    BindMethod<E>(r, encoder, u"Procedure SetOptions( const iValue : TEncoderOptions)"_s, &E::SetOptions);
    BindMethod<E>(r, encoder, u"Function GetState : TEncoderState"_s, &E::GetState);
    BindMethod<E>(r, encoder, u"Procedure Connect( iAsync : boolean)"_s, &E::Connect);
    BindMethod<E>(r, encoder, u"Procedure Disconnect"_s, &E::Disconnect);
    BindMethod<E>(r, encoder, u"Function GetConnections : IEncoderConnectionList"_s, &E::GetConnections);
    BindMethod<E>(r, encoder, u"Function GetChannelCount : integer"_s, &E::GetChannelCount);
    BindMethod<E>(r, encoder, u"Function GetEffectiveRegionCount : integer"_s, &E::GetEffectiveRegionCount);
    BindMethod<E>(r, encoder, u"Function GetRegionCount : integer"_s, &E::GetRegionCount);
    // IAudioSink, ILevelInfo, IAudioSinkProvider and IRecordDeviceAccess have methods in scripts
    // just when another unit declared them in full before this one.
    BindMethod<E>(r, encoder, u"Function GetMixerAudioSink( iMixer : TEncoderMixer) : IAudioSink"_s, &E::GetMixerAudioSink);
    BindMethod<E>(r, encoder, u"Function GetMixerLevelInfo( iMixer : TEncoderMixer) : ILevelInfo"_s, &E::GetMixerLevelInfo);
    BindMethod<E>(r, encoder, u"Function GetInputLevelInfo( iInput : TEncoderInput) : ILevelInfo"_s, &E::GetInputLevelInfo);
    // Effect chains exist at three levels with separate getters: mixer, bus and input. A single
    // connection has its own as well, through IEncoderConnection.
    BindMethod<E>(r, encoder, u"Function GetMixerDSPPlugins( iMixer : TEncoderMixer) : IDSPPluginList"_s, &E::GetMixerDSPPlugins);
    BindMethod<E>(r, encoder, u"Function GetBusDSPPlugins( iBus : TEncoderBus) : IDSPPluginList"_s, &E::GetBusDSPPlugins);
    BindMethod<E>(r, encoder, u"Function GetInputDSPPlugins( iInput : TEncoderInput) : IDSPPluginList"_s, &E::GetInputDSPPlugins);
    BindMethod<E>(r, encoder, u"Function GetInputAudioSinkProvider( iInput : TEncoderInput) : IAudioSinkProvider"_s,
                  &E::GetInputAudioSinkProvider);
    BindMethod<E>(r, encoder, u"Function GetInputMixer( iInput : TEncoderInput) : IAudioSink"_s, &E::GetInputMixer);
    BindMethod<E>(r, encoder, u"Function IsInputMuted( iInput : TEncoderInput) : boolean"_s, &E::IsInputMuted);
    BindMethod<E>(r, encoder, u"Function GetRecordDeviceAccess( iMixer : TEncoderMixer) : IRecordDeviceAccess"_s,
                  &E::GetRecordDeviceAccess);
    BindMethod<E>(r, encoder, u"Function GetListeners : integer"_s, &E::GetListeners);
    BindMethod<E>(r, encoder, u"Function GetSilenceDuration : double"_s, &E::GetSilenceDuration);

    using M = IEncoderModule;
    // Stands last because GetEncoder returns IBassStreamingEncoder, which must be declared by
    // then.
    TInterfaceInfo* module = BindProgramInterface<M>(r, u"IEncoderModule"_s, IID_IEncoderModule, u"IModule"_s);
    BindMethod<M>(r, module, u"Function GetEncoder : IBassStreamingEncoder"_s, &M::GetEncoder);
}
