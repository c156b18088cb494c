// The HTTP side: the token endpoint's answers and request authentication by bearer token and
// basic credentials, all through the request and response records.
#include "app/auth/http_auth.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "test_user_store.h"

namespace {

// Builds a form POST for the token endpoint. The form goes into the body as given, so callers pass
// it already percent-encoded.
TAuthHttpRequest TokenRequest(const QByteArray& iForm, const QString& iPath = QStringLiteral("/auth/token"))
{
    TAuthHttpRequest request;
    request.Method = QStringLiteral("POST");
    request.Path = iPath;
    request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.Body = iForm;
    return request;
}

// A null array leaves the header out altogether, while an empty one would send a header without a
// value. The lower-case name also makes the checks depend on header names being matched without
// regard to case.
TAuthHttpRequest AuthorizedRequest(const QByteArray& iAuthorization)
{
    TAuthHttpRequest request;
    request.Method = QStringLiteral("GET");
    request.Path = QStringLiteral("/api/status");
    if (!iAuthorization.isNull())
        request.Headers = {{"authorization", iAuthorization}};
    return request;
}

// Expects name and password already joined by a colon; a text without one is encoded as it is,
// which the malformed case below relies on.
QByteArray Basic(const QByteArray& iUserPassword)
{
    return "Basic " + iUserPassword.toBase64();
}

}  // namespace

// Adds one user with the play permission to the store fixture, and a way to get a token for that
// user through the endpoint.
class HttpAuthTest : public UserStoreTest {
protected:
    void SetUp() override
    {
        UserStoreTest::SetUp();
        // The password holds an ampersand, a space and a plus, which all have a special form in
        // form encoding: a form must carry it as p%26ss+w%2Brd, while basic credentials and direct
        // store calls take it plain.
        fAnn = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("p&ss w+rd"), QStringLiteral("play"));
    }

    // Issues a token through the endpoint and returns the parsed answer.
    Ref<IPersistentObject> IssueToken(TAuthHttpResponse& oResponse)
    {
        // True only says that the endpoint has dealt with the request: a wrong grant_type also
        // returns true, with status 500. Callers that need the status look at oResponse.
        const bool answered = fStore->HandleOAuth(
            TokenRequest("grant_type=password&username=ann&password=p%26ss+w%2Brd"), oResponse, QStringLiteral("/auth"));
        EXPECT_TRUE(answered);
        return JSONUtf8ToPersistentStorage(oResponse.Content)->AsObject();
    }

    // The ID the store gave the user, compared later with the one that authentication reports.
    std::int32_t fAnn = 0;
};

TEST_F(HttpAuthTest, TokenEndpointAnswersWithTheTokenPairAsJSON)
{
    TAuthHttpResponse response;
    const Ref<IPersistentObject> answer = IssueToken(response);
    const QString token = answer->FindString(QStringLiteral("access_token"), {});
    const QString refresh = answer->FindString(QStringLiteral("refresh_token"), {});
    // Fatal, because the exact body below and the bearer check are built from these values.
    ASSERT_EQ(token.size(), 16);
    ASSERT_EQ(refresh.size(), 16);
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.ContentType, QStringLiteral("application/json"));
    // The whole body is compared as text, so the order of the fields, the indent of two spaces and
    // the CRLF line ends are part of what clients receive.
    EXPECT_EQ(response.Content, "{\r\n"
                                "  \"access_token\": \"" + token.toLatin1() + "\",\r\n"
                                "  \"refresh_token\": \"" + refresh.toLatin1() + "\",\r\n"
                                "  \"token_type\": \"bearer\"\r\n"
                                "}");

    // The issued token opens the door, as the user it was issued to.
    TAuthInfo info;
    TAuthHttpResponse check;
    // A fresh response record is used, so nothing from issuing the token can pass for the result
    // of this check.
    ASSERT_TRUE(fStore->HTTPAuth(AuthorizedRequest("Bearer " + token.toLatin1()), check, {atToken, atBasic}, info));
    EXPECT_EQ(info.UserID, fAnn);
    EXPECT_EQ(info.UserName, QStringLiteral("ann"));
    EXPECT_EQ(PermissionText(info), QStringLiteral("play"));
}

