#pragma once
// "TCPRemote": the module of the generic network remotes. It brings the TCP server, TCP client
// and UDP server text remotes and the JSON server and client remotes to the remote list, and
// their script plug-ins (remote/scripting/tcp_script_plugin.h) to every script host and every
// background script; it has no code of its own.
#include "app/factory/module_registry.h"

inline constexpr QUuid IID_ITCPRemoteModule{0x6B1E29D4, 0x570A, 0x4C83, 0x9F, 0x3E, 0xA8, 0x14, 0x62, 0xD0, 0x7B, 0x95};

class ITCPRemoteModule : public virtual IModule {};

class TTCPRemoteModule : public TModule, public virtual ITCPRemoteModule {
    SENDALON_CLASS(TTCPRemoteModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TTCPRemoteModule() override = default;
};
