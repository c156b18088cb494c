/*
 * Reports the current item to several web services, one HTTP request per event. Each PrepareSend
 * reads the settings and the event on the dispatcher, builds the complete address and body there,
 * and hands SendHTTP a job holding only those finished values, so the worker touches neither the
 * output's fields nor the playlist item. The two Radioplayer versions share CommonFields, whose
 * start time comes from RadioplayerStartTime and then LocalWallTimeToUTC. The scheme and the
 * TuneIn address are process-wide settings under one lock, read anew for each event.
 */
#include "logging/nowplaying/web_service_log_interface.h"

#include "app/http/http_client.h"
#include "classes/persist/field_table.h"
#include "classes/texts/text_encoding.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"  // EConvertError
#include "playlist/playlist/playlist_item_intf.h"
#include "classes/xml/strings.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>

#include <cmath>
#include <mutex>

using namespace SendalonTypes;

namespace {
// Guards the two strings below. Readers take a copy under the lock, so a setter may run while
// events are being prepared; requests already queued keep the address they were built with.
std::mutex gSettingsLock;
QString gTuneInAddress = QStringLiteral("http://air.radiotime.com");
QString gScheme = QStringLiteral("https");

QString Scheme()
{
    std::lock_guard lock(gSettingsLock);
    return gScheme;
}


QString WithUser(const QString& iURL, const QString& iUser, const QString& iPassword)
{
    // Without a user name the address comes back exactly as given, and the password is not used.
    // Otherwise QUrl encodes both, so an "@" or "/" in a password cannot end the user info early.
    if (iUser.isEmpty())
        return iURL;
    QUrl url(iURL);
    url.setUserName(iUser);
    url.setPassword(iPassword);
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

void SetWebServiceScheme(const QString& iScheme)
{
    std::lock_guard lock(gSettingsLock);
    gScheme = iScheme;
}

QString WebServiceScheme() { return Scheme(); }

QDateTime RadioplayerStartTime(TDateTime iTimestamp, int iDelay)
{
    TDateTimeParts parts;
    // An undecodable time raises before anything is queued, so the event gets no request at all.
    if (!TryDecodeDateTime(iTimestamp, parts))
        throw EConvertError(QStringLiteral("Invalid event time"));
    // UTC serves only as a calendar without clock changes: adding the delay rolls over minutes and
    // dates but never skips an hour. 23:59:50 with a delay of 20 becomes 00:00:10 on the next day,
    // still a wall-clock reading, which the next step converts.
    const QDateTime wall = QDateTime(QDate(parts.Year, parts.Month, parts.Day),
                                     QTime(parts.Hour, parts.Minute, parts.Second, parts.Millisecond), Qt::UTC)
                               .addSecs(iDelay);
    return LocalWallTimeToUTC(wall.date(), wall.time(), QTimeZone::systemTimeZone());
}

QDateTime LocalWallTimeToUTC(const QDate& iDate, const QTime& iTime, const QTimeZone& iZone)
{
    // The wall-clock reading as if it were UTC, then each offset the zone had around that day:
    // a candidate is valid when the zone gives it that same offset.
    const QDateTime wall(iDate, iTime, Qt::UTC);
    const qint64 wallSecs = wall.toSecsSinceEpoch();
    // Looking one day to each side catches the offsets before and after a clock change near this
    // time. On an ordinary day both are equal and the loop below tests the same candidate twice,
    // with the same result.
    const int before = iZone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(wallSecs - 86400, Qt::UTC));
    const int after = iZone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(wallSecs + 86400, Qt::UTC));
    std::optional<QDateTime> standard, daylight;
    for (int offset : {before, after}) {
        const QDateTime candidate = QDateTime::fromSecsSinceEpoch(wallSecs - offset, Qt::UTC);
        // Example for a zone going from +2 to +1 hours at 01:00 UTC, wall time 02:30: offset +2
        // gives 00:30 UTC and offset +1 gives 01:30 UTC. The zone confirms both, so one lands in
        // daylight and the other in standard. If both land in the same slot, the offset after the
        // change wins, being assigned last.
        if (iZone.offsetFromUtc(candidate) != offset)
            continue;
        (iZone.isDaylightTime(candidate) ? daylight : standard) = candidate;
    }
    // Standard is asked first, which settles the repeated hour: the example above returns 01:30
    // UTC. The daylight value is used when it is the only valid reading, as on a summer day.
    if (standard)
        return *standard;
    if (daylight)
        return *daylight;
    // In the gap: the first moment after it is the transition itself.
    const QTimeZone::OffsetData next =
        iZone.nextTransition(QDateTime::fromSecsSinceEpoch(wallSecs - std::max(before, after) - 1, Qt::UTC));
    // Example for a zone going from +1 to +2 hours at 01:00 UTC, wall time 02:30: the candidates
    // 01:30 and 00:30 UTC both fail the check. The search starts just before the earlier one, at
    // 00:29:59, and finds 01:00 UTC, which is 03:00 on the new clock.
    if (next.atUtc.isValid())
        return next.atUtc.toUTC();
    // No later transition is known, so the offset from the day before decides.
    return QDateTime::fromSecsSinceEpoch(wallSecs - before, Qt::UTC);
}

