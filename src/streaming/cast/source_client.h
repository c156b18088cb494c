#pragma once
// The source side of the streaming servers' protocols: the Icecast source protocol (HTTP PUT,
// and the older SOURCE method for servers that do not take PUT) and the Shoutcast version 1
// protocol (password line on the port above the listeners' port, then ICY headers); title
// updates through the servers' admin pages.
#include "streaming/cast/net_support.h"

#include <QtCore/QString>

#include <memory>
#include <mutex>

enum class TCastProtocol {
    IcecastPut,     // PUT, falling back to SOURCE when the server refuses the method
    IcecastSource,  // SOURCE only
    ShoutcastV1,
};

struct TCastSettings {
    QString Host;
    int Port = 8000;
    QString Mount;     // Icecast: with its leading "/"
    QString StreamID;  // Shoutcast: empty for a version 1 server
    QString User;      // Icecast: empty means "source"
    QString Password;
    QByteArray ContentType;
    // Already in the stream's charset.
    QByteArray Name;
    QByteArray Url;
    QByteArray Genre;
    QByteArray Description;
    QByteArray Aim;
    QByteArray Irc;
    QByteArray Icq;
    int Bitrate = 0;
    bool Public = true;
    int TimeoutMs = 10000;
};

class TCastClient {
public:
    // Connects and hands the stream to the server. ENetError "Error connecting to streaming
    // server %s: %s" with iAddress (the caption's address) and the reason; the password is
    // never part of it.
    void Connect(const TCastSettings& iSettings, TCastProtocol iProtocol, const QString& iAddress);
    // False once the server is gone or did not take the data in time. Any one thread.
    bool Send(const char* iData, std::size_t iSize);
    // Ends the stream; a blocked Send returns. Any thread.
    void Close();
    // The method the server took (IcecastPut or IcecastSource after a fallback).
    TCastProtocol UsedProtocol() const noexcept { return fUsed; }

private:
    void ConnectIcecast(const TCastSettings& iSettings, bool iPut);
    void ConnectShoutcast(const TCastSettings& iSettings);

    std::mutex fMutex;
    std::shared_ptr<TTcpStream> fStream;
    TCastProtocol fUsed = TCastProtocol::IcecastPut;
};

// The title update request of the protocol: Icecast "/admin/metadata" with basic
// authentication, Shoutcast "/admin.cgi" with the password as parameter. iEncodedTitle is in
// the stream's charset and is percent-encoded here. ENetError "Error updating title on %s: %s"
// without the password.
void SendCastTitle(const TCastSettings& iSettings, TCastProtocol iProtocol, const QByteArray& iEncodedTitle,
                   const QString& iAddress);
