/*
 * Reads form fields and login credentials out of an HTTP request and turns the store's verdict
 * into a response. Paths and form texts are cut at their separators first and percent-decoded
 * afterwards, so an escaped separator stays part of the text. HandleOAuth recognises the token
 * request, draws its fields through AuthRequestParam and answers a successful one with a token
 * pair as JSON. HTTPAuth takes the Authorization header apart through AuthRequestCredentials and
 * tries a token before a user name and password.
 */
#include "app/auth/http_auth.h"

#include "app/auth/user_store.h"
#include "classes/json/document_tree.h"

namespace {

QByteArray FindHeader(const QList<TAuthHttpHeader>& iHeaders, const QByteArray& iName)
{
    // When a header is repeated, the first one wins. The trimmed value lets callers compare and
    // split it directly.
    for (const auto& [name, value] : iHeaders)
        if (name.compare(iName, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    return {};
}

// One field of a query or form: '+' is a space, then the percent escapes, then UTF-8.
QString DecodeFormText(QByteArray iText)
{
    // The plus signs must go first: an escaped plus is still "%2B" here and survives, so "a+b%2Bc"
    // becomes "a b+c".
    iText.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(iText));
}

void AppendFormFields(const QByteArray& iText, QList<std::pair<QString, QString>>& oFields)
{
    // Appends without clearing, so query and body can fill one list. "a=1&&b=x=y&c" gives a with
    // "1", b with "x=y" and c with an empty value: empty pieces are skipped and only the first
    // equals sign splits.
    for (const QByteArray& field : iText.split('&')) {
        if (field.isEmpty())
            continue;
        const qsizetype equals = field.indexOf('=');
        if (equals < 0)
            oFields.append({DecodeFormText(field), QString()});
        else
            oFields.append({DecodeFormText(field.left(equals)), DecodeFormText(field.mid(equals + 1))});
    }
}

bool IsFormBody(const TAuthHttpRequest& iRequest)
{
    // Parameters after the semicolon do not count, so "application/x-www-form-urlencoded;
    // charset=UTF-8" is a form too.
    const QByteArray type = iRequest.Header("Content-Type");
    const qsizetype semicolon = type.indexOf(';');
    return (semicolon < 0 ? type : type.left(semicolon)).trimmed().compare("application/x-www-form-urlencoded",
                                                                            Qt::CaseInsensitive) == 0;
}

void SetTextAnswer(TAuthHttpResponse& oResponse, int iStatus, const QString& iStatusText, const QString& iText)
{
    oResponse.Status = iStatus;
    oResponse.StatusText = iStatusText;
    oResponse.ContentType = QStringLiteral("text/plain; charset=utf-8");
    oResponse.Content = iText.toUtf8();
}

void SetInternalError(TAuthHttpResponse& oResponse, const std::exception& iError)
{
    const auto* error = dynamic_cast<const Exception*>(&iError);
    SetTextAnswer(oResponse, 500, QStringLiteral("Internal server error"),
                  error ? error->Message() : QString::fromUtf8(iError.what()));
}

// The realm as a quoted string of the challenge.
QByteArray QuotedRealm(const QString& iRealm)
{
    QByteArray result = "\"";
    // Quotes and backslashes get a backslash in front so that they cannot end the quoted string.
    // Line breaks are dropped, since one would end the header itself.
    for (char c : iRealm.toUtf8()) {
        if (c == '"' || c == '\\')
            result += '\\';
        if (c == '\r' || c == '\n')
            continue;
        result += c;
    }
    return result + '"';
}

}  // namespace

QByteArray TAuthHttpRequest::Header(const QByteArray& iName) const
{
    return FindHeader(Headers, iName);
}

QByteArray TAuthHttpResponse::Header(const QByteArray& iName) const
{
    return FindHeader(Headers, iName);
}

QString AuthRequestDocument(const TAuthHttpRequest& iRequest)
{
    // The query is cut off before decoding, so an escaped question mark stays in the path:
    // "/a%3Fb?c=1" gives "/a?b".
    const qsizetype query = iRequest.Path.indexOf(u'?');
    const QString path = query < 0 ? iRequest.Path : iRequest.Path.left(query);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(path.toUtf8()));
}

QList<std::pair<QString, QString>> AuthRequestParams(const TAuthHttpRequest& iRequest)
{
    QList<std::pair<QString, QString>> result;
    const qsizetype query = iRequest.Path.indexOf(u'?');
    // The query goes in before the body, so AuthRequestParam returns the query's value when both
    // carry the same name.
    if (query >= 0)
        AppendFormFields(iRequest.Path.mid(query + 1).toUtf8(), result);
    if (IsFormBody(iRequest))
        AppendFormFields(iRequest.Body, result);
    return result;
}

QString AuthRequestParam(const TAuthHttpRequest& iRequest, const QString& iName)
{
    for (const auto& [name, value] : AuthRequestParams(iRequest))
        if (name == iName)
            return value;
    return {};
}

