#pragma once
// The HTTP error of the program's HTTP requests, the check of a response's status and the
// user agent the program's requests send. Any thread.
#include "classes/system/exception.h"

#include <QtCore/QString>

struct TProgramVersion;

// A response whose status is no success. Its message is "HTTP <code>: <status text>".
class EHTTPError : public Exception {
public:
    EHTTPError(int iStatusCode, const QString& iStatusText);

    int StatusCode() const noexcept { return fStatusCode; }
    const QString& StatusText() const noexcept { return fStatusText; }

private:
    int fStatusCode;
    QString fStatusText;
};

// "Mozilla/5.0 (compatible; Sendalon/Major.Minor.Patch.Build)" of the running program, made
// once on first use.
const QString& GetHTTPUserAgent();
// The same text for a given version.
QString HTTPUserAgentFor(const TProgramVersion& iVersion);

// Raises EHTTPError unless the status the caller received is a success (200 to 299: "201
// Created" and "204 No Content" are successes too). Redirects the client did not follow,
// client and server errors, and statuses outside the HTTP range are errors.
void CheckHTTPResponse(int iStatusCode, const QString& iStatusText);
