/*
 * Runs the encoder actions through one shared path: the base class looks up the encoder of the
 * instance, throws when there is none, and passes it to the derived class's ExecuteOnEncoder,
 * which makes a single call on it. Only the input switch carries settings. They come from its
 * stored attributes, its setters or a former class name, and are copied under the read lock before
 * the encoder is called.
 */
#include "tools/actions/encoder_actions.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/persist/field_table.h"
#include "classes/system/exception.h"
#include "streaming/module/encoder_module.h"

#include <QtCore/QHash>

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TBaseEncoderAction

void TBaseEncoderAction::DeclareClass(TClassDecl& c) { c.Category("Encoder"); }

TBaseEncoderAction::~TBaseEncoderAction() = default;

// Both arguments are ignored, since no encoder action depends on a playlist or a time offset.
void TBaseEncoderAction::DoExecute(int, int)
{
    // This reference holds the encoder until ExecuteOnEncoder returns. The derived class gets a
    // plain reference and must not keep it beyond the call.
    Ref<IBassStreamingEncoder> encoder = FindStreamingEncoder(Instance());
    // The module runs without an encoder where the instance has no audio part; saying so beats
    // a run that silently does nothing.
    if (!encoder)
        throw Exception(
            TranslateText("The streaming encoder is not running (the instance has no audio configuration)"));
    ExecuteOnEncoder(*encoder);
}

// ---------------------------------------------------------------------------------------------
// Connect, disconnect, local output

void TEncoderConnectAction::DeclareClass(TClassDecl& c) { c.ID("EncoderConnect").Description("Connect encoder"); }
TEncoderConnectAction::~TEncoderConnectAction() = default;
void TEncoderConnectAction::ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.Connect(true); }

void TEncoderDisconnectAction::DeclareClass(TClassDecl& c)
{
    c.ID("EncoderDisconnect").Description("Disconnect encoder");
}
TEncoderDisconnectAction::~TEncoderDisconnectAction() = default;
void TEncoderDisconnectAction::ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) { iEncoder.Disconnect(); }

void TEncoderLocalOutputEnableAction::DeclareClass(TClassDecl& c)
{
    // Stored lists carry this name as it stands.
    c.ID("EncodeLocalOutputEnable").Description("Enable local output");
}
TEncoderLocalOutputEnableAction::~TEncoderLocalOutputEnableAction() = default;
void TEncoderLocalOutputEnableAction::ExecuteOnEncoder(IBassStreamingEncoder& iEncoder)
{
    iEncoder.SetLocalOutputEnabled(true);
}

void TEncoderLocalOutputDisableAction::DeclareClass(TClassDecl& c)
{
    // This ID begins with "Encoder" while the enabling action's begins with "Encode". Stored lists
    // are matched by these exact names, so making the two alike would turn existing entries into
    // unknown actions.
    c.ID("EncoderLocalOutputDisable").Description("Disable local output");
}
TEncoderLocalOutputDisableAction::~TEncoderLocalOutputDisableAction() = default;
void TEncoderLocalOutputDisableAction::ExecuteOnEncoder(IBassStreamingEncoder& iEncoder)
{
    iEncoder.SetLocalOutputEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// TEncoderSwitchInputAction

void TEncoderSwitchInputAction::DeclareClass(TClassDecl& c)
{
    c.ID("EncoderSwitchInput").Description("Switch input on or off").Add(PersistentFields<TEncoderSwitchInputAction>());
}

void TEncoderSwitchInputAction::DeclareFields(TFieldDecl<TEncoderSwitchInputAction>& f)
{
    // The defaults here, "Mic" and true, repeat the member initialisers in the class. Change both
    // places together, or a new object and the declared default would disagree.
    f.Enum(&TEncoderSwitchInputAction::fInput, "Input", "Mic").XMLAttribute();
    f.OnOff(&TEncoderSwitchInputAction::fNewState, "NewState", true).XMLAttribute();
}

TEncoderSwitchInputAction::~TEncoderSwitchInputAction() = default;

EncoderTypes::TEncoderInput TEncoderSwitchInputAction::GetInput() { return ReadField(fInput); }
void TEncoderSwitchInputAction::SetInput(EncoderTypes::TEncoderInput iValue) { WriteFieldDefault(fInput, iValue); }
bool TEncoderSwitchInputAction::GetNewState() { return ReadField(fNewState); }
void TEncoderSwitchInputAction::SetNewState(bool iValue) { WriteFieldDefault(fNewState, iValue); }

// Expects the class name as it was stored, before translation, because the table holds only former
// names. For "EncoderSwitchInput" itself it finds nothing and leaves both settings as they are.
void TEncoderSwitchInputAction::HandleTranslatedClassName(const QString& iClassName)
{
    struct TFixed {
        EncoderTypes::TEncoderInput Input;
        bool NewState;
    };
    // "EncoderLineInputDisable" gives eiLine and false. The two LiveFeed names give the same
    // settings as the two MicInput names, so after loading they can't be told apart. The table is
    // built once, on the first call, and only read afterwards.
    static const QHash<QString, TFixed> kFormer = {
        {u"EncoderLineInputEnable"_s, {EncoderTypes::eiLine, true}},
        {u"EncoderLineInputDisable"_s, {EncoderTypes::eiLine, false}},
        {u"EncoderMicInputEnable"_s, {EncoderTypes::eiMic, true}},
        {u"EncoderMicInputDisable"_s, {EncoderTypes::eiMic, false}},
        {u"EncoderLiveFeedEnable"_s, {EncoderTypes::eiMic, true}},
        {u"EncoderLiveFeedDisable"_s, {EncoderTypes::eiMic, false}},
    };
    const auto found = kFormer.constFind(iClassName);
    // A name outside the table must leave here, because the end iterator may not be dereferenced
    // below.
    if (found == kFormer.cend())
        return;
    SetInput(found->Input);
    SetNewState(found->NewState);
}

void TEncoderSwitchInputAction::ExecuteOnEncoder(IBassStreamingEncoder& iEncoder)
{
    EncoderTypes::TEncoderInput input;
    bool state;
    {
        // Input and state are read under one lock because they only make sense as a pair. If an
        // editor changed Mic/on to Line/off between two separate reads, the run could switch Mic
        // off, which nobody had set. The lock is released before the encoder call, so a slow
        // encoder does not hold up the setters.
        TReadScope read(*this);
        input = fInput;
        state = fNewState;
    }
    iEncoder.SetInputEnabled(input, state);
}

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterEncoderActionClasses(IFactory* iFactory)
{
    // The former per-input names need no entry, as the action list translates them to
    // "EncoderSwitchInput" before a class is looked up. TBaseEncoderAction is absent because its
    // ExecuteOnEncoder is pure virtual.
    for (const TClassInfo* info :
         {&TEncoderConnectAction::ClassInfo(), &TEncoderDisconnectAction::ClassInfo(),
          &TEncoderSwitchInputAction::ClassInfo(), &TEncoderLocalOutputEnableAction::ClassInfo(),
          &TEncoderLocalOutputDisableAction::ClassInfo()})
        iFactory->RegisterClass(IID_IAction, CreateAdapter(*info).get(), 0);
}
