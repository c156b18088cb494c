/*
 * Sends JSON REST requests and turns the replies into document trees. Each verb method ends in
 * PerformRequest, which checks the method, encodes the parameters and builds the address, then
 * leaves the exchange to Perform. That runs either on a client made for the one call or on the
 * kept client in fKept. fKeptLock guards fKept and stays locked for a whole request on the kept
 * client, so such requests queue up while the others run side by side.
 */
#include "remote/rest/rest_client.h"

#include "app/http/http_client.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "classes/system/exception.h"
#include "classes/xml/strings.h"

#include <QtCore/QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString cFormType = u"application/x-www-form-urlencoded"_s;
const QString cJSONType = u"application/json"_s;

// Every byte outside A-Z a-z 0-9 ! ' ( ) * - . _ ~ as "%XX": the blank too, which a form
// encoder would write as "+" and a strict server would read as a plus sign.
void AppendPercentEncoded(QByteArray& ioText, const QString& iValue)
{
    static const char HEX[] = "0123456789ABCDEF";
    for (const char ch : iValue.toUtf8()) {
        // Without the cast a byte above 127 could be negative where char is signed, and c >> 4
        // would then index outside HEX. The letter ä is C3 A4 in UTF-8: C3 splits into 12 and 3,
        // so the text gets "%C3", then "%A4".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '\'' ||
            c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_' || c == '~')
            ioText.append(ch);
        else {
            ioText.append('%');
            ioText.append(HEX[c >> 4]);
            ioText.append(HEX[c & 15]);
        }
    }
}

// The media type of a Content-Type value, without its parameters.
QString MediaType(const QByteArray& iContentType)
{
    const qsizetype semicolon = iContentType.indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? iContentType : iContentType.left(semicolon)).trimmed();
}

}  // namespace

TRESTClient::TRESTClient(IInstanceData* iInstance, QString iURL, QString iUser, QString iPassword)
    : fInstance(iInstance), fURL(std::move(iURL)), fUser(std::move(iUser)), fPassword(std::move(iPassword))
{
}

// Defined here because the header only declares TIdHTTPEx, and destroying the unique_ptr needs the
// complete type.
TRESTClient::~TRESTClient() = default;

// The lines "q=a b", "x=1=2" and "flag" become "q=a%20b&x=1%3D2&flag": only the first "="
// separates name from value, a later one belongs to the value and is escaped.
QByteArray TRESTClient::EncodeParameters(IStrings* iParameters)
{
    QByteArray text;
    if (!iParameters)
        return text;
    const int count = iParameters->GetCount();
    for (int i = 0; i < count; ++i) {
        const QString line = iParameters->GetItem(i);
        if (i > 0)
            text.append('&');
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            // Taken as written: a caller's ready-made piece ("a=1&b=2", a flag).
            text.append(line.toUtf8());
            continue;
        }
        AppendPercentEncoded(text, line.left(eq));
        text.append('=');
        AppendPercentEncoded(text, line.mid(eq + 1));
    }
    return text;
}

