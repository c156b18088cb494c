/*
 * Keeps the voice-track recorder's settings, counts its open windows and passes on remote commands
 * that depend on whether one is open. Initialize builds the encoder and effects objects, loads the
 * configuration over them, declares the routing nodes and only then observes the remote
 * controller; Finalize ends that observation. VTStarted and VTStopped move the counter, and
 * HandleMessage consults it for each command heard. Configuration is read and written outside the
 * module's lock, with the fields exchanged in one step under it.
 */
#include "remote/vt/vt_module.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/routing/audio_routing.h"
#include "classes/config/config_sets.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/files/file_tools.h"  // the data-folder marker
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "processing/encoder/file_encoder_settings.h"
#include "remote/scripting/vt_script_plugin.h"

using namespace Qt::StringLiterals;
using SendalonGUITypes::TProgressBarOption;
using SendalonGUITypes::TProgressBarOptions;

namespace {

const QString kPart = QString::fromLatin1(kVTConfigPart);
const QString kOutput = u"Output"_s;
// A key inside the "Output" section, where it sits beside the encoder's own values.
const QString kFolder = u"Folder"_s;
const QString kOptions = u"Options"_s;
const QString kProgressBar = u"ProgressBar"_s;
const QString kDefaultEffect = u"DefaultEffect"_s;

const TVTOptions kDefaultOptions {VTTypes::vtoShowTitle, VTTypes::vtoAdjustPlayerVolume, VTTypes::vtoCartwall,
                                  VTTypes::vtoSaveConfirmation, VTTypes::vtoCancelConfirmation};
// The nearest-ramp option is missing here although it can be stored: it stays off until somebody
// chooses it.
const TProgressBarOptions kDefaultProgressBarOptions {SendalonGUITypes::pboEnabled, SendalonGUITypes::pboRamp,
                                                      SendalonGUITypes::pboSplit};
// Auto-hide belongs to the playlist's own bar; the recorder's players neither offer nor store it.
const TProgressBarOptions kStoredProgressBarOptions {SendalonGUITypes::pboEnabled, SendalonGUITypes::pboRamp,
                                                     SendalonGUITypes::pboSplit, SendalonGUITypes::pboNearestRamp};

// Asks the instance's factory first, so that a registered implementation is preferred, and falls
// back to the BASS settings when there is no instance, no factory or no fitting object.
Ref<IFileEncoderSettings> NewEncoderSettings(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (IFactory* factory = instance ? instance->GetFactory() : nullptr)
        if (Ref<IFileEncoderSettings> made
            = QueryRef<IFileEncoderSettings>(factory->TryCreateObject(IID_IFileEncoderSettings, 0)))
            return made;
    return Ref<IFileEncoderSettings>(Create<TBassFileEncoderSettings>(iInstance).get());
}

// Gives an empty root when there is no full instance, and the path helpers are then called with
// that.
QString RootFolderOf(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? instance->GetRootFolder() : QString();
}

// The two parts are translated separately and joined by a backslash, as in "Voice Tracking\Player
// A".
QString ReadablePath(const QString& iName)
{
    return TranslateText("Voice Tracking") + u'\\' + TranslateText(iName.toUtf8().constData());
}

}  // namespace

QStringList VTCommandTexts()
{
    return {u"VT PLAYER A START"_s, u"VT PLAYER A FADEOUT"_s, u"VT PLAYER A STOP"_s, u"VT PLAYER A VOLUME"_s,
            u"VT PLAYER B START"_s, u"VT PLAYER B FADEOUT"_s, u"VT PLAYER B STOP"_s, u"VT PLAYER B VOLUME"_s,
            u"VT RECORD START"_s,   u"VT RECORD STOP"_s,      u"VT RECORD CANCEL"_s, u"VT OPEN"_s,
            u"VT SAVE"_s,           u"VT CANCEL"_s,           u"VT EDIT"_s};
}

// ---------------------------------------------------------------------------------------------
// TVTModule

void TVTModule::DeclareClass(TClassDecl& c)
{
    // The queue declared here is the one Initialize observes with and on which HandleMessage is
    // called.
    c.ID("VT")
        .Description("Voice Tracking")
        .Queue(mqtDefault)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &VTNotificationScriptPluginClass, 0);
}

// The defaults are set here as well as in LoadSettings, because LoadSettings returns early when
// there is no configuration.
TVTModule::TVTModule(IInstanceData* iInstance)
    : TModule(iInstance), fOptions(kDefaultOptions), fProgressBarOptions(kDefaultProgressBarOptions)
{ }

TVTModule::~TVTModule() = default;

