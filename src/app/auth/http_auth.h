#pragma once
// The HTTP side of the user store: the request and response records the store reads and
// answers, so the token endpoint and request authentication work the same behind any server
// (and in tests without one), and the readings of a request they need: the document, the form
// and query fields, the credentials of the Authorization header.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <utility>

using TAuthHttpHeader = std::pair<QByteArray, QByteArray>;

struct TAuthHttpRequest {
    QString Method;                  // "POST", "GET", ... (compared as sent)
    QString Path;                    // the request target: the path, percent-encoded, with an optional "?query"
    QList<TAuthHttpHeader> Headers;  // as received, names in any case
    QByteArray Body;                 // the form fields when the content type says so

    // The first header of that name (any case); empty when there is none.
    QByteArray Header(const QByteArray& iName) const;
};

struct TAuthHttpResponse {
    int Status = 200;
    QString StatusText;  // empty: the server's usual text for the status
    QString ContentType;
    QByteArray Content;
    QString Realm;                   // set when the client is asked for basic credentials
    QList<TAuthHttpHeader> Headers;  // extra headers to send

    QByteArray Header(const QByteArray& iName) const;
};

// The path of the request, percent-decoded, without the query.
QString AuthRequestDocument(const TAuthHttpRequest& iRequest);

// The parameters of the request: the query's fields, then those of an
// "application/x-www-form-urlencoded" body, in order, decoded.
QList<std::pair<QString, QString>> AuthRequestParams(const TAuthHttpRequest& iRequest);
// The first parameter of that name (case-sensitive); empty when there is none.
QString AuthRequestParam(const TAuthHttpRequest& iRequest, const QString& iName);

// The user name and password of the Authorization header. "Basic" gives the decoded pair;
// "Bearer" gives the user name "$$$BEARER$$$" with the token as the password. False, with both
// empty, when the header is missing, of another scheme or malformed.
bool AuthRequestCredentials(const TAuthHttpRequest& iRequest, QString& oUser, QString& oPassword);
