/*
 * Turns GET, POST, PUT and DELETE calls into blocking transfers and fans them out into one-call
 * and background variants. The request methods differ in how they build the body and collect the
 * answer; they all end in TImpl::Perform, which checks the address, moves its credentials into
 * headers or settings, runs one THTTPTransfer and raises an error for a status outside 200 to 299.
 * Settings and the last response live in TImpl, so settings must be made before a request and
 * DecodeResponse called after it, before the next one. Perform calls back into DoWorkBegin and
 * DoWork, through which TIdHTTPExWithProgress moves its indicators.
 */
#include "app/http/http_client.h"

#include "app/filedata/file_data.h"
#include "app/http/http_transfer.h"
#include "classes/threads/async_thread.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QStringEncoder>
#include <QtCore/QUrl>

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Compared exactly, letter case included, with the decoded user name of the address; a user name
// that differs in one letter is sent as an ordinary Basic login.
const QString BEARER_USER = u"___BEARER___"_s;

// Guards text that is about to become one header line. A CR or LF would end that line early and
// let the rest pass as another header; a NUL would cut the line short wherever it is handled as a
// C string.
bool HasLineBreak(const QByteArray& iText)
{
    for (char c : iText)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// application/x-www-form-urlencoded of one name or value, after encoding it to bytes.
QByteArray FormEncode(const QString& iText, QStringConverter::Encoding iEncoding)
{
    // The character set decides the escapes, since they are made from the encoded bytes: "é"
    // becomes "%C3%A9" in UTF-8 but "%E9" in Latin-1.
    QStringEncoder encoder(iEncoding);
    const QByteArray bytes = encoder.encode(iText);
    QByteArray result;
    // Three bytes per input byte is the worst case, when each one is escaped, so the loop never
    // has to grow the buffer.
    result.reserve(bytes.size() * 3);
    static const char HEX[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        // Made unsigned first: a byte above 127 may be negative as a char, and the shift below
        // would then give an index outside HEX.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_')
            result.append(char(c));
        else if (c == ' ')
            result.append('+');
        else {
            // High half first, then low half: "&" is 0x26 and becomes "%26", so "a b&c" comes out
            // as "a+b%26c".
            result.append('%');
            result.append(HEX[c >> 4]);
            result.append(HEX[c & 15]);
        }
    }
    return result;
}

// Joins the lines of iForm with "&" in list order, so repeated names stay repeated. A null or
// empty list gives an empty body, which Post still sends as a body, unlike a null body pointer.
QByteArray FormBody(IStrings* iForm, QStringConverter::Encoding iEncoding)
{
    QByteArray body;
    if (!iForm)
        return body;
    const int count = iForm->GetCount();
    for (int i = 0; i < count; ++i) {
        const QString line = iForm->GetItem(i);
        if (i > 0)
            body.append('&');
        // Split at the first "=" and not at later ones, which belong to the value and get escaped:
        // "a=b=c" is sent as "a=b%3Dc". A line without "=" is sent as a bare name.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            body.append(FormEncode(line, iEncoding));
        else {
            body.append(FormEncode(line.left(eq), iEncoding));
            body.append('=');
            body.append(FormEncode(line.mid(eq + 1), iEncoding));
        }
    }
    return body;
}

// Reads the configured timeout in milliseconds; iDefault holds without an instance, without a
// configuration, or when the setting is absent. A configured value therefore wins over the one the
// caller passed in.
int ConfiguredTimeout(IInstanceData* iInstance, int iDefault)
{
    if (!iInstance || !iInstance->GetConfig())
        return iDefault;
    try {
        return iInstance->GetConfig()->ReadInteger(u"Sendalon"_s, u"Options"_s, u"HTTPTimeout"_s, iDefault);
    } catch (const EConfigurationError&) {
        // A stand-in configuration without integers: the caller's default holds.
        return iDefault;
    }
}

// Splits each line at its first "=", so "X-Key=a=b" yields the name "X-Key" and the value "a=b"; a
// line without "=" becomes a header with an empty value. The match on "Accept" is case-sensitive:
// "accept" goes out as a custom header, in addition to any Accept value set on the client.
void ApplyCustomHeaders(TIdHTTPEx& ioClient, IStrings* iHeaders)
{
    if (!iHeaders)
        return;
    const int count = iHeaders->GetCount();
    for (int i = 0; i < count; ++i) {
        const QString line = iHeaders->GetItem(i);
        const qsizetype eq = line.indexOf(u'=');
        const QString name = eq < 0 ? line : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (name == u"Accept"_s)
            ioClient.SetAccept(value);
        else
            ioClient.AddCustomHeader(name, value);
    }
}

// Last stop for a failure on a background thread, where no caller is left to receive an exception.
// The address is redacted here, so callers may pass it as they have it; iMessage is logged as
// given.
void LogAsyncFailure(ISystemLog* iLog, const QString& iURL, const QString& iMessage)
{
    if (!iLog)
        return;
    try {
        iLog->Log(lcError, FormatPercentS(TranslateText("HTTP call to %s failed: %s"), {RedactURL(iURL), iMessage}));
    } catch (...) {
        // A log that cannot take the entry has nowhere better to put it.
    }
}

// Runs iRequest on a thread of its own after iSleep ms; the instance is consulted here, on
// the calling thread, so the thread needs no reference to it beyond its log.
void RunAsync(IInstanceData* iInstance, const QString& iMethod, const QString& iURL, int iSleep,
              std::function<void(TIdHTTPEx&)> iRequest)
{
    // Resolved now and passed to the thread's client as its default. That client gets no instance,
    // so ConfiguredTimeout hands this value straight back.
    const int timeout = ConfiguredTimeout(iInstance, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
    Ref<ISystemLog> log(iInstance ? iInstance->GetSystemLog() : nullptr);
    const QString url = iURL;
    TAsyncThread::Run(
        [=, request = std::move(iRequest)] {
            // The delay is spent before the client exists. Zero or a negative value starts the
            // request at once.
            if (iSleep > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(iSleep));
            try {
                // Built on the new thread, which satisfies the rule that a client belongs to one
                // thread, and destroyed when the request ends.
                TIdHTTPEx client(nullptr, true, timeout);
                request(client);
            } catch (const Exception& e) {
                LogAsyncFailure(log.get(), url, e.Message());
            } catch (const std::exception& e) {
                LogAsyncFailure(log.get(), url, QString::fromUtf8(e.what()));
            }
        },
        u"HTTP %1 %2"_s.arg(iMethod, RedactURL(iURL)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

EHTTPProtocolError::EHTTPProtocolError(int iStatusCode, const QString& iStatusText, QByteArray iErrorContent)
    : EHTTPError(iStatusCode, iStatusText), fErrorContent(std::move(iErrorContent))
{
}

QString RedactURL(const QString& iURL)
{
    // Only the authority's user information is replaced; the text is not re-encoded, so the
    // rest reads exactly as given.
    const qsizetype scheme = iURL.indexOf(u"://"_s);
    // Text without "://", or with nothing in front of it, has no authority to look at and is
    // returned as it is, query included.
    if (scheme <= 0)
        return iURL;
    const qsizetype start = scheme + 3;
    // The authority ends at the first "/", "?" or "#" after the scheme, or at the end of the text.
    // Without this limit an "@" in a path or query would be taken for the end of the user
    // information.
    qsizetype end = iURL.size();
    for (QChar c : {u'/', u'?', u'#'}) {
        const qsizetype at = iURL.indexOf(c, start);
        if (at >= 0 && at < end)
            end = at;
    }
    QString result = iURL;
    // The last "@" before that end, since a password may hold an unescaped "@" of its own;
    // stopping at the first would leave the rest of it readable.
    const qsizetype at = iURL.lastIndexOf(u'@', end - 1);
    if (at >= start)
        result.replace(start, at - start, u"***"_s);
    // Services that take their credentials in the query (a streaming server's admin password, a
    // partner key) would otherwise show them in every failure line.
    static const QRegularExpression CREDENTIAL(u"([?&;](?:pass|password|partnerkey)=)[^&#]*"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    // Looked up in result and not in iURL, because the replacement above may have shifted the
    // positions.
    const qsizetype query = result.indexOf(u'?');
    if (query >= 0) {
        QString tail = result.mid(query);
        tail.replace(CREDENTIAL, u"\\1***"_s);
        result = result.left(query) + tail;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

struct TIdHTTPEx::TImpl {
    // Back pointer to the client that owns this object, needed to reach its virtual progress
    // methods. It stays valid because the client can be neither copied nor moved.
    TIdHTTPEx* Owner;
    int ReadTimeout;
    // Negative means unset, and Perform then uses the read timeout. Zero counts as set and is
    // passed on.
    int ConnectTimeout = -1;
    QString UserAgent;
    QString ContentType;
    QString Accept;
    std::vector<std::pair<QString, QString>> CustomHeaders;
    bool VerifyPeer = true;
    QString CAFile;
    std::function<bool()> AbortCheck;
    // Holds a value just while Perform runs a transfer with a body; -1 otherwise. DoWorkBegin
    // reads it to learn the upload's total.
    std::int64_t RequestLength = -1;
    THTTPResponseInfo Response;
    const std::vector<THTTPFormPart>* Multipart = nullptr;  // set during PostMultipart
    CURLSH* ConnectionPool = nullptr;                       // SetKeepConnection

    explicit TImpl(TIdHTTPEx* iOwner, int iReadTimeout) : Owner(iOwner), ReadTimeout(iReadTimeout) {}
    ~TImpl() { SetKeepConnection(false); }

    // Safe to repeat with the same value: a second true keeps the existing pool and its open
    // connections, a second false finds nothing to close. Call it between requests, since a
    // running transfer uses the pool.
    void SetKeepConnection(bool iValue)
    {
        if (!iValue) {
            // The pointer is cleared as the pool is closed, so the destructor, which comes through
            // here as well, cannot close it twice.
            if (ConnectionPool)
                curl_share_cleanup(std::exchange(ConnectionPool, nullptr));
            return;
        }
        if (ConnectionPool)
            return;
        // libcurl has to be initialised before its first use, and this may come before the
        // client's first request.
        EnsureCurlInitialized();
        // One client belongs to one thread, so the pool needs no lock functions.
        ConnectionPool = curl_share_init();
        if (!ConnectionPool || curl_share_setopt(ConnectionPool, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
            // The half-made pool is dropped before raising, so the client falls back to a
            // connection per request if the caller carries on.
            if (ConnectionPool)
                curl_share_cleanup(std::exchange(ConnectionPool, nullptr));
            throw ENetworkError(u"Cannot keep network connections"_s);
        }
        // Sharing looked-up host names merely saves time; connections are kept without it, so the
        // result is not checked.
        curl_share_setopt(ConnectionPool, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    // Runs one request from start to finish. A null iBody means no body at all, while a pointer to
    // an empty array means a body of length 0, with its content type. A null iSink discards the
    // response body. The address and headers are checked before anything is sent.
    void Perform(const QString& iMethod, const QString& iURL, const QByteArray* iBody, const TBodySink& iSink)
    {
        QUrl url(iURL);
        if (!url.isValid() || (url.scheme().compare(u"http"_s, Qt::CaseInsensitive) != 0 &&
                               url.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0))
            throw ENetworkError(u"Invalid HTTP address: %1"_s.arg(RedactURL(iURL)));

        // Made afresh for each request, so nothing carries over to the next one except through
        // TImpl, in particular ConnectionPool.
        THTTPTransfer transfer;
        THTTPTransferSettings settings;
        settings.ReadTimeout = ReadTimeout;
        settings.ConnectTimeout = ConnectTimeout >= 0 ? ConnectTimeout : ReadTimeout;
        settings.UserAgent = UserAgent.toUtf8();
        settings.VerifyPeer = VerifyPeer;
        settings.CAFile = CAFile;
        settings.AbortCheck = AbortCheck;
        settings.Multipart = Multipart;
        settings.ConnectionPool = ConnectionPool;

        std::vector<QByteArray> headers;
        const QString user = url.userName(QUrl::FullyDecoded);
        if (user == BEARER_USER) {
            // The token travels as base64 in the password place: "YWJj" gives "Authorization:
            // Bearer abc". It is checked for line breaks after decoding, because base64 text can
            // hide them.
            const auto decoded = QByteArray::fromBase64Encoding(url.password(QUrl::FullyDecoded).toLatin1());
            if (!decoded || HasLineBreak(decoded.decoded))
                throw ENetworkError(u"Invalid bearer token in %1"_s.arg(RedactURL(iURL)));
            headers.push_back("Authorization: Bearer " + decoded.decoded);
        } else if (!user.isEmpty()) {
            // Basic authentication goes with the first request, without waiting for a
            // challenge; the credentials travel apart from the address so that no error text
            // of the transfer can carry them.
            settings.BasicUser = user.toUtf8();
            settings.BasicPassword = url.password(QUrl::FullyDecoded).toUtf8();
        }
        // Must follow the reading of user name and password above; from here on the address
        // carries neither.
        url.setUserInfo(QString());
        if (!Accept.isEmpty())
            headers.push_back("Accept: " + Accept.toUtf8());
        // A multipart form arrives with a null iBody, so the client's own content type is not sent
        // along with it.
        if (iBody && !ContentType.isEmpty())
            headers.push_back("Content-Type: " + ContentType.toUtf8());
        for (const auto& [name, value] : CustomHeaders)
            headers.push_back(name.toUtf8() + ": " + value.toUtf8());
        // Checked on the finished lines, which covers names and values alike. The error names the
        // address and not the header, whose value may be a secret.
        for (const QByteArray& line : headers)
            if (HasLineBreak(line))
                throw ENetworkError(u"Invalid request header for %1"_s.arg(RedactURL(iURL)));
        settings.Headers = std::move(headers);

        // Set before the transfer starts, because the first OnSend step leads to DoWorkBegin,
        // which asks for it.
        RequestLength = iBody ? iBody->size() : -1;
        bool readBegun = false;
        bool writeBegun = false;
        // Reports the step before handing the block to the sink, so progress includes a block the
        // sink then refuses. A false result stops the transfer. DoWorkBegin waits for the first
        // block, so a response without a body never triggers it.
        transfer.OnReceive = [&](const char* iData, std::int64_t iCount) {
            if (!readBegun) {
                readBegun = true;
                Owner->DoWorkBegin(wmRead);
            }
            Owner->DoWork(wmRead, iCount);
            return !iSink || iSink(iData, iCount);
        };
        // Counts bytes and nothing else; unlike OnReceive it has no result, so an upload is
        // stopped from here by an exception out of DoWork.
        transfer.OnSend = [&](std::int64_t iCount) {
            if (!writeBegun) {
                writeBegun = true;
                Owner->DoWorkBegin(wmWrite);
            }
            Owner->DoWork(wmWrite, iCount);
        };
        // Cleared so that a transfer failing before any answer does not leave the previous
        // response's status and headers to be read as its own.
        Response = THTTPResponseInfo();
        try {
            transfer.Run(iMethod, url.toEncoded(), iBody, settings, Response);
        } catch (...) {
            RequestLength = -1;
            throw;
        }
        RequestLength = -1;
        // Raised after the transfer has ended, so ResponseCode and the headers can still be read
        // by whoever catches it. A 304 counts as an error here just as a 404 does.
        if (Response.StatusCode < 200 || Response.StatusCode > 299)
            throw EHTTPProtocolError(Response.StatusCode, Response.StatusText, Response.ErrorContent);
    }
};

namespace {
// Guards gDefaultCAFile, which clients may read on several threads while another sets it.
std::mutex gDefaultCAFileMutex;
QString gDefaultCAFile;
}  // namespace

// Affects clients made afterwards; existing ones keep the copy they took in their constructor.
void SetDefaultHTTPCAFile(const QString& iFileName)
{
    std::lock_guard lock(gDefaultCAFileMutex);
    gDefaultCAFile = iFileName;
}

// The configured timeout is looked up once, here. A later change of the setting does not reach
// this client, and SetReadTimeout still overrides it.
TIdHTTPEx::TIdHTTPEx(IInstanceData* iInstance, bool iSetUserAgent, int iReadTimeout)
    : fImpl(std::make_unique<TImpl>(this, ConfiguredTimeout(iInstance, iReadTimeout)))
{
    if (iSetUserAgent)
        fImpl->UserAgent = GetHTTPUserAgent();
    std::lock_guard lock(gDefaultCAFileMutex);
    fImpl->CAFile = gDefaultCAFile;
}

TIdHTTPEx::~TIdHTTPEx() = default;

std::unique_ptr<TIdHTTPEx> CreateHTTPClient(IInstanceData* iInstance)
{
    return std::make_unique<TIdHTTPEx>(iInstance, true, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
}

int TIdHTTPEx::ReadTimeout() const { return fImpl->ReadTimeout; }
void TIdHTTPEx::SetReadTimeout(int iMilliseconds) { fImpl->ReadTimeout = iMilliseconds; }
void TIdHTTPEx::SetConnectTimeout(int iMilliseconds) { fImpl->ConnectTimeout = iMilliseconds; }
void TIdHTTPEx::SetKeepConnection(bool iValue) { fImpl->SetKeepConnection(iValue); }
QString TIdHTTPEx::UserAgent() const { return fImpl->UserAgent; }
QString TIdHTTPEx::ContentType() const { return fImpl->ContentType; }
void TIdHTTPEx::SetContentType(const QString& iValue) { fImpl->ContentType = iValue; }
QString TIdHTTPEx::Accept() const { return fImpl->Accept; }
void TIdHTTPEx::SetAccept(const QString& iValue) { fImpl->Accept = iValue; }
void TIdHTTPEx::AddCustomHeader(const QString& iName, const QString& iValue)
{
    fImpl->CustomHeaders.emplace_back(iName, iValue);
}
void TIdHTTPEx::ClearCustomHeaders() { fImpl->CustomHeaders.clear(); }
bool TIdHTTPEx::VerifyPeer() const { return fImpl->VerifyPeer; }
void TIdHTTPEx::SetVerifyPeer(bool iValue) { fImpl->VerifyPeer = iValue; }
void TIdHTTPEx::SetCAFile(const QString& iFileName) { fImpl->CAFile = iFileName; }
void TIdHTTPEx::SetAbortCheck(std::function<bool()> iCheck) { fImpl->AbortCheck = std::move(iCheck); }

int TIdHTTPEx::ResponseCode() const { return fImpl->Response.StatusCode; }
QString TIdHTTPEx::ResponseText() const { return fImpl->Response.StatusText; }
std::int64_t TIdHTTPEx::ResponseContentLength() const { return fImpl->Response.ContentLength; }
QString TIdHTTPEx::ResponseTransferEncoding() const
{
    // Header values are raw bytes; Latin-1 maps each of them to one character, so the conversion
    // cannot fail.
    return QString::fromLatin1(fImpl->Response.Header("Transfer-Encoding"));
}
QByteArray TIdHTTPEx::ResponseHeader(const QByteArray& iName) const { return fImpl->Response.Header(iName); }
QString TIdHTTPEx::EffectiveURL() const { return fImpl->Response.EffectiveURL; }
std::int64_t TIdHTTPEx::RequestContentLength() const { return fImpl->RequestLength; }

// The sink runs on the calling thread while this blocks, and sees blocks as they come: on an error
// part-way it may already have received some of the body.
void TIdHTTPEx::Get(const QString& iURL, const TBodySink& iSink)
{
    fImpl->Perform(u"GET"_s, iURL, nullptr, iSink);
}

// Gathers the whole body in memory; for large files the sink overload avoids that. A failure
// raises, so a partial body is never returned.
QByteArray TIdHTTPEx::Get(const QString& iURL)
{
    QByteArray body;
    Get(iURL, [&](const char* iData, std::int64_t iCount) {
        body.append(iData, qsizetype(iCount));
        return true;
    });
    return body;
}

QByteArray TIdHTTPEx::Delete(const QString& iURL)
{
    QByteArray body;
    fImpl->Perform(u"DELETE"_s, iURL, nullptr, [&](const char* iData, std::int64_t iCount) {
        body.append(iData, qsizetype(iCount));
        return true;
    });
    return body;
}

QByteArray TIdHTTPEx::Post(const QString& iURL, IStrings* iForm, QStringConverter::Encoding iEncoding)
{
    // A content type set by the caller is respected. The form type is filled in for this one
    // request when none is set, and the old value is put back on success and on failure, so that a
    // later raw Post is not labelled as a form.
    const QString saved = fImpl->ContentType;
    if (saved.isEmpty())
        fImpl->ContentType = u"application/x-www-form-urlencoded"_s;
    const QByteArray data = FormBody(iForm, iEncoding);
    QByteArray body;
    try {
        fImpl->Perform(u"POST"_s, iURL, &data, [&](const char* iData, std::int64_t iCount) {
            body.append(iData, qsizetype(iCount));
            return true;
        });
    } catch (...) {
        fImpl->ContentType = saved;
        throw;
    }
    fImpl->ContentType = saved;
    return body;
}

// Sends iData as it is. With no content type set, no Content-Type line is added here.
QByteArray TIdHTTPEx::Post(const QString& iURL, const QByteArray& iData)
{
    QByteArray body;
    fImpl->Perform(u"POST"_s, iURL, &iData, [&](const char* iData, std::int64_t iCount) {
        // Inside the lambda iData is the received block and hides the request bytes of the same
        // name outside it.
        body.append(iData, qsizetype(iCount));
        return true;
    });
    return body;
}

QByteArray TIdHTTPEx::PostMultipart(const QString& iURL, const std::vector<THTTPFormPart>& iParts)
{
    QByteArray body;
    // Borrowed, not copied: iParts has to outlive the request, which it does since the call
    // blocks. The pointer is cleared on both ways out, or the client's next request would send
    // this form again from memory that may be gone.
    fImpl->Multipart = &iParts;
    try {
        // With a null body RequestLength stays -1, so the upload of a multipart form reports no
        // total to a progress client.
        fImpl->Perform(u"POST"_s, iURL, nullptr, [&](const char* iData, std::int64_t iCount) {
            body.append(iData, qsizetype(iCount));
            return true;
        });
    } catch (...) {
        fImpl->Multipart = nullptr;
        throw;
    }
    fImpl->Multipart = nullptr;
    return body;
}

void TIdHTTPEx::Put(const QString& iURL, IStrings* iSource, const TBodySink& iSink,
                    QStringConverter::Encoding iEncoding)
{
    // The body is built as form data, so an empty or HTML type would not describe it; other types
    // set by the caller are kept.
    const QString type = fImpl->ContentType;
    if (type.isEmpty() || type == u"text/html"_s || type == u"text/html-sandboxed"_s ||
        type == u"application/xhtml+xml"_s)
        fImpl->ContentType = u"application/x-www-form-urlencoded"_s;
    if (iSource) {
        const QByteArray data = FormBody(iSource, iEncoding);
        // A null iSource takes the other branch: no body and no content type, where Post would
        // send an empty form.
        fImpl->Perform(u"PUT"_s, iURL, &data, iSink);
    } else
        fImpl->Perform(u"PUT"_s, iURL, nullptr, iSink);
}

QString TIdHTTPEx::Put(const QString& iURL, IStrings* iSource, QStringConverter::Encoding iEncoding)
{
    QByteArray body;
    Put(
        iURL, iSource,
        [&](const char* iData, std::int64_t iCount) {
            body.append(iData, qsizetype(iCount));
            return true;
        },
        iEncoding);
    // The response headers stay in place after the transfer, so the character set is that of this
    // very response.
    return DecodeResponse(body);
}

QString TIdHTTPEx::Put(const QString& iURL, const QByteArray& iData)
{
    QByteArray body;
    fImpl->Perform(u"PUT"_s, iURL, &iData, [&](const char* iData, std::int64_t iCount) {
        body.append(iData, qsizetype(iCount));
        return true;
    });
    return DecodeResponse(body);
}

// Uses the headers of the last response, so iBody must come from that response. With several
// charset parameters the last one counts.
QString TIdHTTPEx::DecodeResponse(const QByteArray& iBody) const
{
    const QByteArray type = fImpl->Response.Header("Content-Type");
    QByteArray charset;
    for (QByteArray part : type.split(';')) {
        part = part.trimmed();
        // The name is matched in any case, and the value starts after its 8 characters:
        // 'text/html; Charset="ISO-8859-1"' gives ISO-8859-1 once the quotes are off.
        if (part.toLower().startsWith("charset=")) {
            charset = part.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        // A character set the decoder does not know is not an error; the body is then read as
        // UTF-8, as if none had been named.
        if (decoder.isValid())
            return decoder.decode(iBody);
    }
    return QString::fromUtf8(iBody);
}

// ---------------------------------------------------------------------------------------------

QString TIdHTTPEx::GetSync(IInstanceData* iInstance, const QString& iURL, IStrings* iCustomHeaders)
{
    TIdHTTPEx client(iInstance, true, DEFAULT_READ_TIMEOUT);
    ApplyCustomHeaders(client, iCustomHeaders);
    // The inner call completes first and fills in the response headers that DecodeResponse then
    // reads.
    return client.DecodeResponse(client.Get(iURL));
}

void TIdHTTPEx::GetFileSync(IInstanceData* iInstance, const QString& iURL, const QString& iTargetFilename)
{
    TIdHTTPEx client(iInstance, true, DEFAULT_READ_TIMEOUT);
    QFile file(iTargetFilename);
    // Opened before the request, so a target that cannot be created costs no network traffic. A
    // failure here is raised outside the try block and removes nothing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ENetworkError(u"Cannot create %1: %2"_s.arg(iTargetFilename, file.errorString()));
    try {
        client.Get(iURL, [&](const char* iData, std::int64_t iCount) {
            // A short write, as on a full disk, raises out of the sink; that ends the transfer and
            // leads to the cleanup below.
            if (file.write(iData, iCount) != iCount)
                throw ENetworkError(u"Cannot write %1: %2"_s.arg(iTargetFilename, file.errorString()));
            return true;
        });
        // QFile buffers its writes, so the last bytes may fail only now; without this check a
        // truncated file would pass for a complete download.
        if (!file.flush())
            throw ENetworkError(u"Cannot write %1: %2"_s.arg(iTargetFilename, file.errorString()));
    } catch (...) {
        file.close();
        file.remove();
        throw;
    }
}

QString TIdHTTPEx::PostSync(IInstanceData* iInstance, const QString& iURL, IStrings* iBody,
                            QStringConverter::Encoding iEncoding)
{
    TIdHTTPEx client(iInstance, true, DEFAULT_READ_TIMEOUT);
    return client.DecodeResponse(client.Post(iURL, iBody, iEncoding));
}

QString TIdHTTPEx::PostRawSync(IInstanceData* iInstance, const QString& iURL, const QByteArray& iData,
                               const QString& iContentType)
{
    TIdHTTPEx client(iInstance, true, DEFAULT_READ_TIMEOUT);
    // The raw Post sets no type itself, so it has to be given to the client before the request.
    client.SetContentType(iContentType);
    return client.DecodeResponse(client.Post(iURL, iData));
}

QString TIdHTTPEx::PutRawSync(IInstanceData* iInstance, const QString& iURL, const QByteArray& iData,
                              const QString& iContentType, IStrings* iCustomHeaders)
{
    TIdHTTPEx client(iInstance, true, DEFAULT_READ_TIMEOUT);
    client.SetContentType(iContentType);
    // These come on top of the content type set above; an "Accept" line goes to the client's
    // Accept setting.
    ApplyCustomHeaders(client, iCustomHeaders);
    return client.Put(iURL, iData);
}

void TIdHTTPEx::GetAsync(IInstanceData* iInstance, const QString& iURL, int iSleep)
{
    // The address is captured by value, since the caller's string may be gone when the thread
    // starts. The response body is collected and dropped.
    RunAsync(iInstance, u"GET"_s, iURL, iSleep, [iURL](TIdHTTPEx& ioClient) { ioClient.Get(iURL); });
}

void TIdHTTPEx::PostAsync(IInstanceData* iInstance, const QString& iURL, IStrings* iBody,
                          QStringConverter::Encoding iEncoding, int iSleep)
{
    // The lines are taken now: the caller may change its list as soon as this returns.
    const QByteArray data = FormBody(iBody, iEncoding);
    RunAsync(iInstance, u"POST"_s, iURL, iSleep, [iURL, data](TIdHTTPEx& ioClient) {
        // The lines are already encoded, so the raw Post is used, and that one does not fill in
        // the form type.
        ioClient.SetContentType(u"application/x-www-form-urlencoded"_s);
        ioClient.Post(iURL, data);
    });
}

void TIdHTTPEx::PostRawAsync(IInstanceData* iInstance, const QString& iURL, const QByteArray& iData,
                             const QString& iContentType, int iSleep)
{
    // Address, data and type are all copied into the closure, so the caller may change or free its
    // own at once.
    RunAsync(iInstance, u"POST"_s, iURL, iSleep, [iURL, iData, iContentType](TIdHTTPEx& ioClient) {
        ioClient.SetContentType(iContentType);
        ioClient.Post(iURL, iData);
    });
}

// ---------------------------------------------------------------------------------------------

struct TIdHTTPExWithProgress::TProgressInfo {
    Ref<IProgressIndicator> Indicator;
    Ref<ISimpleProgressIndicatorAccess> Access;
    // Above 0 when the length is known; -1, -2 and 0 all mean that there is nothing to measure
    // against.
    std::int64_t Total = -1;
    std::int64_t Done = 0;
};

// The two entries are indexed by TWorkMode, so wmRead must stay 0 and wmWrite 1. Missing
// indicators are replaced here, which is why DoWorkBegin can use Indicator without a check.
TIdHTTPExWithProgress::TIdHTTPExWithProgress(IInstanceData* iInstance, IProgressIndicator* iReadProgressIndicator,
                                             IProgressIndicator* iWriteProgressIndicator, bool iSetUserAgent,
                                             int iReadTimeout)
    : TIdHTTPEx(iInstance, iSetUserAgent, iReadTimeout), fProgressInfo(std::make_unique<TProgressInfo[]>(2))
{
    fProgressInfo[wmRead].Indicator = Ref<IProgressIndicator>(iReadProgressIndicator);
    fProgressInfo[wmWrite].Indicator = Ref<IProgressIndicator>(iWriteProgressIndicator);
    for (int i = 0; i < 2; ++i)
        EnsureProgressIndicator(fProgressInfo[i].Indicator);
}

TIdHTTPExWithProgress::~TIdHTTPExWithProgress() = default;

std::int64_t TIdHTTPExWithProgress::Total(TWorkMode iMode) const { return fProgressInfo[iMode].Total; }
std::int64_t TIdHTTPExWithProgress::Done(TWorkMode iMode) const { return fProgressInfo[iMode].Done; }

// Starts the count for one direction afresh on each request. The previous Access is let go first,
// so a request without a known total cannot move the last request's indicator.
void TIdHTTPExWithProgress::DoWorkBegin(TWorkMode iMode)
{
    TProgressInfo& info = fProgressInfo[iMode];
    info.Done = 0;
    info.Access = Ref<ISimpleProgressIndicatorAccess>();
    // Chunked is asked first, as such a response has no length to go by. Both values come from the
    // response headers, which are there by the time the first block arrives.
    if (iMode == wmRead)
        info.Total = ResponseTransferEncoding().contains(u"chunked"_s, Qt::CaseInsensitive) ? -2
                                                                                           : ResponseContentLength();
    else
        info.Total = RequestContentLength();
    // A length of -2, -1 or 0 starts no progress, and DoWork then ignores the steps.
    if (info.Total > 0)
        info.Access = info.Indicator->StartSimpleProgress(info.Total, rmNumber);
}

void TIdHTTPExWithProgress::DoWork(TWorkMode iMode, std::int64_t iCount)
{
    TProgressInfo& info = fProgressInfo[iMode];
    // Without a total Done stays at 0, however many bytes pass. With one it stops at the total: at
    // 80 of 100, a step of 50 gives 100 and not 130.
    if (info.Total <= 0 || !info.Access)
        return;
    // A rewound upload (a redirect, an authentication round) sends bytes again.
    info.Done = std::min(info.Total, info.Done + iCount);
    info.Access->SetPosition(info.Done);
}
