/*
 * Decides who may use the REST server, by translating between its HTTP types and those of the
 * authentication manager. DoAuthenticate first turns away logins from an address that must still
 * wait, then offers the request to the manager's OAuth handling and, if that does not answer it,
 * checks token or basic credentials. MayReadLargeBody runs the same credential check as a yes or
 * no. Both share one throttle keyed by peer address, so a failure in either lengthens the wait
 * seen by the other.
 */
#include "webserver/http/auth_rest_server.h"

#include "app/auth/http_auth.h"

namespace {

TAuthHttpRequest ToAuthRequest(const THttpRequest& iRequest)
{
    TAuthHttpRequest request;
    request.Method = QString::fromLatin1(iRequest.Method);
    request.Path = QString::fromUtf8(iRequest.Target);
    request.Headers = iRequest.Headers;
    request.Body = iRequest.Body;
    return request;
}

void ApplyAuthResponse(const TAuthHttpResponse& iAnswer, THttpResponse& oResponse)
{
    oResponse.Status = iAnswer.Status;
    oResponse.Reason = iAnswer.StatusText.toUtf8();
    oResponse.ContentType = iAnswer.ContentType;
    oResponse.Body = iAnswer.Content;
    // Appended, so headers already set on the response stay.
    for (const auto& header : iAnswer.Headers)
        oResponse.Headers.append(header);
}

}  // namespace

std::shared_ptr<TSimpleAuthManager> TSimpleAuthRESTServer::DoGetAuthManager()
{
    return fOnGetAuthManager ? fOnGetAuthManager() : nullptr;
}

// False for a request without credentials, from an address still waiting, or when the check
// throws. A success leaves the failure count alone; DoAuthenticate resets it.
bool TSimpleAuthRESTServer::MayReadLargeBody(TBaseRESTContext& iContext, const THttpRequest& iRequest)
{
    const TAuthHttpRequest request = ToAuthRequest(iRequest);
    QString user, password;
    if (!AuthRequestCredentials(request, user, password))
        return false;
    if (fThrottle.WaitFor(iRequest.PeerIP).count() > 0)
        return false;
    try {
        std::shared_ptr<TSimpleAuthManager> manager = DoGetAuthManager();
        TAuthHttpResponse answer;
        TAuthInfo info;
        if (!manager)
            return false;
        // The refusal tells the client as much as a refused request does: it counts as one.
        if (manager->HTTPAuth(request, answer, TAuthTypes{atToken, atBasic}, info))
            return true;
        // A 500 is the server's own failure and says nothing about the credentials, so it does not
        // count against the address.
        if (answer.Status != 500)
            RecordFailure(iRequest.PeerIP);
        return false;
    } catch (const std::exception&) {
        return false;  // the request itself will report why
    }
}

void TSimpleAuthRESTServer::RecordFailure(const QString& iAddress)
{
    const auto wait = fThrottle.Failed(iAddress);
    if (wait.count() > 0 && fOnLogWarning)
        fOnLogWarning(QStringLiteral("Repeated failed logins from %1: its next login is checked in %2 ms")
                          .arg(iAddress)
                          .arg(wait.count()));
}

void TSimpleAuthRESTServer::DoAuthenticate(TRequestState& ioState)
{
    const QString& address = ioState.Request.PeerIP;
    if (const auto wait = fThrottle.WaitFor(address); wait.count() > 0) {
        QString user, password;
        // Only logins wait: a request without credentials is answered as always.
        if (AuthRequestCredentials(ToAuthRequest(ioState.Request), user, password) ||
            ioState.Request.Document == QLatin1String("/auth/token")) {
            THttpResponse& response = ioState.Response;
            response.Status = 429;
            response.ContentType = QStringLiteral("text/plain");
            response.Body = "Too many failed logins; try again later";
            // Rounded up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. Rounding down would
            // turn waits below a second into 0 and invite a retry that is refused again.
            response.Headers.append({"Retry-After", QByteArray::number((wait.count() + 999) / 1000)});
            ioState.Handled = true;
            return;
        }
    }
    // Null for a context of another type; the login is still checked, but its details are not
    // kept.
    auto* context = dynamic_cast<TSimpleAuthRESTContext*>(&ioState.Context);
    // A keep-alive connection carries no login from one request to the next.
    if (context)
        context->AuthInfo = TAuthInfo();
    std::shared_ptr<TSimpleAuthManager> manager;
    try {
        manager = DoGetAuthManager();
    } catch (const std::exception& e) {
        throw ERESTException(500, QStringLiteral("Error creating authentication manager: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!manager)
        throw ERESTException(500, QStringLiteral("No authentication manager supplied"));

    const TAuthHttpRequest request = ToAuthRequest(ioState.Request);
    TAuthHttpResponse answer;
    if (manager->HandleOAuth(request, answer, QStringLiteral("/auth"))) {
        // Only a 200 clears the failures of the address; other answers handled here leave the
        // count as it is.
        if (answer.Status == 200)
            fThrottle.Succeeded(address);
        ApplyAuthResponse(answer, ioState.Response);
        ioState.Handled = true;
        return;
    }
    // A refused password grant is answered as such; asking the client for basic credentials
    // instead would send a token client down the wrong road.
    if (answer.Status == 403) {
        RecordFailure(address);
        ApplyAuthResponse(answer, ioState.Response);
        ioState.Handled = true;
        return;
    }
    // Starts afresh, so nothing the OAuth step left in the answer reaches the client.
    answer = TAuthHttpResponse();
    TAuthInfo info;
    if (manager->HTTPAuth(request, answer, TAuthTypes{atToken, atBasic}, info)) {
        fThrottle.Succeeded(address);
        if (context)
            context->AuthInfo = std::move(info);
        // Handled is not set here, which leaves the request open for further processing.
        return;
    }
    // A request that carried no credentials is refused too, but is not counted as a failed login.
    QString user, password;
    if (AuthRequestCredentials(request, user, password))
        RecordFailure(address);
    ApplyAuthResponse(answer, ioState.Response);
    ioState.Handled = true;
}