TEST_F(HttpAuthTest, WrongPasswordAndUnknownUserGetTheSameAnswer)
{
    std::vector<TAuthHttpResponse> answers;
    // A known user with a wrong password, an unknown user with a password that is right for ann,
    // and a form with neither field.
    for (const QByteArray& form : {QByteArray("grant_type=password&username=ann&password=wrong"),
                                  QByteArray("grant_type=password&username=zed&password=p%26ss+w%2Brd"),
                                  QByteArray("grant_type=password")}) {
        SCOPED_TRACE(form.toStdString());
        TAuthHttpResponse response;
        // False here comes with a filled-in 403, whereas a request that is not for the endpoint
        // also returns false but leaves the response untouched; the result alone does not tell the
        // two apart.
        EXPECT_FALSE(fStore->HandleOAuth(TokenRequest(form), response, QStringLiteral("/auth")));
        EXPECT_EQ(response.Status, 403);
        EXPECT_EQ(response.Content, "Access denied");
        answers.push_back(response);
    }
    // Status and content were compared in the loop above; these are the remaining fields in which
    // an answer could reveal whether the user name exists.
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.ContentType, answers[0].ContentType);
        EXPECT_EQ(answer.StatusText, answers[0].StatusText);
        EXPECT_EQ(answer.Headers, answers[0].Headers);
    }
    // None of the refused requests may have stored a token.
    EXPECT_EQ(CountRows(QStringLiteral("auth_tokens")), 0);
}

TEST_F(HttpAuthTest, TokenEndpointRefusesOtherGrantsAndLeavesOtherRequests)
{
    // The last two forms carry ann's valid credentials, so the refusal rests on the grant alone:
    // one has no grant_type, and the capital P in the other shows that the value is compared with
    // regard to case.
    for (const QByteArray& form : {QByteArray("grant_type=refresh_token&refresh_token=abc"),
                                  QByteArray("username=ann&password=p%26ss+w%2Brd"),
                                  QByteArray("grant_type=Password&username=ann&password=p%26ss+w%2Brd")}) {
        SCOPED_TRACE(form.toStdString());
        TAuthHttpResponse response;
        EXPECT_TRUE(fStore->HandleOAuth(TokenRequest(form), response, QStringLiteral("/auth")));
        EXPECT_EQ(response.Status, 500);
        EXPECT_EQ(response.StatusText, QStringLiteral("Internal server error"));
        EXPECT_EQ(response.Content, "Invalid grant_type");
    }

    const QByteArray good = "grant_type=password&username=ann&password=p%26ss+w%2Brd";
    TAuthHttpRequest get = TokenRequest(good);
    get.Method = QStringLiteral("GET");
    // The same valid fields, but in the query and with an empty body.
    TAuthHttpRequest formInQuery = TokenRequest({}, QStringLiteral("/auth/token?") + QString::fromLatin1(good));
    // Each request misses the endpoint in one respect: the method, a trailing slash, the prefix,
    // or the case of the last path part.
    for (const TAuthHttpRequest& request : {get, TokenRequest(good, QStringLiteral("/auth/token/")),
                                            TokenRequest(good, QStringLiteral("/other/token")),
                                            TokenRequest(good, QStringLiteral("/auth/Token"))}) {
        SCOPED_TRACE(request.Method.toStdString() + " " + request.Path.toStdString());
        TAuthHttpResponse response;
        // A value that the endpoint sets in none of the answers tested here, so any write to the
        // status would show.
        response.Status = 299;
        EXPECT_FALSE(fStore->HandleOAuth(request, response, QStringLiteral("/auth")));
        EXPECT_EQ(response.Status, 299) << "a request not for the endpoint is left alone";
        EXPECT_TRUE(response.Content.isEmpty());
    }
    EXPECT_EQ(CountRows(QStringLiteral("auth_tokens")), 0);

    // Credentials in the query of the token path are refused (logs and proxies keep queries),
    // also beside a good form body; no token is issued.
    for (const TAuthHttpRequest& request : {formInQuery, TokenRequest(good, QStringLiteral("/auth/token?password=x"))}) {
        SCOPED_TRACE(request.Path.toStdString());
        TAuthHttpResponse response;
        EXPECT_TRUE(fStore->HandleOAuth(request, response, QStringLiteral("/auth")));
        EXPECT_EQ(response.Status, 400);
        EXPECT_EQ(response.Content, "Credentials are not accepted in the query string");
    }
    EXPECT_EQ(CountRows(QStringLiteral("auth_tokens")), 0);
}