bool AuthRequestCredentials(const TAuthHttpRequest& iRequest, QString& oUser, QString& oPassword)
{
    // Cleared up front so that each early return below leaves both empty, which HTTPAuth relies
    // on.
    oUser.clear();
    oPassword.clear();
    const QByteArray header = iRequest.Header("Authorization");
    const qsizetype space = header.indexOf(' ');
    if (space <= 0)
        return false;
    const QByteArray scheme = header.left(space);
    const QByteArray value = header.mid(space + 1).trimmed();
    if (value.isEmpty())
        return false;
    // A token only under the scheme as written; "bearer" is no token (and no basic login).
    if (scheme == "Bearer") {
        oUser = TSimpleAuthManager::BearerUserName();
        oPassword = QString::fromUtf8(value);
        return true;
    }
    if (scheme.compare("Basic", Qt::CaseInsensitive) != 0)
        return false;
    // With this option a character outside the Base64 alphabet fails the decoding instead of being
    // skipped.
    const auto result = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    const QByteArray& decoded = result.decoded;
    // Only the first colon separates, so a password may contain colons: "a:b:c" is user "a" with
    // password "b:c".
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    oUser = QString::fromUtf8(decoded.left(colon));
    oPassword = QString::fromUtf8(decoded.mid(colon + 1));
    return true;
}

bool TSimpleAuthManager::HandleOAuth(const TAuthHttpRequest& iRequest, TAuthHttpResponse& oResponse,
                                     const QString& iAuthPathPrefix)
{
    // For another method or path the response stays untouched, so the caller can go on to serve
    // the request itself.
    if (iRequest.Method != QLatin1String("POST") || AuthRequestDocument(iRequest) != iAuthPathPrefix + QLatin1String("/token"))
        return false;
    // A password in the query string ends up in access logs, proxy logs and browser histories:
    // the grant takes its credentials from the form body only.
    const qsizetype query = iRequest.Path.indexOf(u'?');
    if (query >= 0) {
        QList<std::pair<QString, QString>> fields;
        AppendFormFields(iRequest.Path.mid(query + 1).toUtf8(), fields);
        // The names are compared after decoding, so "user%6Eame" is refused as well. Other fields,
        // such as grant_type, may still come from the query.
        for (const auto& field : fields) {
            if (field.first == QLatin1String("username") || field.first == QLatin1String("password")) {
                SetTextAnswer(oResponse, 400, QString(), QStringLiteral("Credentials are not accepted in the query string"));
                return true;
            }
        }
    }
    try {
        if (AuthRequestParam(iRequest, QStringLiteral("grant_type")) != QLatin1String("password"))
            throw Exception(QStringLiteral("Invalid grant_type"));
        QString token, refreshToken;
        RequestToken(AuthRequestParam(iRequest, QStringLiteral("username")),
                     AuthRequestParam(iRequest, QStringLiteral("password")), token, refreshToken);
        Ref<IPersistentObject> answer = CreatePersistentObject();
        answer->SetString(QStringLiteral("access_token"), token);
        answer->SetString(QStringLiteral("refresh_token"), refreshToken);
        answer->SetString(QStringLiteral("token_type"), QStringLiteral("bearer"));
        oResponse.Status = 200;
        oResponse.StatusText.clear();
        oResponse.ContentType = QStringLiteral("application/json");
        oResponse.Content = answer->AsJSon(true, false).toUtf8();
        return true;
    } catch (const EAccessDenied&) {
        SetTextAnswer(oResponse, 403, QString(), QStringLiteral("Access denied"));
        return false;
    } catch (const std::exception& e) {
        SetInternalError(oResponse, e);
        return true;
    }
}

bool TSimpleAuthManager::HTTPAuth(const TAuthHttpRequest& iRequest, TAuthHttpResponse& oResponse,
                                  TAuthTypes iAllowedAuthTypes, TAuthInfo& oAuthInfo)
{
    try {
        QString user, password;
        // The result can be ignored: on failure the user name is empty, and neither check below
        // runs.
        AuthRequestCredentials(iRequest, user, password);
        TAuthInfo info;
        bool allowed = false;
        if (user == BearerUserName() && iAllowedAuthTypes.Contains(atToken))
            allowed = AuthToken(password, info);
        if (!allowed && !user.isEmpty() && iAllowedAuthTypes.Contains(atBasic))
            allowed = AuthUserEx(user, password, info);
        if (allowed) {
            // The caller's oAuthInfo is written only on success; a failed attempt fills just the
            // local record.
            oAuthInfo = std::move(info);
            return true;
        }
        // A 401 with a challenge makes sense only where basic login is allowed, as it asks the
        // client for a name and password. Otherwise the answer is a plain 403.
        if (iAllowedAuthTypes.Contains(atBasic)) {
            oResponse.Status = 401;
            oResponse.StatusText.clear();
            oResponse.Realm = GetScope();
            oResponse.Headers.append({"WWW-Authenticate", "Basic realm=" + QuotedRealm(GetScope())});
        } else {
            SetTextAnswer(oResponse, 403, QString(), QStringLiteral("Access denied"));
        }
        return false;
    } catch (const std::exception& e) {
        SetInternalError(oResponse, e);
        return false;
    }
}
