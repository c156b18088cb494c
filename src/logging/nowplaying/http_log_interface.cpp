/*
 * Builds HTTP requests out of logging events and hands them to the sending base, which runs them
 * on its worker. The base class here keeps the address, login and parameter list, loads and saves
 * them, and supplies the URL, expansion and form encoding; the GET, POST and multipart classes
 * differ in PrepareSend. Event and field values are turned into copies there, and the queued
 * closure works from those. The album-art source is shared by the whole process and guarded by a
 * mutex, because it is set and fetched independently of the outputs.
 */
#include "logging/nowplaying/http_log_interface.h"

#include "app/http/http_client.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/persist/field_table.h"
#include "classes/texts/text_encoding.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QUrl>

#include <mutex>

using namespace SendalonTypes;

namespace {
// Guards gAlbumArt while it is replaced or copied; the picture lookup itself runs outside this
// lock.
std::mutex gAlbumArtLock;
TNowPlayingAlbumArtSource gAlbumArt;
}  // namespace

void SetNowPlayingAlbumArtSource(TNowPlayingAlbumArtSource iSource)
{
    std::lock_guard lock(gAlbumArtLock);
    gAlbumArt = std::move(iSource);
}

TNowPlayingAlbumArtSource NowPlayingAlbumArtSource()
{
    // Returns a copy made under the lock, so the caller can run a slow lookup without blocking
    // others, and a source replaced meanwhile stays valid for whoever already holds it.
    std::lock_guard lock(gAlbumArtLock);
    return gAlbumArt;
}

void TBaseHTTPLogInterface::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseHTTPLogInterface>()); }

void TBaseHTTPLogInterface::DeclareFields(TFieldDecl<TBaseHTTPLogInterface>& f)
{
    using C = TBaseHTTPLogInterface;
    f.String(&C::fBaseURL, "BaseURL", "").Change(ctSettings);
    f.String(&C::fUser, "User", "").Change(ctSettings);
    f.Password(&C::fPassword, "Password", "").Change(ctSettings);
    f.OnOff(&C::fUTF8Encoding, "UTF8Encoding", true).Change(ctSettings);
}

TBaseHTTPLogInterface::TBaseHTTPLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) { }

TBaseHTTPLogInterface::TParameters TBaseHTTPLogInterface::GetParameters() { return ReadField(fParameters); }

// Goes through WriteField with ctSettings, the same change kind the declared fields carry, since
// the parameter list is not among those fields.
void TBaseHTTPLogInterface::SetParameters(const TParameters& iValue) { WriteField(fParameters, iValue, ctSettings); }

QString TBaseHTTPLogInterface::DoGetCaption()
{
    return QStringLiteral("%1 - %2").arg(GetObjectClassDescription(), fBaseURL);
}

// The parameter list is not a declared field, so it is written by hand after the base's values.
// Numbering starts at 0 and has no gaps, which the loop in DoSetConfig depends on.
Ref<IConfigValues> TBaseHTTPLogInterface::DoGetConfig()
{
    Ref<IConfigValues> config = TSendingLogInterface::DoGetConfig();
    for (int i = 0; i < fParameters.size(); ++i) {
        config->WriteString(QStringLiteral("Param%1").arg(i), fParameters[i].first);
        config->WriteString(QStringLiteral("Value%1").arg(i), fParameters[i].second);
    }
    return config;
}

