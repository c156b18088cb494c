#include "remote/dhd/dhd_rest_log.h"

#include "analysis/metadata/metadata_intf.h"
#include "app/factory/factory.h"
#include "app/http/http_client.h"
#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "classes/texts/text_encoding.h"  // PercentEncodeUTF8
#include "fileitems/fileitem/file_playlist_item.h"
#include "logging/nowplaying/http_log_interface.h"  // NowPlayingAlbumArtSource
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString GlobalLabelKey(int iNumber) { return u"GlobalLabel%1"_s.arg(iNumber); }

// A query value as the console reads it back: UTF-8, percent-encoded, "=" included.
QString QueryValue(const QString& iText) { return EncodeQueryValue(PercentEncodeUTF8(iText)); }

// The cover stored in the file's tags, read through the metadata handler: what a station without
// the studio's album-art source (a headless run) sends.
bool ReadTagPicture(IInstanceData* iInstance, const QString& iFilename, QString& oMimeType, QByteArray& oData)
{
    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(iInstance);
    item->SetFilename(iFilename);
    IFactory* factory = FactoryOf(iInstance);
    Ref<IMetadataHandler> handler
        = factory ? factory->CreateMetadataHandler(item.get()) : CreateMetadataHandler(iInstance, item.get());
    return handler && handler->ReadAlbumArt(oMimeType, oData) && !oData.isEmpty();
}

// What the worker needs to send an event's album art.
struct TAlbumArtJob {
    TNowPlayingAlbumArtSource Source;  // empty: the tags through the metadata handler
    IInstanceData* Instance = nullptr;
    QString AudioFile;
    QString DefaultFile;  // absolute; empty: none
    int Size = 0;
};

// The file field of the upload; false when there is nothing to send.
bool AlbumArtFilePart(const TAlbumArtJob& iJob, THTTPFormPart& oPart)
{
    QString mimeType;
    QByteArray data;
    bool found = false;
    try {
        found = iJob.Source ? iJob.Source(iJob.Instance, iJob.AudioFile, mimeType, data)
                            : ReadTagPicture(iJob.Instance, iJob.AudioFile, mimeType, data);
    } catch (const Exception&) {
        // A file whose tags cannot be read has no picture; the default one may still go.
        found = false;
    }
    const QByteArray png = found ? TDHDRESTLogInterface::PreparePicture(data, iJob.Size) : QByteArray();
    if (!png.isEmpty()) {
        oPart = {u"file"_s, png, u"image/png"_s, {}, u"albumart.png"_s, {}};
        return true;
    }
    if (iJob.DefaultFile.isEmpty())
        return false;
    QFile file(iJob.DefaultFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(u"Cannot read the default album art %1: %2"_s.arg(iJob.DefaultFile, file.errorString()));
    oPart = {u"file"_s, file.readAll(), u"image/png"_s, {}, QFileInfo(iJob.DefaultFile).fileName(), {}};
    return true;
}

}  // namespace

void TDHDRESTLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("DHDREST").Description("DHD REST API").Add(PersistentFields<TDHDRESTLogInterface>());
}

void TDHDRESTLogInterface::DeclareFields(TFieldDecl<TDHDRESTLogInterface>& f)
{
    using C = TDHDRESTLogInterface;
    f.String(&C::fHost, "Host", "").Change(ctSettings);
    f.Integer(&C::fPort, "Port", 80).Change(ctSettings);
    f.String(&C::fToken, "Token", "").Change(ctSettings);
    f.OnOff(&C::fUseSSL, "UseSSL", false).Change(ctSettings);
    f.OnOff(&C::fAlbumArtEnabled, "AlbumArtEnabled", false).Change(ctSettings);
    f.Integer(&C::fAlbumArtObject, "AlbumArtObject", 1).Change(ctSettings);
    f.Integer(&C::fAlbumArtSize, "AlbumArtSize", 512).Change(ctSettings);
    f.String(&C::fAlbumArtDefaultFile, "AlbumArtDefaultFile", "").Change(ctSettings);
}

TDHDRESTLogInterface::TDHDRESTLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) { }

TDHDRESTLogInterfaceGlobalLabelConfig TDHDRESTLogInterface::GetGlobalLabelConfig()
{
    return ReadField(fGlobalLabelConfig);
}

