/*
 * Turns each event into one GET request that sets the stream title on a Shoutcast or Icecast 2
 * server. PrepareSend expands the line template, has the subclass build the address in TitleURL
 * and queues the request with SendHTTP. Both subclasses start from ServerURL and append the query
 * as finished text, because its values are already percent-encoded.
 */
#include "logging/nowplaying/streaming_log_interface.h"

#include "app/http/http_client.h"
#include "classes/persist/field_table.h"
#include "classes/texts/text_encoding.h"

#include <QtCore/QUrl>

// No class ID here: TitleURL is still abstract, so this class only contributes the fields both
// servers share.
void TBaseStreamingLogInterface::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseStreamingLogInterface>()); }

void TBaseStreamingLogInterface::DeclareFields(TFieldDecl<TBaseStreamingLogInterface>& f)
{
    using C = TBaseStreamingLogInterface;
    f.String(&C::fURL, "URL", "").Change(ctSettings);
    f.Password(&C::fPassword, "Password", "").Change(ctSettings);
    f.String(&C::fLogFormat, "LogFormat", "").Change(ctSettings);
}

TBaseStreamingLogInterface::TBaseStreamingLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) { }

QString TBaseStreamingLogInterface::DoGetCaption() { return QStringLiteral("%1 - %2").arg(GetObjectClassDescription(), fURL); }

QString TBaseStreamingLogInterface::ServerURL(const QString& iSuffix)
{
    QString text = fURL + iSuffix;
    if (!text.contains(u"://"))
        text = QStringLiteral("http://") + text;
    return text;
}

void TBaseStreamingLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    const QString url = TitleURL(ExpandLoggingVars(fLogFormat, iEvent));
    // The job holds its own copy of the address, so a settings change after this point reaches
    // later events only.
    SendHTTP(url, [url](TIdHTTPEx& ioClient) { ioClient.Get(url); });
}

void TShoutcastLogInterface::DeclareClass(TClassDecl& c) { c.ID("Shoutcast").Description("Shoutcast"); }

QString TShoutcastLogInterface::TitleURL(const QString& iTitle)
{
    QUrl url(ServerURL(QString()));
    // A path or query in the configured address gives way to the fixed ones.
    url.setPath(QStringLiteral("/admin.cgi"));
    url.setQuery(QString());
    return url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery) + QStringLiteral("?mode=updinfo&pass=%1&song=%2")
                                                                     .arg(EncodeQueryValue(PercentEncodeAnsi(fPassword)), EncodeQueryValue(PercentEncodeAnsi(iTitle)));
}

void TIcecast2LogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("Icecast2").Description("Icecast2").Add(PersistentFields<TIcecast2LogInterface>());
}

void TIcecast2LogInterface::DeclareFields(TFieldDecl<TIcecast2LogInterface>& f)
{
    using C = TIcecast2LogInterface;
    f.String(&C::fMount, "Mount", "").Change(ctSettings);
    f.String(&C::fUser, "User", "").Change(ctSettings);
}

QString TIcecast2LogInterface::GetMountPath()
{
    // "live" and "/live" both give "/live"; an empty mount gives "/".
    const QString mount = ReadField(fMount);
    return mount.startsWith(u'/') ? mount : u'/' + mount;
}

QString TIcecast2LogInterface::TitleURL(const QString& iTitle)
{
    QUrl url(ServerURL(QStringLiteral("/admin/metadata")));
    // A password alone is enough to add the user info; with both empty the address carries none.
    if (!fUser.isEmpty() || !fPassword.isEmpty()) {
        url.setUserName(fUser);
        url.setPassword(fPassword);
    }
    const QString mount = GetMountPath();
    return url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery) +
           QStringLiteral("?charset=UTF-8&mode=updinfo&mount=%1&song=%2").arg(EncodeQueryValue(PercentEncodeUTF8(mount)), EncodeQueryValue(PercentEncodeUTF8(iTitle)));
}
