/*
 * Links a remote to the playout in both directions. The constructor takes a first picture of the
 * global states; after that HandleMessage unpacks each message it knows into a call of a virtual
 * hook, which derived remotes override, and the base hooks keep the stored states up to date.
 * Hooks are called from there only while the remote is enabled and active. The other way,
 * ExecuteCommand and PassToRemoteController send command texts out as messages. Observation starts
 * in the constructor, the playout subscriptions follow in AfterConstruction, and BeforeDestruction
 * ends the observation.
 */
#include "remote/base/base_remote.h"

#include "app/factory/module_registry.h"
#include "app/remote/queue_wrappers.h"
#include "classes/threads/message_queue.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "playout/players/ordinary_player_control.h"
#include "playout/vt/vt_module_intf.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// These are the types AfterConstruction subscribes to, and HandleMessage withholds them from
// classes that do not observe the playout. A new playout message has to be added in both lists.
bool IsPlayoutMessage(TMessageType iType)
{
    switch (iType) {
    case MSG_PLAYBACKCONTROL_AUTOMATIONON:
    case MSG_PLAYBACKCONTROL_AUTOMATIONOFF:
    case MSG_PLAYERCONTROL_STATECHANGE:
    case MSG_PLAYERCONTROL_PFLON:
    case MSG_PLAYERCONTROL_PFLOFF:
    case MSG_PLAYERCONTROL_EOFWARNING:
    case MSG_CARTWALLCONTROL_ONAIRMODECHANGE:
    case MSG_CARTWALLCONTROL_PLAYERSTATECHANGE:
    case MSG_VT_START:
    case MSG_VT_STOP:
        return true;
    default:
        return false;
    }
}

// Accepts a missing module, so that callers need only test the engine they get.
Ref<IPlayoutEngine> EngineOf(IPlayoutModule* iModule)
{
    return iModule ? iModule->GetEngine() : Ref<IPlayoutEngine>();
}

}  // namespace

void TBaseRemoteClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TSerializableObjectClassConfig::ApplyAttribute(A);
    // Other attributes have already been offered to the base class and are ignored here.
    if (auto* observe = dynamic_cast<const ObservePlayoutAttribute*>(&A))
        ObservePlayout = observe->fValue;
}

void TBaseRemote::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TBaseRemoteClassConfig>()
        .TypeDescription("Remote control")
        .Add<PersistentXMLNodeNameAttribute>(u"Remote"_s)
        .Queue(mqtDefault);
}

const TBaseRemoteClassConfig& TBaseRemote::GetRemoteClassConfig(const TClassInfo& iClass)
{
    return GetClassConfigAs<TBaseRemoteClassConfig>(iClass);
}

TBaseRemote::TBaseRemote(IInstanceData* iInstance) : TConfigObject(iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (instance) {
        fPlayoutConfig = instance->GetPlayoutConfig();
        // The search stops at the first module that is an IPlayoutModule. Without one the pointer
        // stays null, and EngineOf then gives no engine.
        if (IModuleList* modules = instance->GetModules())
            for (int i = 0; i < modules->GetCount() && !fPlayoutModule; ++i)
                fPlayoutModule = dynamic_cast<IPlayoutModule*>(modules->GetItem(i).get());
        fVTModule = FindVTModule(instance).get();
    }

    TMessageQueue* queue = MessageQueue();
    // Observation begins before the states below are read, so that a change made meanwhile can
    // still arrive as a message.
    if (queue && instance)
        queue->BeginObserve(instance->GetObserveAdapter());

    if (instance) {
        // The two PFL states come from counts: one or three active give true, and only a count of
        // 0 gives false.
        fGlobalStates[std::size_t(SendalonTypes::gsOnAir)] = instance->GetOnAir();
        fGlobalStates[std::size_t(SendalonTypes::gsPFL)] = instance->GetPFLCount() > 0;
        fGlobalStates[std::size_t(SendalonTypes::gsExtPFL)] = instance->GetExtPFLCount() > 0;
    }
    // A recorder opened before the remote was made: from then on MSG_VT_START and MSG_VT_STOP.
    fGlobalStates[std::size_t(SendalonTypes::gsVTActive)] = fVTModule && fVTModule->IsStarted();
    // Automation is taken from playback control 0 alone, matching the index test in HandleMessage.
    // Without an engine the automation state and the cartwall mode keep their initial values.
    if (Ref<IPlayoutEngine> engine = EngineOf(fPlayoutModule)) {
        if (engine->GetPlaybackControlCount() > 0)
            if (Ref<IPlaybackControl> control = engine->GetPlaybackControl(0))
                fGlobalStates[std::size_t(SendalonTypes::gsAutomation1)] = control->GetAutomation();
        if (Ref<ICartwallControl> cartwall = engine->GetCartwallControl())
            fLastCartwallOnAirMode = cartwall->GetOnAirMode();
    }
}