void TDHDRESTLogInterface::SetGlobalLabelConfig(const TDHDRESTLogInterfaceGlobalLabelConfig& iValue)
{
    WriteFieldDefault(fGlobalLabelConfig, iValue);
}

QString TDHDRESTLogInterface::DoGetCaption()
{
    return u"%1 - %2"_s.arg(GetObjectClassDescription(), fHost);
}

Ref<IConfigValues> TDHDRESTLogInterface::DoGetConfig()
{
    Ref<IConfigValues> config = TSendingLogInterface::DoGetConfig();
    for (int n = 1; n <= GLOBAL_LABEL_COUNT; ++n)
        if (!fGlobalLabelConfig[std::size_t(n - 1)].isEmpty())
            config->WriteString(GlobalLabelKey(n), fGlobalLabelConfig[std::size_t(n - 1)]);
    return config;
}

void TDHDRESTLogInterface::DoSetConfig(IConfigValues* iConfig)
{
    TSendingLogInterface::DoSetConfig(iConfig);
    for (int n = 1; n <= GLOBAL_LABEL_COUNT; ++n)
        fGlobalLabelConfig[std::size_t(n - 1)] = iConfig->ReadString(GlobalLabelKey(n), QString());
}

QByteArray TDHDRESTLogInterface::PreparePicture(const QByteArray& iData, int iSize)
{
    QImage image = QImage::fromData(iData);
    if (image.isNull())
        return {};
    if (iSize > 0 && (image.width() > iSize || image.height() > iSize))
        image = image.scaled(iSize, iSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

void TDHDRESTLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    if (fHost.isEmpty())
        throw Exception(u"No console host is set"_s);
    QUrl console;
    console.setScheme(fUseSSL ? u"https"_s : u"http"_s);
    console.setHost(fHost);
    console.setPort(fPort);
    if (!console.isValid())
        throw Exception(u"Invalid console address %1"_s.arg(fHost));
    const QString base = console.toString(QUrl::FullyEncoded);
    const QString labelPath = base + u"/action/setgloballabel"_s;
    const QString token = QueryValue(fToken);

    // The texts of this moment; the worker only sends them.
    std::vector<QString> labelURLs;
    for (int n = 1; n <= GLOBAL_LABEL_COUNT; ++n) {
        const QString& pattern = fGlobalLabelConfig[std::size_t(n - 1)];
        if (pattern.isEmpty())
            continue;
        // Joined, not formatted: an encoded text is full of "%" followed by digits.
        labelURLs.push_back(labelPath + u"?Token="_s + token + u"&ObjectID="_s + QString::number(n) + u"&Name="_s +
                            QueryValue(ExpandLoggingVars(pattern, iEvent)));
    }

    std::optional<TAlbumArtJob> art;
    if (fAlbumArtEnabled) {
        // The event's item is the first one logged.
        if (IFilePlaylistItem* file = iEvent.Event.Item ? iEvent.Event.Item->AsFile() : nullptr) {
            art = TAlbumArtJob{NowPlayingAlbumArtSource(), Instance(), file->GetFilename(),
                               fAlbumArtDefaultFile.isEmpty() ? QString() : AbsoluteToRoot(Instance(), fAlbumArtDefaultFile),
                               fAlbumArtSize};
        }
    }
    if (labelURLs.empty() && !art)
        return;

    const QString picturePath = base + u"/action/updatepic"_s;
    const QByteArray tokenField = fToken.toUtf8();
    const QByteArray objectField = QByteArray::number(fAlbumArtObject);
    // The target in the failure's log line is the label path without its query, which holds
    // the token.
    const QString target = labelURLs.empty() ? picturePath : labelPath;
    SendHTTP(target,
             [labelURLs = std::move(labelURLs), art = std::move(art), picturePath, tokenField,
              objectField](TIdHTTPEx& ioClient) {
                 // Up to 500 labels one after the other: one connection to the console, not one
                 // per label.
                 ioClient.SetKeepConnection(true);
                 for (const QString& url : labelURLs)
                     ioClient.Get(url);
                 THTTPFormPart file;
                 if (!art || !AlbumArtFilePart(*art, file))
                     return;
                 ioClient.PostMultipart(picturePath, {{u"Token"_s, tokenField, {}, {}, {}, {}},
                                                      {u"ObjectID"_s, objectField, {}, {}, {}, {}},
                                                      file});
             });
}