// ---------------------------------------------------------------------------------------------
// TuneIn

void TTuneInLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("TuneIn").Description("TuneIn AIR API").Add(PersistentFields<TTuneInLogInterface>());
}

void TTuneInLogInterface::DeclareFields(TFieldDecl<TTuneInLogInterface>& f)
{
    using C = TTuneInLogInterface;
    f.String(&C::fPartnerID, "PartnerID", "").Change(ctSettings);
    f.Password(&C::fPartnerKey, "PartnerKey", "").Change(ctSettings);
    f.String(&C::fStationID, "StationID", "").Change(ctSettings);
}

void TTuneInLogInterface::SetServiceAddress(const QString& iAddress)
{
    std::lock_guard lock(gSettingsLock);
    gTuneInAddress = iAddress;
}

QString TTuneInLogInterface::ServiceAddress()
{
    std::lock_guard lock(gSettingsLock);
    return gTuneInAddress;
}

void TTuneInLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    IPlaylistItem* item = iEvent.Event.Item.get();
    // An event without an item queues nothing and counts as no failure.
    if (!item)
        return;
    QString album;
    // Items may have no attribute list; the album is then sent as an empty value.
    if (Ref<IStrings> attributes = item->GetAttributes())
        album = attributes->GetValue(QStringLiteral("Album"));
    // All six values go into one arg call. Chained calls would search the text already filled in,
    // and an encoded space ("%20") could be taken for a place marker.
    QString url = ServiceAddress() + QStringLiteral("/Playing.ashx?partnerId=%1&partnerKey=%2&id=%3&title=%4&artist=%5&album=%6")
                                         .arg(PercentEncodeUTF8(fPartnerID), PercentEncodeUTF8(fPartnerKey),
                                              PercentEncodeUTF8(fStationID), PercentEncodeUTF8(item->GetTitle()),
                                              PercentEncodeUTF8(item->GetArtist()), PercentEncodeUTF8(album));
    // Whatever is not a music item is reported as a commercial, with its title and artist still in
    // the request.
    if (item->GetItemType() != pitMusic)
        url += QStringLiteral("&commercial=true");
    SendHTTP(url, [url](TIdHTTPEx& ioClient) { ioClient.Get(url); });
}

// ---------------------------------------------------------------------------------------------
// Radioplayer

void TBaseRadioplayerLogInterface::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseRadioplayerLogInterface>()); }

void TBaseRadioplayerLogInterface::DeclareFields(TFieldDecl<TBaseRadioplayerLogInterface>& f)
{
    using C = TBaseRadioplayerLogInterface;
    f.String(&C::fUser, "User", "").Change(ctSettings);
    f.Password(&C::fPassword, "Password", "").Change(ctSettings);
    f.String(&C::fStationID, "StationID", "").Change(ctSettings);
    // This default and the one below repeat the member initialisers in the class; change them
    // together.
    f.String(&C::fArtistFormat, "ArtistFormat", "%a").Change(ctSettings);
    f.String(&C::fTitleFormat, "TitleFormat", "%b").Change(ctSettings);
    f.String(&C::fDescriptionFormat, "DescriptionFormat", "").Change(ctSettings);
    f.String(&C::fImageURLFormat, "ImageURLFormat", "").Change(ctSettings);
}