void TBaseHTTPLogInterface::DoSetConfig(IConfigValues* iConfig)
{
    TSendingLogInterface::DoSetConfig(iConfig);
    // Cleared first so that loading a second configuration replaces the list instead of appending
    // to it.
    fParameters.clear();
    // The first missing or empty name ends the list: with Param0, Param1 and Param3 present, two
    // parameters are read. A missing value still gives a parameter, with an empty text.
    for (int i = 0;; ++i) {
        const QString name = iConfig->ReadString(QStringLiteral("Param%1").arg(i), QString());
        if (name.isEmpty())
            break;
        fParameters.append({name, iConfig->ReadString(QStringLiteral("Value%1").arg(i), QString())});
    }
    // Runs after the base has loaded, so an older key overrides the scope set so far. A missing
    // key, or a text other than exactly "on" or "off", leaves the scope alone.
    const auto older = [&](const char* iKey, TLoggingScopeOption iScope) {
        const QString value = iConfig->ReadString(QString::fromLatin1(iKey), QString());
        if (value == u"on")
            fScope.Include(iScope);
        else if (value == u"off")
            fScope.Exclude(iScope);
    };
    older("OnStart", lsoOnStart);
    older("OnStop", lsoOnStop);
}

// With an empty fUser, user information already written in the base address stays as it is.
// Otherwise both user name and password are replaced, the password even by an empty one. The
// result is fully percent-encoded.
QString TBaseHTTPLogInterface::TargetURL()
{
    QUrl url(fBaseURL);
    if (!fUser.isEmpty()) {
        url.setUserName(fUser);
        url.setPassword(fPassword);
    }
    return url.toString(QUrl::FullyEncoded);
}

// Expands the values alone; names are passed on literally. Order and duplicates are kept.
TBaseHTTPLogInterface::TParameters TBaseHTTPLogInterface::ExpandedParameters(const TInternalLoggingEvent& iEvent)
{
    TParameters result;
    for (const auto& [name, value] : fParameters)
        result.append({name, ExpandLoggingVars(value, iEvent)});
    return result;
}

// The separator goes in front of every pair but the first, so an empty list gives an empty result
// and there is no trailing "&". Two pairs a, 1 and b, 2 become "a=1&b=2".
QByteArray TBaseHTTPLogInterface::EncodeForm(const TParameters& iParameters)
{
    QByteArray result;
    for (const auto& [name, value] : iParameters) {
        if (!result.isEmpty())
            result += '&';
        // Name and value are encoded before they are joined, so the "=" added here is the one that
        // separates them. On the 8-bit path EncodeQueryValue turns any "=" still left in either
        // side into "%3D".
        if (fUTF8Encoding)
            result += URLEncodeUTF8(name) + '=' + URLEncodeUTF8(value);
        else
            result += EncodeQueryValue(PercentEncodeAnsi(name)).toLatin1() + '=' + EncodeQueryValue(PercentEncodeAnsi(value)).toLatin1();
    }
    return result;
}

void THTTPGetLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("HTTPGET").Description("HTTP GET");
}

void THTTPGetLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // The query the request builds replaces any query of the base address.
    QString url = TargetURL();
    // A base ending in "/x?a=1" with the form "b=2" becomes "/x?b=2". The cut is made before the
    // form is known to be non-empty, so the old query goes even without parameters.
    const qsizetype cut = url.indexOf(u'?');
    if (cut >= 0)
        url.truncate(cut);
    const QByteArray query = EncodeForm(ExpandedParameters(iEvent));
    if (!query.isEmpty())
        url += u'?' + QString::fromLatin1(query);
    // The address is captured by value because the closure runs on the worker after this method
    // has returned.
    SendHTTP(url, [url](TIdHTTPEx& ioClient) { ioClient.Get(url); });
}

void THTTPPostLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("HTTPPOST").Description("HTTP POST");
}

// Unlike the GET output, a query in the base address is kept here, because the parameters travel
// in the body.
void THTTPPostLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    const QString url = TargetURL();
    const QByteArray body = EncodeForm(ExpandedParameters(iEvent));
    SendHTTP(url, [url, body](TIdHTTPEx& ioClient) {
        ioClient.SetContentType(QStringLiteral("application/x-www-form-urlencoded"));
        ioClient.Post(url, body);
    });
}

void THTTPPostMultipartLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("HTTPPOSTMultipart").Description("HTTP POST (multipart/form-data)");
}

