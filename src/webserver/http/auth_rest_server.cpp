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
    for (const auto& header : iAnswer.Headers)
        oResponse.Headers.append(header);
}

}  // namespace

std::shared_ptr<TSimpleAuthManager> TSimpleAuthRESTServer::DoGetAuthManager()
{
    return fOnGetAuthManager ? fOnGetAuthManager() : nullptr;
}

void TSimpleAuthRESTServer::DoAuthenticate(TRequestState& ioState)
{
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
        ApplyAuthResponse(answer, ioState.Response);
        ioState.Handled = true;
        return;
    }
    // A refused password grant is answered as such; asking the client for basic credentials
    // instead would send a token client down the wrong road.
    if (answer.Status == 403) {
        ApplyAuthResponse(answer, ioState.Response);
        ioState.Handled = true;
        return;
    }
    answer = TAuthHttpResponse();
    TAuthInfo info;
    if (manager->HTTPAuth(request, answer, TAuthTypes{atToken, atBasic}, info)) {
        if (context)
            context->AuthInfo = std::move(info);
        return;
    }
    ApplyAuthResponse(answer, ioState.Response);
    ioState.Handled = true;
}