QList<QPair<QString, QString>> TBaseRadioplayerLogInterface::CommonFields(const TInternalLoggingEvent& iEvent)
{
    const QDateTime start = RadioplayerStartTime(iEvent.Event.CurrentTimestamp, fDelay);
    // The start time is UTC but its text carries no zone mark. The duration is cut, not rounded:
    // 187.9 is sent as "187".
    QList<QPair<QString, QString>> fields{
        {QStringLiteral("startTime"), start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
        {QStringLiteral("duration"), QString::number(qint64(std::trunc(iEvent.Event.ActualDuration)))},
        {QStringLiteral("title"), ExpandLoggingVars(fTitleFormat, iEvent)},
        {QStringLiteral("artist"), ExpandLoggingVars(fArtistFormat, iEvent)},
    };
    // The template decides, not its result: a template that expands to nothing still sends an
    // empty field.
    if (!fDescriptionFormat.isEmpty())
        fields.append({QStringLiteral("description"), ExpandLoggingVars(fDescriptionFormat, iEvent)});
    if (!fImageURLFormat.isEmpty())
        fields.append({QStringLiteral("imageUrl"), ExpandLoggingVars(fImageURLFormat, iEvent)});
    return fields;
}

void TRadioplayerLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("Radioplayer").Description("Radioplayer V1").Add(PersistentFields<TRadioplayerLogInterface>());
}

void TRadioplayerLogInterface::DeclareFields(TFieldDecl<TRadioplayerLogInterface>& f)
{
    f.String(&TRadioplayerLogInterface::fHost, "Host", "").Change(ctSettings);
}

void TRadioplayerLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // The station field is spelled "rpId" here and "rpid" in the second version, so it stays out
    // of CommonFields.
    QList<QPair<QString, QString>> fields{{QStringLiteral("rpId"), fStationID}};
    fields += CommonFields(iEvent);
    // The client's own form encoding (UTF-8): the ingest takes any script, and an 8-bit code page
    // would turn a title in one it lacks into question marks.
    Ref<IStrings> form(new TStringsAdapter());
    for (const auto& [name, value] : fields)
        form->Add(name + u'=' + value);
    const QString url = WithUser(QStringLiteral("%1://%2/ingestor/metadata/v1/np/").arg(Scheme(), fHost), fUser, fPassword);
    // The job shares ownership of the form, which keeps it alive until the worker posts it; it
    // must not be changed after this point.
    SendHTTP(url, [url, form](TIdHTTPEx& ioClient) { ioClient.Post(url, form.get()); });
}

void TRadioplayer2LogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("Radioplayer2").Description("Radioplayer V2").Add(PersistentFields<TRadioplayer2LogInterface>());
}

void TRadioplayer2LogInterface::DeclareFields(TFieldDecl<TRadioplayer2LogInterface>& f)
{
    using C = TRadioplayer2LogInterface;
    f.String(&C::fURL, "URL", "").Change(ctSettings);
    f.String(&C::fStationUID, "StationUID", "").Change(ctSettings);
}

void TRadioplayer2LogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    QList<QPair<QString, QString>> fields;
    // Exactly one of the two identifiers is sent.
    if (!fStationUID.isEmpty())
        fields.append({QStringLiteral("rpuid"), fStationUID});
    else
        fields.append({QStringLiteral("rpid"), fStationID});
    fields += CommonFields(iEvent);
    QByteArray query;
    for (const auto& [name, value] : fields)
        query += (query.isEmpty() ? "" : "&") + name.toLatin1() + '=' + URLEncodeUTF8(value);
    // The user info goes in before the search for "?": by then QUrl has encoded a "?" inside the
    // password, so the first one found starts the query. A query in the configured address is cut
    // off and replaced by the fields.
    QString url = WithUser(fURL, fUser, fPassword);
    const qsizetype cut = url.indexOf(u'?');
    if (cut >= 0)
        url.truncate(cut);
    url += u'?' + QString::fromLatin1(query);
    SendHTTP(url, [url](TIdHTTPEx& ioClient) { ioClient.Post(url, QByteArray()); });
}