TBaseRemote::~TBaseRemote() = default;

void TBaseRemote::AfterConstruction()
{
    // Here, not in the constructor: only now does the object answer as its own class.
    if (TMessageQueue* queue = MessageQueue(); queue && GetRemoteClassConfig(GetClassInfo()).ObservePlayout)
        for (TMessageType type :
             {MSG_PLAYBACKCONTROL_AUTOMATIONON, MSG_PLAYBACKCONTROL_AUTOMATIONOFF, MSG_PLAYERCONTROL_STATECHANGE,
              MSG_PLAYERCONTROL_PFLON, MSG_PLAYERCONTROL_PFLOFF, MSG_PLAYERCONTROL_EOFWARNING,
              MSG_CARTWALLCONTROL_ONAIRMODECHANGE, MSG_CARTWALLCONTROL_PLAYERSTATECHANGE, MSG_VT_START, MSG_VT_STOP})
            queue->SubscribeToMessage(type);
    TConfigObject::AfterConstruction();
}

void TBaseRemote::BeforeDestruction()
{
    // Repeats the constructor's condition of an instance and a queue, so that EndObserve pairs
    // with BeginObserve. It runs before the base class's part of the destruction.
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        if (TMessageQueue* queue = MessageQueue())
            queue->EndObserve(instance->GetObserveAdapter());
    TConfigObject::BeforeDestruction();
}

IRemoteController* TBaseRemote::RemoteController() const
{
    // Null when the instance is not a TInstanceData; PassToRemoteController copes with that.
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    return instance ? instance->GetRemoteController() : nullptr;
}

bool TBaseRemote::IsWorking()
{
    // Both flags are read in one scope and so belong together. HandleMessage, which runs under the
    // remote's lock, tests them directly.
    TReadScope read(*this);
    return fEnabled && fActive;
}

void TBaseRemote::ExecuteCommand(const QString& iCommand)
{
    if (iCommand.isEmpty())
        return;
    // The text goes to the observers as the message's only entry; nothing is carried out here, so
    // a return does not mean the command has run.
    NotifyObservers(MSG_REMOTE_COMMAND, TVariantArray{iCommand}, nullptr);
}

void TBaseRemote::PassToRemoteController(const QString& iCommand)
{
    if (iCommand.isEmpty())
        return;
    auto* controller = dynamic_cast<TInstanceObject*>(RemoteController());
    // Without a controller, or with one that has no queue to post to, the command goes to the
    // observers instead of being lost.
    if (!controller || !controller->HasMessageQueue()) {
        ExecuteCommand(iCommand);
        return;
    }
    // Same type and data as in ExecuteCommand, but addressed to the controller alone, with this
    // remote as the sender.
    PostMessageTo(controller->GetMessageHandle(), TMessageRec(GetObjectID(), MSG_REMOTE_COMMAND, TVariantArray{iCommand}));
}

void TBaseRemote::ExecuteGlobalStateCommand(TRemoteGlobalState iState, bool iOn)
{
    switch (iState) {
    case SendalonTypes::gsOnAir:
        ExecuteCommand(iOn ? u"ON AIR"_s : u"OFF AIR"_s);
        break;
    case SendalonTypes::gsAutomation1:
        ExecuteCommand(iOn ? u"AUTOMATION 1 ON"_s : u"AUTOMATION 1 OFF"_s);
        break;
    // The PFL, external PFL and VT states have no command text, so passing one of them does
    // nothing.
    default:
        break;
    }
}

