#include "playout/engine/playout_module.h"

#include "playout/carts/cart_player_control.h"

#include "app/remote/remote_controller.h"
#include "app/syslog/log_interfaces.h"
#include "audio/routing/audio_routing.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_conv.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "playlist/outputs/file_log_interface.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

void SetPlayoutActionCommandsActive(IInstanceData* iInstance, bool iActive);  // playout_engine.cpp

void DeclarePlayerRoutingNodes(IPlaybackAudioRouting* iRouting, const TPlayoutConfig& iConfig)
{
    if (!iRouting)
        return;
    iRouting->DeleteNodesByPrefix(u"Player"_s);
    const int playlists = std::clamp<int>(iConfig.PlaybackControlCount, 0, MAX_PLAYBACK_CONTROLS);
    for (int p = 0; p < playlists; ++p) {
        for (int n = 0; n < iConfig.PlayerCount[std::size_t(p)]; ++n) {
            const QString id = u"Player%1_%2"_s.arg(p).arg(n);
            const QString path = TranslateText("Playlist %d").replace(u"%d"_s, QString::number(p + 1)) + u'\\'
                + TranslateText("Player %d").replace(u"%d"_s, QString::number(n + 1));
            iRouting->AddNode(id, DEFAULT_ROUTING_NODE, QString(), path + u'\\' + TranslateText("Playback"), 1,
                              TPlaybackRoutingNodeClass::ncPlayback, {});
            // An unassigned pre-listen falls back to the station's pre-listen output, never to the
            // player's on-air output: a cue heard on air is the one thing pre-listening must not do.
            iRouting->AddNode(id + u"_PFL"_s, DEFAULT_PFL_ROUTING_NODE, QString(), path + u'\\' + TranslateText("PFL"),
                              1, TPlaybackRoutingNodeClass::ncPFL, {});
        }
    }
}

void DeclareEditorRoutingNodes(IPlaybackAudioRouting* iRouting)
{
    if (!iRouting)
        return;
    // The studio's pre-listening outside the players: the item dialog's Extra PFL, the PFL screen
    // object and the mix editor. Unassigned, they follow the station's pre-listen output.
    const QString group = TranslateText("Pre-listening") + u'\\';
    const struct {
        const char* ID;
        const char* Caption;
    } kNodes[] = {{"CueEditor", "Cue editor"}, {"PFLScreenObject", "PFL screen object"}, {"MixEditor", "Mix editor"}};
    for (const auto& node : kNodes) {
        TAudioRoutingNode existing;
        if (!iRouting->TryGetNode(QString::fromLatin1(node.ID), existing))
            iRouting->AddNode(QString::fromLatin1(node.ID), DEFAULT_PFL_ROUTING_NODE, QString(), group + TranslateText(node.Caption), 4,
                              TPlaybackRoutingNodeClass::ncPFL, {});
    }
}

const TMainWindowClassRec kPlayoutMainWindowClass {"TPlayoutMainWindow"};

// The studio is the run mode of a command line that names none.
void TPlayoutModule::DeclareClass(TClassDecl& c)
{
    c.ID("Playout").Description("Playout").Add<ProvidesMainWindowAttribute>(QStringLiteral("playout"),
                                                                             &kPlayoutMainWindowClass, 100);
    c.Add<ProvidesClassAttribute>(IID_ILogInterface, TFileLogInterface::ClassInfo(), 0);
}

TPlayoutModule::TPlayoutModule(IInstanceData* iInstance) : TModule(iInstance) { }

TPlayoutModule::~TPlayoutModule() = default;

void TPlayoutModule::Initialize()
{
    TModule::Initialize();
    if (auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance())) {
        UpdateAudioRoutingNodes(instance->GetPlayoutConfig());
        DeclareEditorRoutingNodes(instance->GetPlaybackRouting());
    }
}

void TPlayoutModule::Finalize()
{
    FinalizePlayout();
    TModule::Finalize();
}

void TPlayoutModule::UpdateAudioRoutingNodes(const TPlayoutConfig& iConfig)
{
    if (auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance()))
        DeclarePlayerRoutingNodes(instance->GetPlaybackRouting(), iConfig);
}

void TPlayoutModule::InitializePlayout()
{
    // The engine is made without the engine lock: making it asks the instance for its modules
    // (the instance's lock), while the instance, loading its remotes under that lock, asks for
    // the engine; holding both the other way round would be a lock-order cycle.
    std::lock_guard start(fStartLock);
    if (GetEngine())
        return;
    Ref<IPlayoutEngine> engine(Create<TPlayoutEngine>(ModuleInstance(), fEngineSettings).get());
    {
        std::lock_guard lock(fEngineLock);
        fEngine = engine;
    }
    SwitchServices(true);
}

void TPlayoutModule::FinalizePlayout()
{
    std::lock_guard start(fStartLock);
    Ref<IPlayoutEngine> engine;
    {
        std::lock_guard lock(fEngineLock);
        if (!fEngine)
            return;
        engine = fEngine;
    }
    SwitchServices(false);
    {
        std::lock_guard lock(fEngineLock);
        fEngine.reset();
    }
    // The engine's own end (its controls stop their threads and players) runs here, without
    // the module's lock, so a caller of GetEngine is never kept waiting by it.
    engine.reset();
    // A cart still loading when playout ends would post to the instance's queues after they
    // are gone: its load is given up with the engine, and ends here before the instance does.
    // A file that never opens (a dead share) holds the end only for a while.
    if (!WaitForCartPlayerLoads(std::chrono::seconds(10)))
        if (IInstanceData* instance = ModuleInstance())
            if (ISystemLog* log = instance->GetSystemLog())
                log->Log(lcWarning, QStringLiteral("Playout ended while a cart was still loading"));
}

Ref<IPlayoutEngine> TPlayoutModule::GetEngine()
{
    std::lock_guard lock(fEngineLock);
    return fEngine;
}

void TPlayoutModule::SwitchServices(bool iActive)
{
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    if (!instance)
        return;
    // Each service on its own: one that fails to switch must not keep the others from it.
    auto guarded = [instance](const std::function<void()>& iStep) {
        try {
            iStep();
        } catch (...) {
            if (ISystemLog* log = instance->GetSystemLog())
                log->Log(lcError, CurrentExceptionText());
        }
    };
    guarded([&] {
        if (ILoggerService* logger = instance->GetLogger())
            if (Ref<ILogInterfaceList> outputs = logger->GetLogInterfaces())
                outputs->SetActive(iActive);
    });
    guarded([&] {
        if (IRemoteController* remotes = instance->GetRemoteController())
            remotes->SetActive(iActive);
    });
    guarded([&] { SetPlayoutActionCommandsActive(instance, iActive); });
    guarded([&] {
        if (IConfigObjectList* databases = instance->GetDatabases())
            databases->SetActive(iActive);
    });
}
