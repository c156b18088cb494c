#pragma once
// Commanding another instance over its REST interface: its "/execute" route runs a text
// command there. RESTExecuteCommand sends one; the action "Execute command via REST" sends its
// command (variables expanded) to the instance its settings name; the REST module's "RPC"
// command sends the rest of a command line to the URL it names.
//
// A REST URL is the scheme, optional credentials, host, port and base path of the other
// instance's REST server; "/execute" follows it. Credentials go as Basic authentication, or as a
// bearer token under the user name "___BEARER___" with the Base64 form of the token as password
// (the HTTP client's convention). Texts that leave the action (captions, errors, log lines) show
// the URL without its credentials.
#include "tools/actions/action.h"

#include <QtCore/QString>

#include <functional>

inline constexpr QUuid IID_IRESTAction{0x1EDFDB2E, 0xB703, 0x4921, 0x90, 0x94, 0xBC, 0x80, 0xEF, 0xAB, 0xFF, 0xCA};
inline constexpr QUuid IID_IRESTExecuteCommandAction{0x0CB7C97D, 0x410F, 0x4655, 0xA7, 0xFE, 0xDF, 0xF2, 0xE0, 0xCA, 0x56, 0x93};

// Posts the form field "command" = iCommand to iURL followed by "/execute" through the program's
// HTTP client (the configured timeout, 10 s by default) and discards the reply body. Network
// errors, time-outs and error statuses raise (400 "Missing command" for an empty command, 401
// or 403 for refused credentials). Blocks the calling thread for the request; iAbort, when
// given, is asked as the request goes and ends it (with an error) once it answers true.
void RESTExecuteCommand(IInstanceData* iInstance, const QString& iURL, const QString& iCommand,
                        std::function<bool()> iAbort = {});

// The token a REST server gives for a user name and password: a form POST of "grant_type" =
// "password", "username" and "password" to iTokenURL (a server's ".../auth/token"), the string
// member "access_token" of the JSON reply. Errors raise, also a reply without a token.
QString RequestRESTToken(IInstanceData* iInstance, const QString& iTokenURL, const QString& iUser,
                         const QString& iPassword);

// The base URL of a REST server from the settings a REST caller keeps (see
// TBaseRESTAction::GetURL); the REST action and the REST now-playing output build it alike.
QString RESTServerURL(const QString& iHost, std::int32_t iPort, bool iUseSSL, const QString& iPath,
                      const QString& iUser, const QString& iPassword, const QString& iToken);

class IRESTAction : public virtual IAction {
public:
    virtual QString GetHost() = 0;
    virtual void SetHost(const QString& iValue) = 0;
    virtual std::int32_t GetPort() = 0;
    virtual void SetPort(std::int32_t iValue) = 0;
    virtual bool GetUseSSL() = 0;
    virtual void SetUseSSL(bool iValue) = 0;
    virtual QString GetPath() = 0;
    virtual void SetPath(const QString& iValue) = 0;
    virtual QString GetUser() = 0;
    virtual void SetUser(const QString& iValue) = 0;
    virtual QString GetPassword() = 0;
    virtual void SetPassword(const QString& iValue) = 0;
    virtual QString GetToken() = 0;
    virtual void SetToken(const QString& iValue) = 0;
    // The server's base URL with the credentials (see TBaseRESTAction::GetURL).
    virtual QString GetURL() = 0;
};

class IRESTExecuteCommandAction : public virtual IRESTAction {
public:
    virtual QString GetCommand() = 0;
    virtual void SetCommand(const QString& iValue) = 0;
};

// The server settings of a REST action. Stored: "Host", "Port" (9300), "UseSSL" (off), "Path"
// (empty: the server's root), "User", "Password" (in the password form of stored settings),
// "Token".
class TBaseRESTAction : public TBaseAction, public virtual IRESTAction {
    SENDALON_CLASS(TBaseRESTAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseRESTAction>& f);
    explicit TBaseRESTAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetHost() override;
    void SetHost(const QString& iValue) override;
    std::int32_t GetPort() override;
    void SetPort(std::int32_t iValue) override;
    bool GetUseSSL() override;
    void SetUseSSL(bool iValue) override;
    QString GetPath() override;
    void SetPath(const QString& iValue) override;
    QString GetUser() override;
    void SetUser(const QString& iValue) override;
    QString GetPassword() override;
    void SetPassword(const QString& iValue) override;
    QString GetToken() override;
    void SetToken(const QString& iValue) override;
    // "http://host:port/path" ("https" with UseSSL; no path when Path is empty), with the
    // token as bearer credentials when one is set, else User and Password when User is set.
    // Credentials are percent-encoded, so any password or token survives the URL.
    QString GetURL() override;

protected:
    ~TBaseRESTAction() override;

private:
    QString fHost;
    std::int32_t fPort = 9300;
    bool fUseSSL = false;
    QString fPath;
    QString fUser;
    QString fPassword;
    QString fToken;
};

// "Execute command via REST" (class ID "RESTExecuteCommand", category "REST"): sends its
// Command, variables expanded with the run's time offset, to the server of its settings. A
// failure leaves as an exception for the action base to report and retry.
class TRESTExecuteCommandAction : public TBaseRESTAction, public virtual IRESTExecuteCommandAction {
    SENDALON_CLASS(TRESTExecuteCommandAction, TBaseRESTAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TRESTExecuteCommandAction>& f);
    explicit TRESTExecuteCommandAction(IInstanceData* iInstance) : TBaseRESTAction(iInstance) { }

    QString GetCommand() override;
    void SetCommand(const QString& iValue) override;
    // "<description> (<command>)".
    QString GetCaption() override;

protected:
    ~TRESTExecuteCommandAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    QString fCommand;
};
