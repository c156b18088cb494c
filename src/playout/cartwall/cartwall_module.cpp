/*
 * Publishes the cartwall in two ways: as audio routing nodes per player number, and as command
 * texts for the vocabulary. At start the module reads the grid size from the configuration, clamps
 * it and calls RecreateDeviceConfig, which finds the instance's routing, checks for voice tracking
 * and has the nodes built. The two free functions do the building and need no module. Node IDs and
 * command texts are plain strings the cartwall controller has to match, so a new spelling here
 * needs the same change there.
 */
#include "playout/cartwall/cartwall_module.h"

#include "app/instance/instance.h"
#include "audio/routing/audio_routing.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/xml/strings.h"
#include "playout/carts/cartwall_trigger.h"
#include "playout/vt/vt_module_intf.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kMainPart = u"Sendalon"_s;
// Used both as the configuration section and as the ID prefix by which old routing nodes are
// deleted, so a new value would change both.
const QString kCartwallPrefix = u"Cartwall"_s;

// The readable path of a node: its translated parts joined with "\".
QString ReadablePath(std::initializer_list<QString> iParts)
{
    QStringList parts;
    for (const QString& part : iParts)
        parts << part;
    return parts.join(u'\\');
}

// The number is put in after translation, so a translation may place "%d" wherever its grammar
// needs it.
QString PlayerPart(int iNumber)
{
    return TranslateText("Player %d").replace(u"%d"_s, QString::number(iNumber));
}

QStringList CartCommandTexts()
{
    QStringList texts;
    for (int ordinal = 0; ordinal < EnumValueCount<TCartwallItemCommand>; ++ordinal)
        texts << CartwallItemCommandToText(TEnum<TCartwallItemCommand>::FromOrd(ordinal));
    return texts;
}

bool HasVoiceTrackingModule(IInstanceData* iInstance) { return bool(FindVTModule(iInstance)); }

}  // namespace

// Builds a fallback tree: the node of a number falls back to the cartwall's common node of the
// same kind, and that one to a default node. Three players give 2 common, 6 numbered and 2
// number-0 nodes, 10 in total, and 5 more with voice tracking.
void DeclareCartwallRoutingNodes(IPlaybackAudioRouting* iRouting, int iPlayerCount, bool iWithVT)
{
    if (!iRouting)
        return;
    // The old nodes go first: after a change from 6 players to 3, the nodes of numbers 4 to 6
    // would otherwise stay in the routing.
    iRouting->DeleteNodesByPrefix(kCartwallPrefix);
    const QString cartwall = TranslateText("Cartwall");
    const QString onAir = TranslateText("ON AIR device");
    const QString pfl = TranslateText("PFL device");
    const QString unnumbered = TranslateText("Player without number");
    auto add = [&](const QString& iID, const QString& iFallback, TPlaybackRoutingNodeClass iClass, int iPriority,
                   const QString& iPath) { iRouting->AddNode(iID, iFallback, QString(), iPath, iPriority, iClass, {}); };

    add(u"Cartwall_OnAir"_s, DEFAULT_ROUTING_NODE, TPlaybackRoutingNodeClass::ncPlayback, 2,
        ReadablePath({cartwall, onAir}));
    // An unassigned cartwall pre-listen falls back to the station's pre-listen output, never to
    // the cartwall's on-air output: a cue must not be heard on air.
    add(u"Cartwall_PFL"_s, DEFAULT_PFL_ROUTING_NODE, TPlaybackRoutingNodeClass::ncPFL, 2,
        ReadablePath({cartwall, pfl}));
    for (int n = 1; n <= iPlayerCount; ++n) {
        add(u"Cartwall_%1_OnAir"_s.arg(n), u"Cartwall_OnAir"_s, TPlaybackRoutingNodeClass::ncPlayback, 2,
            ReadablePath({cartwall, PlayerPart(n), onAir}));
        add(u"Cartwall_%1_PFL"_s.arg(n), u"Cartwall_PFL"_s, TPlaybackRoutingNodeClass::ncPFL, 2,
            ReadablePath({cartwall, PlayerPart(n), pfl}));
    }
    add(u"Cartwall_0_OnAir"_s, u"Cartwall_OnAir"_s, TPlaybackRoutingNodeClass::ncPlayback, 2,
        ReadablePath({cartwall, unnumbered, onAir}));
    add(u"Cartwall_0_PFL"_s, u"Cartwall_PFL"_s, TPlaybackRoutingNodeClass::ncPFL, 2,
        ReadablePath({cartwall, unnumbered, pfl}));
    if (!iWithVT)
        return;
    const QString vt = TranslateText("Voice Tracking");
    add(u"Cartwall_VT"_s, DEFAULT_ROUTING_NODE, TPlaybackRoutingNodeClass::ncPlayback, 8, ReadablePath({vt, cartwall}));
    for (int n = 1; n <= iPlayerCount; ++n)
        add(u"Cartwall_%1_VT"_s.arg(n), u"Cartwall_VT"_s, TPlaybackRoutingNodeClass::ncPlayback, 8,
            ReadablePath({vt, cartwall, PlayerPart(n)}));
    add(u"Cartwall_0_VT"_s, u"Cartwall_VT"_s, TPlaybackRoutingNodeClass::ncPlayback, 8,
        ReadablePath({vt, cartwall, unnumbered}));
}

