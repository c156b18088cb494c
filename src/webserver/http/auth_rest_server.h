#pragma once
// The REST server with the authentication phase over the user store: the token endpoint
// "/auth/token", then bearer token or user name and password for every other request.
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

protected:
    virtual std::shared_ptr<TSimpleAuthManager> DoGetAuthManager();
    void DoAuthenticate(TRequestState& ioState) override;
};