TEST_F(HttpAuthTest, BearerAndBasicChecks)
{
    TAuthHttpResponse issued;
    const QByteArray token = IssueToken(issued)->FindString(QStringLiteral("access_token"), {}).toLatin1();
    QString expiredToken, unused;
    // A second token pair, taken straight from the store, so that one token can expire while the
    // one from the endpoint stays valid.
    fStore->RequestToken(QStringLiteral("ann"), QStringLiteral("p&ss w+rd"), expiredToken, unused);
    {
        // Matches by the token's text, so the row of the first token keeps its expiry time.
        auto update = fDB->PrepareStatement(QStringLiteral("UPDATE auth_tokens SET expires=:e WHERE token=:t"));
        update->SetStringByName(QStringLiteral("e"), QStringLiteral("2000-01-01 00:00:00"));
        update->SetStringByName(QStringLiteral("t"), expiredToken);
        update->ExecuteUpdatePrepared();
    }
    const TAuthTypes both{atToken, atBasic};
    const TAuthTypes tokenOnly{atToken};
    const TAuthTypes basicOnly{atBasic};

    // One request with the authentication types allowed for it, and the outcome expected.
    struct Case {
        const char* Name;
        QByteArray Authorization;  // null: no header
        TAuthTypes Allowed;
        bool Passes;
        int Status;  // when refused: 401 asks for basic credentials, 403 refuses outright
    };
    // The status of a refusal follows from the allowed types and not from what was wrong: wherever
    // basic is allowed it is 401, with tokens only it is 403. The same bad bearer therefore
    // appears with both. The bearer scheme is matched with regard to case, and the reserved name
    // $$$BEARER$$$ sent as a basic user must not let a token in where only basic is allowed.
    const Case cases[] = {
        {"good bearer", "Bearer " + token, both, true, 0},
        {"good bearer, scheme in lower case", "bearer " + token, tokenOnly, false, 403},
        {"good bearer, scheme in lower case, basic allowed", "bearer " + token, both, false, 401},
        {"bad bearer", "Bearer " + QByteArray(16, 'z'), both, false, 401},
        {"bad bearer, tokens only", "Bearer " + QByteArray(16, 'z'), tokenOnly, false, 403},
        {"expired bearer", "Bearer " + expiredToken.toLatin1(), tokenOnly, false, 403},
        {"empty bearer", "Bearer ", both, false, 401},
        {"bearer while only basic is allowed", "Bearer " + token, basicOnly, false, 401},
        {"good basic", Basic("ann:p&ss w+rd"), both, true, 0},
        {"good basic, colon in password", Basic("ann:p&ss w+rd"), basicOnly, true, 0},
        {"basic while only tokens are allowed", Basic("ann:p&ss w+rd"), tokenOnly, false, 403},
        {"bad basic password", Basic("ann:wrong"), both, false, 401},
        {"unknown basic user", Basic("zed:p&ss w+rd"), both, false, 401},
        {"basic without colon", Basic("annp&ss w+rd"), both, false, 401},
        {"basic not base64", "Basic ***", both, false, 401},
        {"basic bearer name with token", Basic("$$$BEARER$$$:" + token), basicOnly, false, 401},
        {"unknown scheme", "Digest username=\"ann\"", both, false, 401},
        {"scheme only", "Basic", both, false, 401},
        {"no header", QByteArray(), both, false, 401},
        {"no header, tokens only", QByteArray(), tokenOnly, false, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAuthHttpResponse response;
        TAuthInfo info;
        // A marker that is not ann's ID: a passing request must replace it, a refused one must
        // leave it as it was.
        info.UserID = -7;
        const bool passes = fStore->HTTPAuth(AuthorizedRequest(c.Authorization), response, c.Allowed, info);
        EXPECT_EQ(passes, c.Passes);
        if (c.Passes) {
            EXPECT_EQ(info.UserID, fAnn);
            EXPECT_EQ(PermissionText(info), QStringLiteral("play"));
            EXPECT_EQ(response.Status, 200) << "a passing request gets no answer set";
            continue;
        }
        EXPECT_EQ(info.UserID, -7);
        EXPECT_EQ(response.Status, c.Status);
        // A 401 must carry the challenge that makes a client ask for a name and password; a 403
        // must not, since basic credentials would not be accepted there.
        if (c.Status == 401) {
            EXPECT_EQ(response.Realm, QStringLiteral("RESTRemote"));
            EXPECT_EQ(response.Header("WWW-Authenticate"), "Basic realm=\"RESTRemote\"");
        } else {
            EXPECT_EQ(response.Content, "Access denied");
            EXPECT_TRUE(response.Header("WWW-Authenticate").isEmpty());
        }
    }
}

TEST_F(HttpAuthTest, DatabaseFailuresBecomeInternalServerErrors)
{
    TAuthHttpResponse issued;
    // The token has to be issued before the table is dropped, because issuing stores it there.
    const QByteArray token = IssueToken(issued)->FindString(QStringLiteral("access_token"), {}).toLatin1();
    fDB->ExecuteDirect(QStringLiteral("DROP TABLE auth_tokens"));

    TAuthHttpResponse check;
    TAuthInfo info;
    // False, since the request may not go on; the 500 sets a failing database apart from a bad
    // token, which would give 403 with tokens only.
    EXPECT_FALSE(fStore->HTTPAuth(AuthorizedRequest("Bearer " + token), check, {atToken}, info));
    EXPECT_EQ(check.Status, 500);
    EXPECT_EQ(check.StatusText, QStringLiteral("Internal server error"));
    EXPECT_TRUE(check.Content.contains("auth_tokens"));

    TAuthHttpResponse issue;
    // The credentials are right, so the failure comes from storing the token. Unlike HTTPAuth,
    // HandleOAuth returns true here, because the request was for the endpoint and has its answer.
    EXPECT_TRUE(fStore->HandleOAuth(TokenRequest("grant_type=password&username=ann&password=p%26ss+w%2Brd"), issue,
                                    QStringLiteral("/auth")));
    EXPECT_EQ(issue.Status, 500);
    EXPECT_EQ(issue.StatusText, QStringLiteral("Internal server error"));

    // Basic still works: the users are untouched.
    TAuthHttpResponse basic;
    EXPECT_TRUE(fStore->HTTPAuth(AuthorizedRequest(Basic("ann:p&ss w+rd")), basic, {atToken, atBasic}, info));
}

// Works on the request record alone, so it needs neither the store nor the fixture.
TEST(HttpAuthRequest, DocumentParametersAndCredentials)
{
    TAuthHttpRequest request;
    request.Path = QStringLiteral("/auth%2Fx/tok%20en?a=1&b=two+words&a=2&flag&c=%C3%BC");
    // Neither the case of the header name and value nor the charset parameter may keep the body
    // from being read as a form.
    request.Headers = {{"CONTENT-TYPE", "Application/X-WWW-Form-Urlencoded; charset=UTF-8"}};
    request.Body = "d=%26&&e=";
    // The query is cut off and the escapes are decoded, so %2F becomes an ordinary slash in the
    // result.
    EXPECT_EQ(AuthRequestDocument(request), QStringLiteral("/auth/x/tok en"));
    // Query fields come first, then body fields, in their order of appearance. Both values of a
    // are kept, a name without an equals sign gets an empty value, a plus becomes a space, %C3%BC
    // is read as UTF-8, and the empty piece between the two ampersands of the body yields nothing:
    // five fields and two make seven.
    const QList<std::pair<QString, QString>> expected = {
        {QStringLiteral("a"), QStringLiteral("1")},        {QStringLiteral("b"), QStringLiteral("two words")},
        {QStringLiteral("a"), QStringLiteral("2")},        {QStringLiteral("flag"), QString()},
        {QStringLiteral("c"), QStringLiteral("ü")},        {QStringLiteral("d"), QStringLiteral("&")},
        {QStringLiteral("e"), QString()}};
    EXPECT_EQ(AuthRequestParams(request), expected);
    // With a=1 and a=2 both present, the first one wins.
    EXPECT_EQ(AuthRequestParam(request, QStringLiteral("a")), QStringLiteral("1"));

    // A body of another content type carries no fields.
    request.Headers = {{"Content-Type", "application/json"}};
    // The five query fields remain; d and e from the body are gone.
    EXPECT_EQ(AuthRequestParams(request).size(), 5);

    QString user, password;
    // The first colon alone separates name and password, so the later ones, even the last, stay in
    // the password. The bytes before it are UTF-8 for ü.
    request.Headers = {{"Authorization", "Basic " + QByteArray("\xc3\xbc:a:b:").toBase64()}};
    ASSERT_TRUE(AuthRequestCredentials(request, user, password));
    EXPECT_EQ(user, QStringLiteral("ü"));
    EXPECT_EQ(password, QStringLiteral("a:b:"));
    request.Headers = {{"Authorization", "Bearer abc"}};
    ASSERT_TRUE(AuthRequestCredentials(request, user, password));
    // A bearer token is reported through the same two outputs, with this reserved name as the user
    // and the token as the password.
    EXPECT_EQ(user, QStringLiteral("$$$BEARER$$$"));
    EXPECT_EQ(password, QStringLiteral("abc"));
    request.Headers = {{"Authorization", "Basic %%%"}};
    EXPECT_FALSE(AuthRequestCredentials(request, user, password));
    // Both still held the bearer values from the call before, so a failure has to clear them and
    // not just return false.
    EXPECT_TRUE(user.isEmpty());
    EXPECT_TRUE(password.isEmpty());
}

TEST_F(HttpAuthTest, RealmIsQuotedSafely)
{
    // A separate store on the same database, because the realm is given at construction; this one
    // contains quotes and a backslash.
    TSimpleAuthManager store(fDB, QStringLiteral("My \"Studio\"\\A"), MakeRef<TNameSetPermissions>());
    TAuthHttpResponse response;
    TAuthInfo info;
    // No header and only basic allowed, which is the case that asks the client for credentials and
    // so sends the realm.
    EXPECT_FALSE(store.HTTPAuth(AuthorizedRequest(QByteArray()), response, {atBasic}, info));
    // Inside the quoted string each quote and each backslash gets a backslash in front, so \A
    // arrives as \\A and the inner quotes do not end the value early.
    EXPECT_EQ(response.Header("WWW-Authenticate"), "Basic realm=\"My \\\"Studio\\\"\\\\A\"");
}
