#pragma once
// The REST server with the authentication phase over the user store: the token endpoint
// "/auth/token", then bearer token or user name and password for every other request.
#include "app/auth/login_throttle.h"
#include "app/auth/user_store.h"
#include "webserver/http/rest_server.h"

#include <memory>

class TSimpleAuthRESTContext : public TBaseRESTContext {
public:
    TAuthInfo AuthInfo;  // filled when the request on this connection has been authenticated
};

class TSimpleAuthRESTServer : public TSimpleRESTServer {
public:
    // The store for one request. Its owner decides whether each request gets its own store
    // or all share one; the server only drops its reference when the request is done.
    using TGetAuthManagerEvent = std::function<std::shared_ptr<TSimpleAuthManager>()>;
    TGetAuthManagerEvent fOnGetAuthManager;

    std::unique_ptr<TBaseRESTContext> CreateContext() override { return std::make_unique<TSimpleAuthRESTContext>(); }
    // A large body only for a request whose headers carry a valid login.
    bool MayReadLargeBody(TBaseRESTContext& iContext, const THttpRequest& iRequest) override;

    // Failed logins slowed per client address: an address past its free failures is answered
    // 429 "Too Many Requests" unchecked until its wait is over.
    TLoginThrottle fThrottle;
    // Told when an address starts to wait (once per wait, not per refused attempt).
    std::function<void(const QString&)> fOnLogWarning;

protected:
    virtual std::shared_ptr<TSimpleAuthManager> DoGetAuthManager();
    void DoAuthenticate(TRequestState& ioState) override;

private:
    void RecordFailure(const QString& iAddress);
};
