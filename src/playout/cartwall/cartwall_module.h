#pragma once
// The cartwall module: declares the routing nodes of the cart players when the instance
// starts and lists the CARTWALL command texts for the vocabulary. Registered as
// "TCartwallModule" (class ID "Cartwall"). The commands are carried out by the cartwall
// controller (cartwall_control.h) and the cart players.
//
// Routing nodes ("Cartwall_OnAir", "Cartwall_PFL", then "Cartwall_<n>_OnAir" and
// "Cartwall_<n>_PFL" for every player number, then those of number 0 for carts without a
// number, and the voice-tracking nodes when a voice-tracking module runs) are the names the
// controller asks for when a cart player loads ("Cartwall_%d_%s").
#include "app/factory/module_registry.h"

#include <QtCore/QStringList>

class IPlaybackAudioRouting;

inline constexpr QUuid IID_ICartwallModule{0x9E3A51C2, 0x47B0, 0x4C18, 0xA6, 0x2D, 0x71, 0xF4, 0x08, 0xB3, 0x5E, 0xC9};

class ICartwallModule : public virtual IModule {
public:
    // Rebuilds the cartwall's routing nodes for iPlayerCount player numbers.
    virtual void RecreateDeviceConfig(int iPlayerCount) = 0;
};

// Replaces every node of iRouting whose ID begins with "Cartwall" by the cartwall's nodes for
// iPlayerCount players; iWithVT adds the voice-tracking nodes.
void DeclareCartwallRoutingNodes(IPlaybackAudioRouting* iRouting, int iPlayerCount, bool iWithVT);

// The CARTWALL command texts for iCartPlayerCount numbered carts, in the order the vocabulary
// lists them.
QStringList CartwallCommandTexts(int iCartPlayerCount);

class TCartwallModule : public TModule, public virtual ICartwallModule {
    SENDALON_CLASS(TCartwallModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TCartwallModule(IInstanceData* iInstance);

    // The routing nodes for "PlayerCountX" × "PlayerCountY" of section "Cartwall".
    void Initialize() override;
    Ref<IStrings> GetCommandList() override;
    void RecreateDeviceConfig(int iPlayerCount) override;

protected:
    ~TCartwallModule() override = default;
};
