/*
 * Sends text commands to another instance's REST server and holds the settings that say where it
 * is. An action run goes from DoExecute through GetURL, which assembles the stored settings with
 * RESTServerURL, to RESTExecuteCommand, which posts the form and blocks until the request ends.
 * RequestRESTToken stands apart from that path: it fetches a token that a caller can then use as
 * the bearer credential. Failures are raised as exceptions and not returned.
 */
#include "remote/rest/rest_actions.h"

#include "app/http/http_client.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/json_reader.h"
#include "classes/persist/field_table.h"
#include "classes/system/exception.h"
#include "classes/xml/strings.h"
#include "remote/rest/rest_client.h"

#include <QtCore/QUrl>

using namespace Qt::Literals::StringLiterals;

void RESTExecuteCommand(IInstanceData* iInstance, const QString& iURL, const QString& iCommand,
                        std::function<bool()> iAbort)
{
    Ref<IStrings> form(new TStringsAdapter());
    form->Add(u"command="_s + iCommand);
    TIdHTTPEx client(iInstance, true, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
    // An empty function is not installed, so a caller without an abort condition simply leaves the
    // argument out.
    if (iAbort)
        client.SetAbortCheck(std::move(iAbort));
    client.Post(iURL + u"/execute"_s, form.get());
}

QString RequestRESTToken(IInstanceData* iInstance, const QString& iTokenURL, const QString& iUser,
                         const QString& iPassword)
{
    Ref<IStrings> form(new TStringsAdapter());
    form->Add(u"grant_type=password"_s);
    form->Add(u"username="_s + iUser);
    form->Add(u"password="_s + iPassword);
    TIdHTTPEx client(iInstance, true, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
    const QByteArray reply = client.Post(iTokenURL, form.get());
    // A reply whose root is not a JSON object leaves root empty and so ends in the same error as
    // an object without "access_token".
    Ref<IPersistentObject> root = QueryRef<IPersistentObject>(JSONUtf8ToPersistentStorage(reply).get());
    const QString token = root ? root->FindString(u"access_token"_s, QString()) : QString();
    // The message shows the address through RedactURL, since the URL may carry credentials that
    // must not reach a log.
    if (token.isEmpty())
        throw Exception(FormatPercentS(TranslateText("No token in the reply of %s"), {RedactURL(iTokenURL)}));
    return token;
}

QString RESTServerURL(const QString& iHost, std::int32_t iPort, bool iUseSSL, const QString& iPath,
                      const QString& iUser, const QString& iPassword, const QString& iToken)
{
    QUrl url;
    url.setScheme(iUseSSL ? u"https"_s : u"http"_s);
    url.setHost(iHost);
    url.setPort(iPort);
    QString path = iPath;
    // QUrl regards a host followed by a path without a leading slash as invalid, and toString
    // would then return an empty text. An empty path is fine and stays empty.
    if (!path.isEmpty() && !path.startsWith(u'/'))
        path.prepend(u'/');
    url.setPath(path);
    // Built as parts, not as text: a Base64 token or a password may hold "/", "@" or ":", which
    // would end the credentials early in a formatted text.
    if (!iToken.isEmpty()) {
        // DecodedMode takes the text literally, so a "%" in a credential is data and not the start
        // of an escape; FullyEncoded below does the escaping.
        url.setUserName(cRESTBearerUser, QUrl::DecodedMode);
        url.setPassword(RESTBearerPassword(iToken), QUrl::DecodedMode);
    } else if (!iUser.isEmpty()) {
        url.setUserName(iUser, QUrl::DecodedMode);
        url.setPassword(iPassword, QUrl::DecodedMode);
    }
    return url.toString(QUrl::FullyEncoded);
}

// ---------------------------------------------------------------------------------------------
// TBaseRESTAction

void TBaseRESTAction::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseRESTAction>());
}