// Twenty fixed texts come first, then an ALL and a SELECTED text per cart command, three EXTRAPFL
// texts for the selected carts, and a block per number. With c cart commands and 3 numbers that
// makes 20 + 2c + 3 + 3 × (c + 4) texts.
QStringList CartwallCommandTexts(int iCartPlayerCount)
{
    QStringList texts{u"CARTWALL MODE ON AIR"_s,
                      u"CARTWALL MODE OFF AIR"_s,
                      u"CARTWALL MODE PFL"_s,
                      u"CARTWALL MODE ON AIR IF OFF AIR"_s,
                      u"CARTWALL MODE ON AIR IF PFL"_s,
                      u"CARTWALL MODE OFF AIR IF ON AIR"_s,
                      u"CARTWALL MODE OFF AIR IF PFL"_s,
                      u"CARTWALL MODE PFL IF ON AIR"_s,
                      u"CARTWALL MODE PFL IF OFF AIR"_s,
                      u"CARTWALL MODE TOGGLE ON AIR/OFF AIR"_s,
                      u"CARTWALL MODE TOGGLE ON AIR/PFL"_s,
                      u"CARTWALL MODE TOGGLE OFF AIR/PFL"_s,
                      u"CARTWALL NEXT"_s,
                      u"CARTWALL STOP ALL"_s,
                      u"CARTWALL FADEOUT ALL"_s,
                      u"CARTWALL NEXT PAGE"_s,
                      u"CARTWALL PREVIOUS PAGE"_s,
                      u"CARTWALL SHOW"_s,
                      u"CARTWALL HIDE"_s,
                      u"CARTWALL SHOW/HIDE"_s};
    const QStringList cartCommands = CartCommandTexts();
    for (const QString& command : cartCommands)
        texts << u"CARTWALL ALL "_s + command << u"CARTWALL SELECTED "_s + command;
    texts << u"CARTWALL SELECTED EXTRAPFL ON"_s << u"CARTWALL SELECTED EXTRAPFL OFF"_s
          << u"CARTWALL SELECTED EXTRAPFL ON/OFF"_s;
    for (int n = 1; n <= iCartPlayerCount; ++n) {
        const QString cart = u"CARTWALL %1 "_s.arg(n);
        for (const QString& command : cartCommands)
            texts << cart + command;
        texts << cart + u"VOLUME"_s << cart + u"EXTRAPFL ON"_s << cart + u"EXTRAPFL OFF"_s
              << cart + u"EXTRAPFL ON/OFF"_s;
    }
    return texts;
}

void TCartwallModule::DeclareClass(TClassDecl& c)
{
    // The page, the audio cart and the cartwall-page item are core classes; the module brings the
    // trigger.
    c.ID("Cartwall")
        .Description("Cartwall")
        .Add<ProvidesClassAttribute>(IID_ICartwallTrigger, TCartwallTrigger::ClassInfo(), 0);
}

TCartwallModule::TCartwallModule(IInstanceData* iInstance) : TModule(iInstance) { }

void TCartwallModule::Initialize()
{
    TModule::Initialize();
    IConfiguration* config = ModuleInstance() ? ModuleInstance()->GetConfig() : nullptr;
    if (!config)
        return;
    // A missing key gives the 3 × 1 default. Values of 40 and 0 end up as 32 × 1, so 32 numbers
    // get nodes.
    const int x = config->ReadInteger(kMainPart, kCartwallPrefix, u"PlayerCountX"_s, 3);
    const int y = config->ReadInteger(kMainPart, kCartwallPrefix, u"PlayerCountY"_s, 1);
    // The nodes of exactly the players the controller has: it clamps each side to 1 .. 32, so an
    // absurd count neither overflows nor declares nodes of players that never exist.
    const int count = std::clamp(x, 1, 32) * std::clamp(y, 1, 32);
    RecreateDeviceConfig(count);
}

// The count of numbered carts comes from the playout configuration and not from PlayerCountX and
// PlayerCountY. With an instance of another type it stays 0, and the list holds just the texts
// without a number.
Ref<IStrings> TCartwallModule::GetCommandList()
{
    int cartPlayers = 0;
    if (auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance()))
        cartPlayers = instance->GetPlayoutConfig().CartPlayerCount;
    Ref<IStrings> list(new TStringsAdapter());
    list->AddStringArray(CartwallCommandTexts(cartPlayers));
    return list;
}

// A negative count is taken as 0, which still declares the common nodes and those of number 0.
// Voice tracking is looked up at the time of the call, so a module that appears later needs
// another call to get its nodes.
void TCartwallModule::RecreateDeviceConfig(int iPlayerCount)
{
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    if (!instance)
        return;
    DeclareCartwallRoutingNodes(instance->GetPlaybackRouting(), std::max(0, iPlayerCount),
                                HasVoiceTrackingModule(instance));
}
