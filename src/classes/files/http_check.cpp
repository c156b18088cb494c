/*
 * Turns an HTTP status without success into an exception and builds the user agent from the
 * program version.
 */
#include "classes/files/http_check.h"

#include "classes/system/system_info.h"

using namespace Qt::StringLiterals;

// The status text is filled in last, so a "%1" inside it stays as it is.
EHTTPError::EHTTPError(int iStatusCode, const QString& iStatusText)
    : Exception(u"HTTP %1: %2"_s.arg(iStatusCode).arg(iStatusText)), fStatusCode(iStatusCode), fStatusText(iStatusText)
{
}

QString HTTPUserAgentFor(const TProgramVersion& iVersion)
{
    return u"Mozilla/5.0 (compatible; Sendalon/%1.%2.%3.%4)"_s.arg(iVersion.Major)
        .arg(iVersion.Minor)
        .arg(iVersion.Patch)
        .arg(iVersion.Build);
}

const QString& GetHTTPUserAgent()
{
    // Initialised only once, even when several threads make the first call together.
    static const QString userAgent = HTTPUserAgentFor(GetProgramVersion());
    return userAgent;
}

void CheckHTTPResponse(int iStatusCode, const QString& iStatusText)
{
    if (iStatusCode < 200 || iStatusCode > 299)
        throw EHTTPError(iStatusCode, iStatusText);
}