void TBaseRESTAction::DeclareFields(TFieldDecl<TBaseRESTAction>& f)
{
    f.String(&TBaseRESTAction::fHost, "Host", "");
    // The default repeats the initial value of fPort in the class; change both together.
    f.Integer(&TBaseRESTAction::fPort, "Port", 9300);
    f.OnOff(&TBaseRESTAction::fUseSSL, "UseSSL", false);
    f.String(&TBaseRESTAction::fPath, "Path", "");
    f.String(&TBaseRESTAction::fUser, "User", "");
    f.Password(&TBaseRESTAction::fPassword, "Password", "");
    f.String(&TBaseRESTAction::fToken, "Token", "");
}

TBaseRESTAction::~TBaseRESTAction() = default;

QString TBaseRESTAction::GetHost() { return ReadField(fHost); }
void TBaseRESTAction::SetHost(const QString& iValue) { WriteFieldDefault(fHost, iValue); }
std::int32_t TBaseRESTAction::GetPort() { return ReadField(fPort); }
void TBaseRESTAction::SetPort(std::int32_t iValue) { WriteFieldDefault(fPort, iValue); }
bool TBaseRESTAction::GetUseSSL() { return ReadField(fUseSSL); }
void TBaseRESTAction::SetUseSSL(bool iValue) { WriteFieldDefault(fUseSSL, iValue); }
QString TBaseRESTAction::GetPath() { return ReadField(fPath); }
void TBaseRESTAction::SetPath(const QString& iValue) { WriteFieldDefault(fPath, iValue); }
QString TBaseRESTAction::GetUser() { return ReadField(fUser); }
void TBaseRESTAction::SetUser(const QString& iValue) { WriteFieldDefault(fUser, iValue); }
QString TBaseRESTAction::GetPassword() { return ReadField(fPassword); }
void TBaseRESTAction::SetPassword(const QString& iValue) { WriteFieldDefault(fPassword, iValue); }
QString TBaseRESTAction::GetToken() { return ReadField(fToken); }
void TBaseRESTAction::SetToken(const QString& iValue) { WriteFieldDefault(fToken, iValue); }

// Goes through the getters, so the URL reflects the settings at the time of the call; nothing is
// cached. The result contains the credentials and is meant for the request, not for display.
QString TBaseRESTAction::GetURL()
{
    return RESTServerURL(GetHost(), GetPort(), GetUseSSL(), GetPath(), GetUser(), GetPassword(), GetToken());
}

// ---------------------------------------------------------------------------------------------
// TRESTExecuteCommandAction

void TRESTExecuteCommandAction::DeclareClass(TClassDecl& c)
{
    c.ID("RESTExecuteCommand")
        .Category("REST")
        .Description("Execute command via REST")
        .Add(PersistentFields<TRESTExecuteCommandAction>());
}

void TRESTExecuteCommandAction::DeclareFields(TFieldDecl<TRESTExecuteCommandAction>& f)
{
    f.String(&TRESTExecuteCommandAction::fCommand, "Command", "");
}

TRESTExecuteCommandAction::~TRESTExecuteCommandAction() = default;

QString TRESTExecuteCommandAction::GetCommand() { return ReadField(fCommand); }
void TRESTExecuteCommandAction::SetCommand(const QString& iValue) { WriteFieldDefault(fCommand, iValue); }

// Shows the command as stored, with its variables unexpanded, and leaves the server out, so no
// credentials can appear.
QString TRESTExecuteCommandAction::GetCaption()
{
    return FormatPercentS(u"%s (%s)"_s, {GetClassCaption(), GetCommand()});
}

// Variables are expanded at each run, with that run's time offset, so a repeated action can send
// different text. The default playlist has no use here, and no abort check is passed, so the call
// lasts until the request succeeds or fails.
void TRESTExecuteCommandAction::DoExecute(int, int iTimeOffset)
{
    RESTExecuteCommand(Instance(), GetURL(), ExpandVariables(GetCommand(), iTimeOffset));
}
