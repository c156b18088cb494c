#pragma once
// "NetworkSync": joins the playout instances of a station on one local network. Each message
// is one UDP datagram broadcast to 255.255.255.255 at the configured port (9393 unless set
// otherwise), a compact, escaped (7-bit) JSON object with the members "Type", "Sender" and
// "Data" in this order; every instance listens on the same port and so also hears its own
// broadcasts, which it knows by the sender ID of the run. The module carries
//   - network messages: SendNetworkMessage of the instance ends in BroadcastMessage, and every
//     message from another run is notified as MSG_MESSAGE_RECEIVED [type, sender] with the data
//     object as payload (the instance passes it on as MSG_NETWORKMSG);
//   - the ON AIR state within a group: an instance going on air sends "ONAIR_STATUS" and the
//     others of its group go off air with the source "NETWORKSYNC"; one going off air for any
//     other reason asks its default client on air with "ONAIR_REQUEST". An instance sent off air
//     by a peer asks nobody, so two instances never ask each other back and forth;
//   - commands: a command run here that begins with the outgoing prefix and a blank goes out as
//     "EXECUTE" with the rest of the text; a received "EXECUTE" whose command begins with one of
//     the incoming prefixes and a blank has the rest run here. Prefixes are case-sensitive.
//
// Trust: the module trusts the local network by design. The datagrams carry no authentication
// and are not encrypted; whoever can send a broadcast to the port can send an instance off air,
// put another on air and run any command that an incoming prefix admits. Run it only on a
// network that holds nothing but the station's own machines, and keep the incoming prefixes
// empty on an instance that must not take commands from its peers.
//
// Bind addresses ("BindIP", separated by commas or semicolons) name the interfaces to use: a
// socket bound to one of the machine's addresses would hear no limited broadcast, so the socket
// listens on every address and takes only the datagrams that arrive on the interfaces holding
// them, and sends out of each of those interfaces. Without bind addresses it uses them all.
//
// Threads: the socket lives on a thread of its own with its own event loop; received datagrams
// are parsed and handled there, one at a time. A received command is never run on that thread:
// it is posted to the remote controller's queue as every remote posts its commands, so a SLEEP
// in it holds up only the commands that came from the network after it, never the reception
// (ON AIR changes included). BroadcastMessage may be called from any thread and returns at once;
// the datagram leaves from the socket's thread. The module's own messages (on-air changes, the
// remote controller's commands) are handled on the shared "Default" dispatch thread.
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

class IStrings;
class TNetworkSyncSocket;

// The port of the datagrams unless configured otherwise.
inline constexpr int kNetworkSyncDefaultPort = 9393;
// The on-air source of a change made by a peer's "ONAIR_STATUS".
inline constexpr const char* kNetworkSyncOnAirSource = "NETWORKSYNC";

class TNetworkSyncModule : public TModule, public virtual INetworkSyncModule {
    SENDALON_CLASS(TNetworkSyncModule, TModule)
public:
    // Change details: the UDP settings re-bind the socket; everything else is general.
    static constexpr std::uint32_t CHANGE_UDP = 0x00000001;
    static constexpr std::uint32_t CHANGE_GENERAL = 0x00000002;

    static void DeclareClass(TClassDecl& c);
    explicit TNetworkSyncModule(IInstanceData* iInstance);

    void Initialize() override;
    void Finalize() override;
    // The outgoing prefix, so that the command check knows the forwarded commands.
    Ref<IStrings> GetCommandList() override;

    // The settings, each under the module's lock; the setters mark their change detail and take
    // effect when the outermost update ends (the UDP ones re-bind the socket then).
    bool GetUDPEnabled();
    void SetUDPEnabled(bool iValue);
    int GetUDPPort();
    // ERangeError outside 0 to 65535, the port unchanged.
    void SetUDPPort(int iValue);
    QString GetUDPBindIP();
    void SetUDPBindIP(const QString& iValue);
    bool GetOnAirSyncEnabled();
    void SetOnAirSyncEnabled(bool iValue);
    QString GetOnAirSyncClientID();
    void SetOnAirSyncClientID(const QString& iValue);
    int GetOnAirSyncGroupID();
    void SetOnAirSyncGroupID(int iValue);
    QString GetOnAirSyncDefaultClientID();
    void SetOnAirSyncDefaultClientID(const QString& iValue);
    QString GetCommandPrefixOutgoing();
    void SetCommandPrefixOutgoing(const QString& iValue);
    // A new copy of the list.
    Ref<IStrings> GetCommandPrefixIncoming();
    // Replaces the whole list (empty lines included).
    void SetCommandPrefixIncoming(IStrings* iValue);
    // The client ID in effect: the configured one, or the computer name when that is empty.
    QString GetEffectiveOnAirClientID();

    // One datagram to the other instances; nothing (and no report) while UDP is off.
    void BroadcastMessage(const QString& iType, IPersistentStorage* iData) override;

    // The ID that marks this run's datagrams: a GUID in braces, the same for the whole run.
    static QString SenderID();
    // Whether the socket is bound and listening now (false while UDP is off or the binding
    // failed). Any thread.
    bool IsListening() const;

    // The bytes of one datagram as they go out: a compact JSON object whose strings are written
    // with every character below 32 or above 127 as a backslash-u escape.
    static QByteArray EncodeDatagram(const QString& iType, const QString& iSender, IPersistentStorage* iData);
    // The addresses of a bind list: split at commas and semicolons with the blanks around them;
    // empty entries dropped.
    static QStringList SplitBindAddresses(const QString& iBindIP);

protected:
    ~TNetworkSyncModule() override;

    void HandleMessage(const TMessageRec& iMessage) override;
    void IncUpdateState() override;

private:
    friend class TNetworkSyncSocket;
    // On the socket's thread, once per datagram; failures are dropped.
    void DatagramReceived(const QByteArray& iBytes);
    void ProcessNetworkMessage(IPersistentObject* iMessage);
    // Hands the UDP settings to the socket (returns at once). Under the module's lock. A port
    // outside 0 to 65535 from the configuration is logged and nothing is bound.
    void ApplyUDPSettings();

    bool fUDPEnabled = true;
    int fUDPPort = kNetworkSyncDefaultPort;
    QString fUDPBindIP;
    bool fOnAirSyncEnabled = false;
    QString fOnAirSyncClientID;
    int fOnAirSyncGroupID = 0;
    QString fOnAirSyncDefaultClientID;
    QString fCommandPrefixOutgoing = QStringLiteral("NETWORK");
    QStringList fCommandPrefixIncoming;
    QString fEffectiveOnAirClientID;
    // From Initialize to Finalize.
    std::unique_ptr<TNetworkSyncSocket> fSocket;
    bool fObserving = false;
};