void TVTModule::Initialize()
{
    TModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFileEncoderSettings> encoder = NewEncoderSettings(instance);
    // Comes before LoadSettings, so that a stored output format has the last word over this
    // preference.
    encoder->PreferLinear();
    Ref<IFileDSPPluginList> effects(Create<TBassFileDSPPluginList>(instance, true).get());
    {
        // The objects are created before the lock is taken and then put in place together.
        // LoadSettings uses both without a null check, so this block has to come first.
        TUpdateScope update(*this);
        fFileEncoderSettings = encoder;
        fDefaultEffects = effects;
        // The default folder carries the data-folder marker and must be expanded too; it remains
        // in use when there is no configuration to load.
        fOutputFolder = ExpandDataFolderPathFrom(RootFolderOf(instance), QString::fromLatin1(kVTDefaultFolder));
    }
    LoadSettings(instance ? instance->GetConfig() : nullptr);
    DeclareRoutingNodes();
    // Done last, so that settings and nodes are ready before the first command arrives. If the
    // instance, queue or controller is missing, the module still works but hears no commands.
    if (auto* data = dynamic_cast<TInstanceData*>(instance))
        if (TMessageQueue* queue = MessageQueue())
            if (auto* controller = dynamic_cast<IObservable*>(data->GetRemoteController())) {
                queue->BeginObserve(controller);
                fObserving = true;
            }
}

void TVTModule::Finalize()
{
    // Ends only an observation that was really begun, and does so before the base class finalizes.
    // Clearing the flag makes a second call harmless here.
    if (fObserving) {
        if (auto* data = dynamic_cast<TInstanceData*>(ModuleInstance()))
            if (TMessageQueue* queue = MessageQueue())
                if (auto* controller = dynamic_cast<IObservable*>(data->GetRemoteController()))
                    queue->EndObserve(controller);
        fObserving = false;
    }
    TModule::Finalize();
}

void TVTModule::LoadSettings(IConfiguration* iConfig)
{
    if (!iConfig)
        return;
    // All values are read into locals first, so the lock is not held during configuration access
    // and a reader never sees half of the new settings.
    const Ref<IConfigValues> output = iConfig->ReadSectionValues(kPart, kOutput);
    const TVTOptions options
        = TEnumSetConfig<TVTOptions>::FromConfig(iConfig, kPart, kOptions, kDefaultOptions, {}, {});
    // A stored folder and the default take the same path through the expansion, since either may
    // contain the marker.
    const QString folder
        = ExpandDataFolderPathFrom(RootFolderOf(ModuleInstance()),
                                   iConfig->ReadString(kPart, kOutput, kFolder, QString::fromLatin1(kVTDefaultFolder)));
    const TProgressBarOptions progressBar = TEnumSetConfig<TProgressBarOptions>::FromConfig(
        iConfig, kPart, kProgressBar, kDefaultProgressBarOptions, {}, {});
    const Ref<IConfigValuesList> effects = iConfig->ReadMultiSectionValues(kPart, kDefaultEffect);

    TUpdateScope update(*this);
    // An empty section, as on a first run, leaves the encoder as Initialize prepared it.
    if (output && output->GetCount() > 0)
        fFileEncoderSettings->SetConfig(output.get());
    fOptions = options;
    fOutputFolder = folder;
    fProgressBarOptions = progressBar;
    if (effects)
        fDefaultEffects->SetConfig(effects.get());
}

void TVTModule::SaveSettings(IConfiguration* iConfig)
{
    if (!iConfig)
        return;
    Ref<IConfigValues> output;
    Ref<IConfigValuesList> effects;
    TVTOptions options;
    TProgressBarOptions progressBar;
    QString folder;
    {
        // Takes one consistent picture of the settings under the lock; the writing follows after
        // its release, so other threads do not wait for it.
        TReadScope read(*this);
        output = fFileEncoderSettings->GetConfig();
        effects = fDefaultEffects->GetConfig();
        options = fOptions;
        progressBar = fProgressBarOptions;
        folder = fOutputFolder;
    }
    // Replaces the whole section, so the folder must be written after it; the other way round the
    // folder key would be lost.
    iConfig->WriteSectionValues(kPart, kOutput, output.get());
    iConfig->WriteString(kPart, kOutput, kFolder, MakeDataFolderRelativeTo(RootFolderOf(ModuleInstance()), folder));
    TEnumSetConfig<TVTOptions>::ToConfig(iConfig, kPart, kOptions, options, {}, {});
    // Options outside the stored set are left out of the configuration only; the running module
    // keeps its value.
    TEnumSetConfig<TProgressBarOptions>::ToConfigFiltered(iConfig, kPart, kProgressBar, progressBar,
                                                          kStoredProgressBarOptions, {}, {});
    iConfig->WriteMultiSectionValues(kPart, kDefaultEffect, effects.get());
}