namespace {
// The album-art field of a multipart form: the picture is read on the output's worker, so the
// shared "Logging" thread never opens an audio file for it.
THTTPFormPart AlbumArtPart(const TNowPlayingAlbumArtSource& iSource, IInstanceData* iInstance, const QString& iName,
                           const QString& iCharset, const QString& iFilename, bool& oFound)
{
    // Set before anything can fail, so each early return leaves it false and the caller drops the
    // empty part.
    oFound = false;
    QString mimeType;
    QByteArray picture;
    try {
        if (!iSource || iFilename.isEmpty() || !iSource(iInstance, iFilename, mimeType, picture))
            return {};
    } catch (const Exception&) {
        // A file that cannot be read has no picture to send; the other fields still go.
        return {};
    }
    // Tag readers do not always say what the picture is (ID3v2 pictures often do not); its
    // first bytes do, and a part without a type would be sent as "Content-Type: ;".
    if (mimeType.isEmpty())
        mimeType = picture.startsWith("\xFF\xD8\xFF")       ? QStringLiteral("image/jpeg")
                   : picture.startsWith("\x89PNG\r\n\x1A\n") ? QStringLiteral("image/png")
                                                            : QStringLiteral("application/octet-stream");
    // The name follows the final type, whether reported or detected: "image/png" gives
    // "albumart.png", while another type such as "image/gif" gives "albumart.dat".
    const QString fileName = mimeType == u"image/jpeg"  ? QStringLiteral("albumart.jpg")
                             : mimeType == u"image/png" ? QStringLiteral("albumart.png")
                                                        : QStringLiteral("albumart.dat");
    oFound = true;
    return {iName, picture, mimeType, iCharset, fileName, QStringLiteral("binary")};
}
}  // namespace

void THTTPPostMultipartLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // Empty with UTF8Encoding off, so those parts carry no charset while their text is converted
    // to Windows-1252.
    const QString charset = fUTF8Encoding ? QStringLiteral("UTF-8") : QString();
    // The text fields in order; an album-art field keeps its place with its name only.
    struct TField {
        THTTPFormPart Part;
        bool AlbumArt = false;
    };
    std::vector<TField> fields;
    bool wantsArt = false;
    // Walks the raw parameters instead of calling ExpandedParameters, because the album-art marker
    // has to be recognised before expansion. The comparison is exact: a value with other text
    // around the marker is expanded like any other.
    for (const auto& [name, value] : fParameters) {
        if (value == u"%ALBUMART") {
            fields.push_back({{name, {}, {}, {}, {}, {}}, true});
            wantsArt = true;
            continue;
        }
        const QString text = ExpandLoggingVars(value, iEvent);
        fields.push_back({{name, fUTF8Encoding ? text.toUtf8() : TextToWindows1252(text), {}, charset, {},
                           QStringLiteral("binary")},
                          false});
    }
    TNowPlayingAlbumArtSource source;
    QString audioFile;
    // The source and the file name are fetched here, while the event's item is available, and just
    // when a field asks for them. An event without an item, or with one that is no file, leaves
    // audioFile empty, and AlbumArtPart then finds no picture.
    if (wantsArt) {
        source = NowPlayingAlbumArtSource();
        if (IFilePlaylistItem* file = iEvent.Event.Item ? iEvent.Event.Item->AsFile() : nullptr)
            audioFile = file->GetFilename();
    }
    const QString url = TargetURL();
    SendHTTP(url, [url, fields = std::move(fields), source = std::move(source), audioFile, charset,
                   instance = Instance()](TIdHTTPEx& ioClient) {
        std::vector<THTTPFormPart> parts;
        // Parts are built in configured order, with the picture put in where its marker stood. A
        // field without a picture is skipped and the request still goes out.
        for (const TField& field : fields) {
            if (!field.AlbumArt) {
                parts.push_back(field.Part);
                continue;
            }
            bool found = false;
            THTTPFormPart art = AlbumArtPart(source, instance, field.Part.Name, charset, audioFile, found);
            if (found)
                parts.push_back(std::move(art));
        }
        ioClient.PostMultipart(url, parts);
    });
}
