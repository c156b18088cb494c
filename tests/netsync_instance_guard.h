#pragma once
// The checks of test instances made in the test's own process: the network sync module left
// out, or with its UDP off, or on only inside a network namespace of the tests (netsync_guard.h).
#include "netsync_guard.h"

#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "remote/netsync/network_sync_module.h"

namespace netsynctest {

// What is wrong with the instance's network sync for iUse; empty when nothing is.
inline QString NetworkSyncProblem(IInstanceData* iInstance, TNetworkSyncUse iUse)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance)
        return {};
    auto* module = dynamic_cast<TNetworkSyncModule*>(instance->GetNetworkSyncModule());
    switch (iUse) {
    case TNetworkSyncUse::nsuLeftOut:
        return module ? QStringLiteral("the network sync module was made though left out") : QString();
    case TNetworkSyncUse::nsuUDPOff:
        if (module && (module->GetUDPEnabled() || module->IsListening()))
            return QStringLiteral("the network sync module has UDP on; its configuration must keep it off");
        return {};
    case TNetworkSyncUse::nsuUDPOnInOwnNamespace:
        if (!InOwnNetworkNamespace())
            return QStringLiteral("network sync with UDP on outside a network namespace of the test's own");
        return {};
    }
    return {};
}

// Whether the network sync module is among the registered module classes: tests that register
// the program's modules themselves leave it out (LeaveOutFor) and check this.
inline bool NetworkSyncRegistered()
{
    for (TModuleClass module : GetModuleClasses())
        if (module == &TNetworkSyncModule::ClassInfo())
            return true;
    return false;
}

}  // namespace netsynctest