// ---------------------------------------------------------------------------------------------
// Media Broadcast PAD

void TMediaBroadcastPADLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("MediaBroadcastPAD").Description("Media Broadcast PAD").Add(PersistentFields<TMediaBroadcastPADLogInterface>());
}

void TMediaBroadcastPADLogInterface::DeclareFields(TFieldDecl<TMediaBroadcastPADLogInterface>& f)
{
    using C = TMediaBroadcastPADLogInterface;
    f.String(&C::fHost, "Host", "").Change(ctSettings);
    f.Integer(&C::fPort, "Port", 24).Change(ctSettings);
    f.String(&C::fLogin, "Login", "").Change(ctSettings);
    f.Password(&C::fPassword, "Password", "").Change(ctSettings);
    f.String(&C::fDLSFormat, "DLSFormat", "%a - %b").Change(ctSettings);
}

void TMediaBroadcastPADLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // The order of the arg calls matters: scheme, host and port are filled in first, and the
    // percent-encoded values last and together. Put in earlier, a "%20" among them could be taken
    // for a place marker by the next call.
    const QString url = QStringLiteral("%1://%2:%3/?login=%4&password=%5&type=import&really=1&content=%6")
                            .arg(Scheme(), fHost)
                            .arg(fPort)
                            .arg(EncodeQueryValue(PercentEncodeAnsi(fLogin)), EncodeQueryValue(PercentEncodeAnsi(fPassword)),
                                 EncodeQueryValue(PercentEncodeAnsi(ExpandLoggingVars(fDLSFormat, iEvent))));
    SendHTTP(url, [url](TIdHTTPEx& ioClient) { ioClient.Get(url); });
}

// ---------------------------------------------------------------------------------------------
// PANEDA

void TPanedaAPILogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("PanedaAPI").Description("PANEDA API").Add(PersistentFields<TPanedaAPILogInterface>());
}

void TPanedaAPILogInterface::DeclareFields(TFieldDecl<TPanedaAPILogInterface>& f)
{
    using C = TPanedaAPILogInterface;
    f.String(&C::fURL, "URL", "").Change(ctSettings);
    f.Password(&C::fToken, "Token", "").Change(ctSettings);
    f.String(&C::fDLSFormat, "DLSFormat", "%a - %b").Change(ctSettings);
}

void TPanedaAPILogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // The members in this order, two spaces deep.
    const QByteArray text = QJsonDocument(QJsonArray{ExpandLoggingVars(fDLSFormat, iEvent)}).toJson(QJsonDocument::Compact);
    // QJsonDocument takes an array or object at the top, so the text was wrapped in a one-element
    // array; dropping the first and last byte removes the brackets and leaves a quoted, escaped
    // string. The title Say "Hi" gives ["Say \"Hi\""] and then "Say \"Hi\"".
    const QByteArray body = "{\n  \"mimeType\": \"text/plain\",\n  \"text\": " + text.mid(1, text.size() - 2) + "\n}";
    QUrl url(fURL);
    // The token takes the password's place in the address, as base64 of its UTF-8 bytes: "abc"
    // becomes "YWJj". Base64 is pure ASCII, so the Latin-1 conversion loses nothing.
    url.setUserName(QStringLiteral("___BEARER___"));
    url.setPassword(QString::fromLatin1(fToken.toUtf8().toBase64()));
    const QString target = url.toString(QUrl::FullyEncoded);
    SendHTTP(target, [target, body](TIdHTTPEx& ioClient) {
        // Set before the Post, so that the request goes out labelled as JSON.
        ioClient.SetContentType(QStringLiteral("application/json"));
        ioClient.Post(target, body);
    });
}
