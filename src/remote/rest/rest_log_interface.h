#pragma once
// The REST now-playing output: reports the start and the stop of played items to the item
// logger of another instance of the program (its REST remote's "ItemLogger" routes), so that a
// central instance can log what several studios play. Each event is posted as a JSON object:
//
//   "item"      the item in its stored form
//   "region"    the event's region
//   "id"        the play's identity (the same for its start and stop)
//   "duration"  stop events only: the seconds actually played
//
// to the server's base URL followed by "/log/start" or "/log/stop"; other events (title
// changes, "not playing") go to the base URL itself, for a receiver that wants them.
//
// The document is built on the "Logging" dispatcher while the event is fresh and posted from
// the output's own worker, one event after the other, so a stop never overtakes its start and an
// unreachable instance holds up only this output (5 s to connect, then the HTTP read time-out).
// A failed event leaves one error line, "HTTP call to <URL> failed: <reason>", with the URL's
// credentials hidden, and is not repeated.
#include "logging/nowplaying/sending_log_interface.h"

#include <QtCore/QByteArray>
#include <QtCore/QUuid>

inline constexpr QUuid IID_IRESTLogInterface{0x1E0D45FC, 0x874C, 0x4F15, 0x97, 0x01, 0x16, 0x25, 0xEF, 0x5F, 0x4F, 0x61};

// Marks the REST output, for its dialog; the settings are its stored fields.
class IRESTLogInterface : public virtual ILogInterface { };

class TRESTLogInterface : public TSendingLogInterface, public virtual IRESTLogInterface {
    SENDALON_CLASS(TRESTLogInterface, TSendingLogInterface)
public:
    // How long one event waits for the other instance to accept the connection.
    static constexpr int CONNECT_TIMEOUT_MS = 5000;

    // Class ID "REST", description "REST". Fields after the base's: "Host", "Port" (9300),
    // "UseSSL" (off), "Path", "User", "Password" (stored in the password form), "Token".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TRESTLogInterface>& f);

    explicit TRESTLogInterface(IInstanceData* iInstance);

    // The server's base URL with the credentials, as the REST action builds it: the token as
    // bearer credentials when one is set, else user and password.
    QString GetURL();

    // The posted document of an event, and the path after the base URL it goes to ("/log/start",
    // "/log/stop", empty for other events).
    static QByteArray EventDocument(const TLoggingEvent& iEvent);
    static QString EventPath(const TLoggingEvent& iEvent);

protected:
    ~TRESTLogInterface() override;
    // "REST (host:port)".
    QString DoGetCaption() override;
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

private:
    QString fHost;
    std::int32_t fPort = 9300;
    bool fUseSSL = false;
    QString fPath;
    QString fUser;
    QString fPassword;
    QString fToken;
};
