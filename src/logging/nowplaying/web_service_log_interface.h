#pragma once
// Now-playing reports to outside services: the TuneIn AIR API, the Radioplayer ingest API in its
// first and second version, a DAB multiplexer's PAD import (Media Broadcast) and the PANEDA API.
// Each builds one request per event; all of them leave from the output's own worker in order.
#include "logging/nowplaying/sending_log_interface.h"

#include "classes/system/date_time.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

// The UTC moment of a local wall-clock time in iZone. A time that occurs twice (the hour
// repeated when daylight saving time ends) counts as standard time; a time that does not exist
// (the hour skipped when it begins) moves forward to the first valid moment after the gap.
QDateTime LocalWallTimeToUTC(const QDate& iDate, const QTime& iTime, const QTimeZone& iZone);

// The scheme of the Radioplayer V1 and PAD requests, whose addresses are fixed: "https". Tests
// whose servers have no certificate set "http".
void SetWebServiceScheme(const QString& iScheme);
QString WebServiceScheme();

// When a Radioplayer report of an event at iTimestamp (the station's wall clock) is due, iDelay
// seconds later, as UTC. The wall-clock reading is moved on by the delay before it meets the
// zone, so a due time inside the skipped hour still gets the gap rule above.
QDateTime RadioplayerStartTime(TDateTime iTimestamp, int iDelay);

class TTuneInLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TTuneInLogInterface, TSendingLogInterface)
public:
    // Class ID "TuneIn", description "TuneIn AIR API"; fields "PartnerID", "PartnerKey"
    // (password form), "StationID".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TTuneInLogInterface>& f);
    using TSendingLogInterface::TSendingLogInterface;

    // The service's address ("http://host[:port]"); a station never changes it, tests point it
    // at a server of their own.
    static void SetServiceAddress(const QString& iAddress);
    static QString ServiceAddress();

protected:
    QString DoGetCaption() override { return GetObjectClassDescription(); }
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

    QString fPartnerID;
    QString fPartnerKey;
    QString fStationID;
};

// The templates and the start time both Radioplayer versions share.
class TBaseRadioplayerLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TBaseRadioplayerLogInterface, TSendingLogInterface)
public:
    // Fields "User", "Password" (password form), "StationID", "ArtistFormat" ("%a"),
    // "TitleFormat" ("%b"), "DescriptionFormat", "ImageURLFormat" (empty: not sent).
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseRadioplayerLogInterface>& f);
    using TSendingLogInterface::TSendingLogInterface;

protected:
    QString DoGetCaption() override { return GetObjectClassDescription(); }
    // startTime, duration, title, artist and the optional description and imageUrl, in order.
    QList<QPair<QString, QString>> CommonFields(const TInternalLoggingEvent& iEvent);

    QString fUser;
    QString fPassword;
    QString fStationID;
    QString fArtistFormat = QStringLiteral("%a");
    QString fTitleFormat = QStringLiteral("%b");
    QString fDescriptionFormat;
    QString fImageURLFormat;
};

class TRadioplayerLogInterface : public TBaseRadioplayerLogInterface {
    SENDALON_CLASS(TRadioplayerLogInterface, TBaseRadioplayerLogInterface)
public:
    // Class ID "Radioplayer", description "Radioplayer V1"; field "Host". A form POST to
    // "https://<Host>/ingestor/metadata/v1/np/".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TRadioplayerLogInterface>& f);
    using TBaseRadioplayerLogInterface::TBaseRadioplayerLogInterface;

protected:
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;
    QString fHost;
};

class TRadioplayer2LogInterface : public TBaseRadioplayerLogInterface {
    SENDALON_CLASS(TRadioplayer2LogInterface, TBaseRadioplayerLogInterface)
public:
    // Class ID "Radioplayer2", description "Radioplayer V2"; fields "URL", "StationUID" (wins
    // over the station ID). A POST with the fields in the query and no body.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TRadioplayer2LogInterface>& f);
    using TBaseRadioplayerLogInterface::TBaseRadioplayerLogInterface;

protected:
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;
    QString fURL;
    QString fStationUID;
};

class TMediaBroadcastPADLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TMediaBroadcastPADLogInterface, TSendingLogInterface)
public:
    // Class ID "MediaBroadcastPAD", description "Media Broadcast PAD"; fields "Host", "Port"
    // (24), "Login", "Password" (password form), "DLSFormat" ("%a - %b").
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TMediaBroadcastPADLogInterface>& f);
    using TSendingLogInterface::TSendingLogInterface;

protected:
    QString DoGetCaption() override { return GetObjectClassDescription(); }
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

    QString fHost;
    std::int32_t fPort = 24;
    QString fLogin;
    QString fPassword;
    QString fDLSFormat = QStringLiteral("%a - %b");
};

class TPanedaAPILogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TPanedaAPILogInterface, TSendingLogInterface)
public:
    // Class ID "PanedaAPI", description "PANEDA API"; fields "URL", "Token" (password form),
    // "DLSFormat" ("%a - %b"). A JSON POST with a bearer token.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TPanedaAPILogInterface>& f);
    using TSendingLogInterface::TSendingLogInterface;

protected:
    QString DoGetCaption() override { return GetObjectClassDescription(); }
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

    QString fURL;
    QString fToken;
    QString fDLSFormat = QStringLiteral("%a - %b");
};