void TBaseRemote::HandleMessage(const TMessageRec& iMessage)
{
    // The base class gets each message first, even while the remote is disabled or inactive.
    TConfigObject::HandleMessage(iMessage);
    if (!(fEnabled && fActive))
        return;
    // A second gate besides the missing subscription: playout messages that reach this object all
    // the same stay away from its hooks.
    if (IsPlayoutMessage(iMessage.MessageType) && !GetRemoteClassConfig(GetClassInfo()).ObservePlayout)
        return;

    const TVariantArray& d = iMessage.Data;
    // An entry beyond the end reads as an invalid QVariant, which converts to 0 or false, so a
    // short message does not index past the array.
    auto at = [&](int i) { return i < d.size() ? d.at(i) : QVariant(); };
    switch (iMessage.MessageType) {
    case MSG_INSTANCE_ONAIRCHANGE:
        GlobalStateChanged(SendalonTypes::gsOnAir, at(0).toBool());
        break;
    // Each on and off pair shares a branch, because the message type itself carries the value.
    case MSG_INSTANCE_PFLON:
    case MSG_INSTANCE_PFLOFF:
        GlobalStateChanged(SendalonTypes::gsPFL, iMessage.MessageType == MSG_INSTANCE_PFLON);
        break;
    case MSG_INSTANCE_EXTPFLON:
    case MSG_INSTANCE_EXTPFLOFF:
        GlobalStateChanged(SendalonTypes::gsExtPFL, iMessage.MessageType == MSG_INSTANCE_EXTPFLON);
        break;
    case MSG_PLAYBACKCONTROL_AUTOMATIONON:
    case MSG_PLAYBACKCONTROL_AUTOMATIONOFF:
        // Entry 0 is the playlist index; a message for playlist 1 or higher changes nothing here.
        if (at(0).toInt() == 0)
            GlobalStateChanged(SendalonTypes::gsAutomation1,
                               iMessage.MessageType == MSG_PLAYBACKCONTROL_AUTOMATIONON);
        break;
    case MSG_VT_START:
    case MSG_VT_STOP:
        GlobalStateChanged(SendalonTypes::gsVTActive, iMessage.MessageType == MSG_VT_START);
        break;
    case MSG_PLAYERCONTROL_PFLON:
    case MSG_PLAYERCONTROL_PFLOFF:
        PlayerPFLChanged(at(1).toInt(), at(2).toInt(), iMessage.MessageType == MSG_PLAYERCONTROL_PFLON);
        break;
    case MSG_PLAYERCONTROL_STATECHANGE: {
        const int playlist = at(1).toInt();
        const int player = at(2).toInt();
        const auto newState = TPlayerState(at(4).toInt());
        // The message may be outdated by now; the hook also gets the state at this moment. With
        // no engine left the newest known state stands in.
        TPlayerState current = newState;
        // If the message reports a start but the player has stopped since, newState is the start
        // and current the stop. The indexes are checked against the engine as it is now, and any
        // step that fails leaves current at newState.
        if (Ref<IPlayoutEngine> engine = EngineOf(fPlayoutModule))
            if (playlist >= 0 && playlist < engine->GetPlaybackControlCount())
                if (Ref<IPlaybackControl> control = engine->GetPlaybackControl(playlist))
                    if (player >= 0 && player < control->GetPlayerCount())
                        if (Ref<IPlaylistPlayerControl> p = control->GetPlayer(player))
                            current = p->GetState();
        // The local reference holds the item during the hook, which gets a plain pointer; a hook
        // that needs the item longer must take a reference of its own.
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(at(5).value<Ref<IInterface>>().get());
        PlayerStateChanged(playlist, player, TPlayerState(at(3).toInt()), newState, current, item.get(),
                           at(6).toBool());
        break;
    }
    case MSG_PLAYERCONTROL_EOFWARNING:
        PlayerEOFWarning(at(1).toInt(), at(2).toInt());
        break;
    case MSG_CARTWALLCONTROL_ONAIRMODECHANGE:
        CartwallOnAirModeChanged(TCartwallOnAirMode(at(0).toInt()), TCartwallOnAirMode(at(1).toInt()));
        break;
    case MSG_CARTWALLCONTROL_PLAYERSTATECHANGE:
        CartPlayerStateChanged(at(0).toInt(), TPlayerState(at(1).toInt()), TPlayerState(at(2).toInt()));
        break;
    default:
        break;
    }
}

void TBaseRemote::GlobalStateChanged(TRemoteGlobalState iState, bool iValue)
{
    // An override has to call this method too, or fGlobalStates no longer follows the messages.
    fGlobalStates[std::size_t(iState)] = iValue;
}

// The empty hooks let a derived remote override only the events it uses.
void TBaseRemote::PlayerStateChanged(int, int, TPlayerState, TPlayerState, TPlayerState, IPlaylistItem*, bool) {}

void TBaseRemote::PlayerPFLChanged(int, int, bool) {}

void TBaseRemote::PlayerEOFWarning(int, int) {}

void TBaseRemote::CartwallOnAirModeChanged(TCartwallOnAirMode, TCartwallOnAirMode iNewMode)
{
    // Continues what the constructor read from the cartwall, so an override that needs the last
    // mode must call this as well.
    fLastCartwallOnAirMode = iNewMode;
}

void TBaseRemote::CartPlayerStateChanged(int, TPlayerState, TPlayerState) {}