void TVTModule::DeclareRoutingNodes()
{
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    if (!instance)
        return;
    // Either routing may be missing, and each is handled independently of the other.
    if (IPlaybackAudioRouting* playback = instance->GetPlaybackRouting()) {
        playback->AddNode(u"VT_PlayerA"_s, DEFAULT_ROUTING_NODE, QString(), ReadablePath(u"Player A"_s), 7,
                          TPlaybackRoutingNodeClass::ncPlayback, {});
        playback->AddNode(u"VT_PlayerB"_s, DEFAULT_ROUTING_NODE, QString(), ReadablePath(u"Player B"_s), 7,
                          TPlaybackRoutingNodeClass::ncPlayback, {});
        // The name "VT_Mic" is used twice without a clash: here for the monitor in the playback
        // routing, below for the input in the record routing.
        playback->AddNode(u"VT_Mic"_s, DEFAULT_ROUTING_NODE, QString(), ReadablePath(u"Mic Monitor"_s), 9,
                          TPlaybackRoutingNodeClass::ncOther, {});
    }
    if (IRecordAudioRouting* record = instance->GetRecordRouting())
        record->AddNode(u"VT_Mic"_s, DEFAULT_ROUTING_NODE, QString(), ReadablePath(u"Mic Input"_s), 9, {});
}

Ref<IStrings> TVTModule::GetCommandList()
{
    // A new list is made for each call, so a caller that changes it does not affect others.
    Ref<IStrings> list(new TStringsAdapter());
    list->AddStringArray(VTCommandTexts());
    return list;
}

TVTOptions TVTModule::GetOptions() { return ReadField(fOptions); }

void TVTModule::SetOptions(TVTOptions iValue) { WriteField(fOptions, iValue, CHANGE_ALL); }

QString TVTModule::GetOutputFolder() { return ReadField(fOutputFolder); }

void TVTModule::SetOutputFolder(const QString& iValue) { WriteFieldDefault(fOutputFolder, iValue); }

// Hands out the module's own object, not a copy: changes made through it are what SaveSettings
// later writes.
Ref<IFileEncoderSettings> TVTModule::GetFileEncoderSettings() { return ReadField(fFileEncoderSettings); }

TProgressBarOptions TVTModule::GetProgressBarOptions() { return ReadField(fProgressBarOptions); }

void TVTModule::SetProgressBarOptions(TProgressBarOptions iValue)
{
    WriteField(fProgressBarOptions, iValue, CHANGE_ALL);
}

// Shared in the same way as the encoder settings.
Ref<IFileDSPPluginList> TVTModule::GetDefaultEffects() { return ReadField(fDefaultEffects); }

void TVTModule::VTStarted()
{
    // Announced under the lock, so that the messages of two recorders opening and closing at
    // once leave every listener in the state the count is in.
    TUpdateScope update(*this);
    // The old count is tested: going from 0 to 1 is announced, going from 1 to 2 is not.
    if (fVTCount++ == 0)
        NotifyObservers(MSG_VT_START, TVariantArray {}, nullptr);
}

void TVTModule::VTStopped()
{
    TUpdateScope update(*this);
    if (fVTCount <= 0)
        return;
    // Again the old count decides: from 2 to 1 stays silent, from 1 to 0 announces the last
    // closing.
    if (fVTCount-- == 1)
        NotifyObservers(MSG_VT_STOP, TVariantArray {}, nullptr);
}

// The answer holds for the moment of reading; a recorder may open or close right after.
bool TVTModule::IsStarted() { return ReadField(fVTCount) > 0; }

void TVTModule::HandleMessage(const TMessageRec& iMessage)
{
    TModule::HandleMessage(iMessage);
    // Other messages, and an execute message without data, are ignored; the command text is read
    // from the first data item.
    if (iMessage.MessageType != MSG_EXECUTE || iMessage.Data.isEmpty())
        return;
    // With "NOVT VT OPEN" the result is "VT OPEN" while no recorder is open, and nothing while one
    // is. The state is taken when the message is handled, not when the command was sent.
    const std::optional<QString> command = VTFilteredCommand(iMessage.Data.at(0).toString(), IsStarted());
    if (!command)
        return;
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    auto* controller = instance ? dynamic_cast<TInstanceObject*>(instance->GetRemoteController()) : nullptr;
    // Posting is preferred, because the command then runs from the controller's own queue and does
    // not occupy this module's dispatch thread. A controller without a queue is called directly,
    // on this thread.
    if (controller && controller->HasMessageQueue())
        PostMessageTo(controller->GetMessageHandle(),
                      TMessageRec(GetObjectID(), MSG_REMOTE_COMMAND, TVariantArray {*command}));
    else if (IRemoteController* plain = instance ? instance->GetRemoteController() : nullptr)
        plain->ExecuteCommand(*command);
}

// ---------------------------------------------------------------------------------------------
// TVTCartwallModule

void TVTCartwallModule::DeclareClass(TClassDecl& c) { c.ID("VTCartwall").Description("Voice Tracking Cartwall"); }

TVTCartwallModule::TVTCartwallModule(IInstanceData* iInstance) : TModule(iInstance) { }
