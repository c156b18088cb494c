#pragma once
// The HTTP now-playing outputs: a GET with the parameters in the query, a form POST and a
// multipart form POST that can carry the item's album art. Each parameter is a name and a value
// template; the user and password go as basic authentication. The requests leave from the
// output's own worker, one after the other, so a report never overtakes the one before it.
#include "logging/nowplaying/sending_log_interface.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <functional>

// The cover picture of an audio file for "%ALBUMART": true with the MIME type and bytes, false
// when the file has none. Installed by the studio's start-up, which has the album-art service;
// without it the field is left out.
using TNowPlayingAlbumArtSource =
    std::function<bool(IInstanceData* iInstance, const QString& iFilename, QString& oMimeType, QByteArray& oData)>;
void SetNowPlayingAlbumArtSource(TNowPlayingAlbumArtSource iSource);
// The source installed; empty without one. The multipart output takes it when it queues a
// request and calls it on its own worker.
TNowPlayingAlbumArtSource NowPlayingAlbumArtSource();

class TBaseHTTPLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TBaseHTTPLogInterface, TSendingLogInterface)
public:
    using TParameters = QList<QPair<QString, QString>>;

    // Fields "BaseURL", "User", "Password" (password form), "UTF8Encoding" (on); the parameters
    // as "Param0"/"Value0", "Param1"/"Value1"...
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseHTTPLogInterface>& f);

    explicit TBaseHTTPLogInterface(IInstanceData* iInstance);

    TParameters GetParameters();
    void SetParameters(const TParameters& iValue);

protected:
    ~TBaseHTTPLogInterface() override = default;
    // "Description - BaseURL".
    QString DoGetCaption() override;
    Ref<IConfigValues> DoGetConfig() override;
    // Older stations' "OnStart" and "OnStop" ("on" or "off") switch those scopes.
    void DoSetConfig(IConfigValues* iConfig) override;

    // BaseURL with the user and password as its user information.
    QString TargetURL();
    // The parameters with their values expanded for the event.
    TParameters ExpandedParameters(const TInternalLoggingEvent& iEvent);
    // name=value pairs joined by "&", each part encoded in UTF-8 or, with UTF8Encoding off, in
    // the 8-bit code page.
    QByteArray EncodeForm(const TParameters& iParameters);

    QString fBaseURL;
    QString fUser;
    QString fPassword;
    bool fUTF8Encoding = true;
    TParameters fParameters;
};

class THTTPGetLogInterface : public TBaseHTTPLogInterface {
    SENDALON_CLASS(THTTPGetLogInterface, TBaseHTTPLogInterface)
public:
    // Class ID "HTTPGET", description "HTTP GET".
    static void DeclareClass(TClassDecl& c);
    using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

protected:
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;
};

class THTTPPostLogInterface : public TBaseHTTPLogInterface {
    SENDALON_CLASS(THTTPPostLogInterface, TBaseHTTPLogInterface)
public:
    // Class ID "HTTPPOST", description "HTTP POST".
    static void DeclareClass(TClassDecl& c);
    using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

protected:
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;
};

class THTTPPostMultipartLogInterface : public TBaseHTTPLogInterface {
    SENDALON_CLASS(THTTPPostMultipartLogInterface, TBaseHTTPLogInterface)
public:
    // Class ID "HTTPPOSTMultipart", description "HTTP POST (multipart/form-data)". A parameter
    // whose value is exactly "%ALBUMART" becomes a file field with the reported file item's
    // picture ("albumart.jpg", "albumart.png", else "albumart.dat"), or is left out.
    static void DeclareClass(TClassDecl& c);
    using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

protected:
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;
};
