/*
 * Declares what the module offers: five remote classes, TCP client and server, UDP server, JSON
 * server and client, all under the one interface ID IID_IRemote, and two script plugin entries,
 * each under its own ID. The calls chain on the declaration passed in.
 */
#include "remote/tcp/tcp_remote_module.h"

#include "remote/scripting/tcp_script_plugin.h"
#include "remote/tcp/json_remotes.h"
#include "remote/tcp/text_remotes.h"

void TTCPRemoteModule::DeclareClass(TClassDecl& c)
{
    // Class IDs and order as the remote list has always found them.
    c.ID("TCPRemote")
        .Description("TCP/IP Remote Control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TTCPClientRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TTCPServerRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TUDPServerRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TJSONServerRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TJSONClientRemote::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &TCPRemoteScriptPluginClass, 0)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &TCPRemoteNotificationScriptPluginClass, 0);
}
