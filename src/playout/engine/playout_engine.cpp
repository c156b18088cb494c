#include "playout/engine/playout_engine.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/lists/base_list.h"  // EArgumentOutOfRangeException
#include "classes/system/exception.h"
#include "playout/cartwall/cartwall_control.h"
#include "playout/cartwall/cartwall_module.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"
#include "playout/engine/playlist_recovery.h"
#include "playout/events/event_list.h"
#include "playout/events/event_runner.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kMainPart = u"Sendalon"_s;

std::mutex gServicesLock;
TPlayoutServices gServices;

TPlayoutServices Services()
{
    std::lock_guard lock(gServicesLock);
    return gServices;
}

// The cartwall plays when its module runs in the instance and the station has not switched it
// off.
bool CartwallInUse(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IModuleList* modules = instance ? instance->GetModules() : nullptr;
    if (!modules)
        return false;
    bool present = false;
    for (int index = 0; index < modules->GetCount() && !present; ++index)
        present = bool(QueryRef<ICartwallModule>(modules->GetItem(index).get()));
    return present && iInstance->GetConfig()->ReadOnOff(kMainPart, u"Cartwall"_s, u"Enabled"_s, true);
}

}  // namespace

void SetPlayoutServices(TPlayoutServices iServices)
{
    std::lock_guard lock(gServicesLock);
    gServices = std::move(iServices);
}

// Used by the module, which switches the user-defined commands with playout.
void SetPlayoutActionCommandsActive(IInstanceData* iInstance, bool iActive)
{
    if (auto set = Services().SetActionCommandsActive)
        set(iInstance, iActive);
}

void TPlayoutEngine::DeclareClass(TClassDecl& c)
{
    c.ID("PlayoutEngine").Description("Playout engine").Queue(mqtDefault);
}

TPlayoutEngine::TPlayoutEngine(IInstanceData* iInstance, const TPlayoutEngineSettings& iSettings)
    : TUpdateObject(iInstance), fSettings(iSettings)
{
    fEventList = Ref<IEventList>(Create<TEventList>(iInstance, true, iSettings.EventThread).get());
    Log(lcStatus, TranslateText("Starting Engine..."));
    // A file that cannot be read is logged by the loader; the list then stays as it is.
    LoadPlayoutEventList(iInstance, fEventList.get());

    Log(lcStatus, TranslateText("Initializing Players..."));
    const int count = std::clamp(iInstance->GetConfig()->ReadInteger(kMainPart, u"General"_s, u"PlaylistCount"_s, 1), 0,
                                 MAX_PLAYBACK_CONTROLS);
    const TPlayoutServices services = Services();
    for (int index = 0; index < count; ++index) {
        Ref<TPlaybackControl> control = Create<TPlaybackControl>(iInstance, index);
        if (services.RunStandardActionList) {
            auto run = services.RunStandardActionList;
            control->SetStandardActionRunner([iInstance, run](TStandardActionList iKind, int iPlaylist, bool iAsync) {
                run(iInstance, iKind, iPlaylist, iAsync);
            });
        }
        fPlaybackControls.emplace_back(control.get());
    }
    if (iSettings.PlaylistRecovery) {
        fRecovery = std::make_unique<TPlaylistRecovery>(iInstance, fPlaybackControls);
        fRecovery->RecoverAtStart();
    }

    if (CartwallInUse(iInstance)) {
        Log(lcStatus, TranslateText("Initializing Cartwall..."));
        fCartwallControl = Ref<ICartwallControl>(Create<TCartwallControl>(iInstance).get());
    }
}

TPlayoutEngine::~TPlayoutEngine() = default;

void TPlayoutEngine::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    const TMessageHandle handle = GetMessageHandle();
    fEventList->AddObserver(handle);
    fEventList->SetEnabled(true);
    if (fCartwallControl)
        fCartwallControl->AddObserver(handle);
    for (const Ref<IPlaybackControl>& control : fPlaybackControls) {
        control->AddObserver(handle);
        for (int player = 0; player < control->GetPlayerCount(); ++player)
            control->GetPlayer(player)->AddObserver(handle);
    }
    if (fRecovery)
        fRecovery->Start();
}

