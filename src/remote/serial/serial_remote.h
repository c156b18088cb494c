#pragma once
// The remotes that listen on a serial port of the instance's serial port manager, and the
// generic serial remote: every carriage-return-terminated line that arrives runs as a command.
#include "app/factory/module_registry.h"
#include "remote/base/base_remote.h"

#include <QtCore/QByteArray>

inline constexpr QUuid IID_IBaseComPortRemote{0x9F31C6A8, 0x4D02, 0x4E7B, 0xA5, 0x93, 0x1B, 0x6E, 0xC0, 0x58, 0x2D, 0x47};

class IBaseComPortRemote : public virtual IRemote {
public:
    // The port's name ("COM1"); stored as the configuration value "Port".
    virtual QString GetPort() = 0;
    // A running remote moves to the new port at once.
    virtual void SetPort(const QString& iValue) = 0;
};

// Attaches the remote to its shared port while it is switched on and hands what arrives to
// DoDataReceived on the remote's queue thread. Switching off lets go of the port but leaves it
// open for its other users.
class TBaseComPortRemote : public TBaseRemote, public virtual IBaseComPortRemote {
    SENDALON_CLASS(TBaseComPortRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBaseComPortRemote(IInstanceData* iInstance);

    QString GetPort() override { return ReadField(fPort); }
    void SetPort(const QString& iValue) override { WriteFieldDefault(fPort, iValue); }

protected:
    ~TBaseComPortRemote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    // Raises "Invalid serial port: %s" for a name the manager does not list, and the port's
    // error when it cannot be opened.
    void DoTurnOn() override;
    void DoTurnOff() override;
    QString DoGetCaption() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // On the remote's queue thread, one call per arrival, in order.
    virtual void DoDataReceived(const QByteArray& iData);

    Ref<IComPort> fComPort;  // while switched on
    QString fPort;
};

// "Serial", "Generic", "Serial port": runs each line that ends with a carriage return (a line
// feed right after it is dropped; one alone does not end a line). A line longer than
// MAX_SERIAL_LINE characters is dropped whole with one log entry, so a device that never sends
// its carriage return cannot make the remote hold ever more.
inline constexpr int MAX_SERIAL_LINE = 16384;

class TSerialRemote : public TBaseComPortRemote {
    SENDALON_CLASS(TSerialRemote, TBaseComPortRemote)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseComPortRemote::TBaseComPortRemote;

protected:
    ~TSerialRemote() override = default;
    void DoTurnOn() override;
    void DoDataReceived(const QByteArray& iData) override;

private:
    // The bytes of the line not yet ended; on the queue thread only.
    QByteArray fData;
    // The line under way has passed the limit: its bytes are thrown away until it ends.
    bool fDiscarding = false;
    // The data so far ended with a CR: a LF that comes first next is its pair's.
    bool fAfterCR = false;
};

// "CoreRemote": the remotes of the core (the serial remote) for the remote list.
class TCoreRemoteModule : public TModule {
    SENDALON_CLASS(TCoreRemoteModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TCoreRemoteModule() override = default;
};