Ref<IPersistentStorage> TRESTClient::PerformRequest(const QString& iMethod, const QString& iDocument,
                                                    IPersistentStorage* iUploadDocument, IStrings* iParameters)
{
    const bool bodyless = iMethod == u"GET"_s || iMethod == u"DELETE"_s;
    if (!bodyless && iMethod != u"POST"_s && iMethod != u"PUT"_s)
        throw Exception(u"Invalid method"_s);

    const QByteArray parameters = EncodeParameters(iParameters);
    // Plain joining: no slash is added between the base URL and the document, so one of them has
    // to bring it.
    QUrl url(fURL + iDocument);
    if (!fUser.isEmpty()) {
        // DecodedMode takes the text literally, so a password containing "%40" keeps those three
        // characters instead of turning into "@".
        url.setUserName(fUser, QUrl::DecodedMode);
        url.setPassword(fPassword, QUrl::DecodedMode);
    }
    QString address = url.toString(QUrl::FullyEncoded);
    // Appended after QUrl has produced its text, so the escapes from EncodeParameters go out
    // unchanged. A document "/list?x=1" with the parameter "y=2" ends in "/list?x=1&y=2".
    if (bodyless && !parameters.isEmpty())
        address += (url.hasQuery() ? u'&' : u'?') + QString::fromLatin1(parameters);

    // For the kept client the lock lasts until Perform returns, which also keeps
    // SetKeepConnection(false) from destroying the client in mid-request.
    std::unique_lock kept(fKeptLock);
    if (fKept)
        return Perform(*fKept, iMethod, address, iUploadDocument, parameters);
    kept.unlock();
    TIdHTTPEx client(fInstance, true, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
    return Perform(client, iMethod, address, iUploadDocument, parameters);
}

// The reply header is read from the same client after the exchange, so no other request may use
// ioClient in between; PerformRequest sees to that by the lock or by a local client.
Ref<IPersistentStorage> TRESTClient::Perform(TIdHTTPEx& ioClient, const QString& iMethod, const QString& iAddress,
                                             IPersistentStorage* iUploadDocument, const QByteArray& iParameters)
{
    QString reply;
    if (iMethod == u"GET"_s)
        reply = ioClient.DecodeResponse(ioClient.Get(iAddress));
    else if (iMethod == u"DELETE"_s)
        reply = ioClient.DecodeResponse(ioClient.Delete(iAddress));
    else {
        QByteArray body;
        if (iUploadDocument) {
            ioClient.SetContentType(cJSONType);
            body = PersistentStorageToJSONUtf8(*iUploadDocument, false);
        } else {
            ioClient.SetContentType(cFormType);
            body = iParameters;
        }
        if (iMethod == u"POST"_s)
            reply = ioClient.DecodeResponse(ioClient.Post(iAddress, body));
        else
            reply = ioClient.Put(iAddress, body);
    }
    // Media types compare without regard to case; a reply of any other type carries no
    // document, even when its body would parse.
    if (MediaType(ioClient.ResponseHeader("Content-Type")).compare(cJSONType, Qt::CaseInsensitive) != 0)
        return CreatePersistentNull();
    return JSONToPersistentStorage(reply);
}

void TRESTClient::SetKeepConnection(bool iValue)
{
    std::lock_guard lock(fKeptLock);
    if (!iValue) {
        fKept.reset();
        return;
    }
    // A second switch-on keeps the client already there, and with it its open connection.
    if (fKept)
        return;
    fKept = std::make_unique<TIdHTTPEx>(fInstance, true, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
    fKept->SetKeepConnection(true);
}

Ref<IPersistentStorage> TRESTClient::Get(const QString& iDocument, IStrings* iParameters)
{
    return PerformRequest(u"GET"_s, iDocument, nullptr, iParameters);
}

Ref<IPersistentStorage> TRESTClient::Delete(const QString& iDocument, IStrings* iParameters)
{
    return PerformRequest(u"DELETE"_s, iDocument, nullptr, iParameters);
}

Ref<IPersistentStorage> TRESTClient::Post(const QString& iDocument, IStrings* iParameters)
{
    return PerformRequest(u"POST"_s, iDocument, nullptr, iParameters);
}

// Without a document this sends an empty form body, since Perform chooses JSON only for a non-null
// document.
Ref<IPersistentStorage> TRESTClient::PostJSON(const QString& iDocument, IPersistentStorage* iUploadDocument)
{
    return PerformRequest(u"POST"_s, iDocument, iUploadDocument, nullptr);
}

Ref<IPersistentStorage> TRESTClient::Put(const QString& iDocument, IStrings* iParameters)
{
    return PerformRequest(u"PUT"_s, iDocument, nullptr, iParameters);
}

Ref<IPersistentStorage> TRESTClient::PutJSON(const QString& iDocument, IPersistentStorage* iUploadDocument)
{
    return PerformRequest(u"PUT"_s, iDocument, iUploadDocument, nullptr);
}

QString RESTBearerPassword(const QString& iToken)
{
    // Base64 is plain ASCII, so Latin-1 loses nothing: "abc" becomes "YWJj".
    return QString::fromLatin1(iToken.toUtf8().toBase64());
}

Ref<IRESTClient> CreateRESTClientWithToken(IInstanceData* iInstance, const QString& iURL, const QString& iToken)
{
    return Ref<IRESTClient>(new TRESTClient(iInstance, iURL, cRESTBearerUser, RESTBearerPassword(iToken)));
}