void TPlayoutEngine::BeforeDestruction()
{
    TUpdateObject::BeforeDestruction();
    // The copies' writer reads the controls: it stops first.
    if (fRecovery)
        fRecovery->StopWriter();
    const TMessageHandle handle = GetMessageHandle();
    {
        std::lock_guard lock(fActivePlayersLock);
        fActivePlayers.clear();
    }
    if (fCartwallControl)
        fCartwallControl->RemoveObserver(handle);
    // The cartwall goes first: its carts stop and its pages let go of it.
    fCartwallControl.reset();
    if (fEventList) {
        fEventList->RemoveObserver(handle);
        fEventList->SetEnabled(false);
    }
    for (const Ref<IPlaybackControl>& control : fPlaybackControls) {
        control->RemoveObserver(handle);
        for (int player = 0; player < control->GetPlayerCount(); ++player)
            control->GetPlayer(player)->RemoveObserver(handle);
    }
    // The event list's thread ends with the list; the controls stop their threads and players
    // when their last reference goes.
    fEventList.reset();
    fPlaybackControls.clear();
    // The engine goes only in an orderly stop: the recovery copies are no longer needed. They go
    // after the copies' own references of the controls, so a control's end that hangs (its
    // automation inside an open on a share that never answers), which the studio then ends from
    // outside, leaves the copies for the next start.
    if (fRecovery)
        fRecovery->CleanStop();
}

Ref<IEventList> TPlayoutEngine::GetEventList()
{
    TReadScope read(*this);
    return fEventList;
}

void TPlayoutEngine::SaveEventList() { SavePlayoutEventList(Instance(), GetEventList().get()); }

int TPlayoutEngine::GetPlaybackControlCount()
{
    TReadScope read(*this);
    return int(fPlaybackControls.size());
}

Ref<IPlaybackControl> TPlayoutEngine::GetPlaybackControl(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || iIndex >= int(fPlaybackControls.size()))
        throw EArgumentOutOfRangeException(u"Playlist index %1 out of range"_s.arg(iIndex));
    return fPlaybackControls[std::size_t(iIndex)];
}

Ref<ICartwallControl> TPlayoutEngine::GetCartwallControl()
{
    TReadScope read(*this);
    return fCartwallControl;
}

std::vector<Ref<IPlayerControl>> TPlayoutEngine::GetActivePlayers()
{
    std::lock_guard lock(fActivePlayersLock);
    return fActivePlayers;
}

bool TPlayoutEngine::IsPlaylistRecovered(int iIndex) { return fRecovery && fRecovery->WasRecovered(iIndex); }

bool TPlayoutEngine::WritePlaylistRecoveryNow(int iTimeoutMs) { return fRecovery && fRecovery->WriteNow(iTimeoutMs); }

void TPlayoutEngine::Log(TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

Ref<IPlayerControl> TPlayoutEngine::SenderPlayer(const TMessageRec& iMessage)
{
    if (iMessage.Data.size() < 3)
        throw EArgumentOutOfRangeException(u"Player message without its sender"_s);
    if (iMessage.Data.at(0).toInt() != int(ptOrdinaryPlayer))
        throw Exception(u"Invalid sender"_s);
    Ref<IPlaybackControl> control = GetPlaybackControl(iMessage.Data.at(1).toInt());
    return Ref<IPlayerControl>(control->GetPlayer(iMessage.Data.at(2).toInt()).get());
}

void TPlayoutEngine::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (IsDeleting())
        return;
    switch (iMessage.MessageType) {
    case MSG_PLAYERCONTROL_START: {
        Ref<IPlayerControl> player = SenderPlayer(iMessage);
        std::lock_guard lock(fActivePlayersLock);
        // A player reports its start once per start; one that somehow reports twice is listed
        // once, at the top.
        std::erase(fActivePlayers, player);
        fActivePlayers.insert(fActivePlayers.begin(), player);
        break;
    }
    case MSG_PLAYERCONTROL_STOP: {
        Ref<IPlayerControl> player = SenderPlayer(iMessage);
        std::lock_guard lock(fActivePlayersLock);
        std::erase(fActivePlayers, player);
        break;
    }
    case MSG_PLAYLIST_CHANGE:
    case MSG_PLAYBACKCONTROL_CONTENTINFOCHANGE:  // saved, renamed: the copy's source follows
        if (fRecovery)
            fRecovery->NoteChange();
        break;
    case MSG_EVENTLIST_EVENT: {
        if (!fEventList)
            break;
        TEventRunContext context;
        context.PlaylistCount = int(fPlaybackControls.size());
        context.InAutomation
            = [this](int iPlaylist) { return fPlaybackControls[std::size_t(iPlaylist)]->GetAutomation(); };
        RunAnnouncedEvent(Instance(), fEventList.get(), iMessage, context);
        break;
    }
    default:
        break;
    }
}
