// REST requests answered by background scripts: the REST remote made by start-up from
// remote.ini offers every request to the scripts of scripting.ini that declare a handler, in
// list order, until one answers; real HTTP requests with curl over loopback.
#include "../app/startup_instance.h"
#include "../app/test_user_store.h"
#include "../classes/test_instance.h"
#include "../log_texts.h"
#include "../net_test_support.h"

#include "classes/json/document_tree.h"
#include "remote/rest/rest_remote.h"
#include "scripting/background/notification_script.h"
#include "scripting/module/scripting_module.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

// curl runs as a child beside the server's threads; after the fork the child only runs exec.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace Qt::StringLiterals;
using namespace scripting;
using startuptest::TStartupInstance;

namespace {

bool WaitLong(const std::function<bool()>& iDone) { return WaitUntil(iDone, std::chrono::seconds(60)); }

// Answers /script/a (with the method and the parameter x) and /script/fail (by raising); sets a
// status and a body for /script/half without answering; its authenticated handler logs.
const QByteArray kFirst = R"(var Ticks: integer;
procedure ONLOAD;
begin
  EnableTimer(10);
end;
procedure ONTIMER;
begin
  Ticks := Ticks + 1;
end;
procedure ONRESTREQUESTRAWUNAUTHENTICATED(const Request: TRawRESTRequest; var Response: TRawRESTResponse);
begin
  if Request.Document = '/script/a' then
  begin
    Response.ResponseNo := 200;
    Response.ContentType := 'text/plain';
    Response.Data := 'A ' + Request.Method + ' ' + Request.Parameters.GetValue('x');
    Response.Handled := True;
  end
  else if Request.Document = '/script/half' then
  begin
    Response.ResponseNo := 200;
    Response.Data := 'half';
  end
  else if Request.Document = '/script/fail' then
    raise Exception.Create('the handler gave up');
end;
procedure ONRESTREQUESTUNAUTHENTICATED(const Request: TRESTRequest; var Response: IPersistentStorage);
var
  Answer: IPersistentObject;
begin
  if Request.Document = '/json/a' then
  begin
    Answer := CreatePersistentObject;
    Answer.SetString('by', 'first');
    Answer.SetString('method', Request.Method);
    Answer.SetString('x', Request.Parameters.GetValue('x'));
    Response := Answer;
  end
  else if (Request.Document = '/json/upload') and (Request.UploadDocument <> nil) then
  begin
    Answer := CreatePersistentObject;
    Answer.SetString('got', Request.UploadDocument.AsObject.FindString('name', '?'));
    Answer.SetNumber('members', Request.UploadDocument.AsObject.GetCount);
    Response := Answer;
  end
  else if Request.Document = '/json/fail' then
    raise Exception.Create('the JSON handler gave up');
end;
procedure ONRESTREQUEST(const Request: TRESTRequest; var Response: IPersistentStorage);
begin
  if Request.Document = '/json/secret' then
    Response := JSONToPersistentStorage('{"by": "first signed in"}');
end;
procedure ONRESTREQUESTRAW(const Request: TRawRESTRequest; var Response: TRawRESTResponse);
begin
  SystemLog('authenticated handler asked');
  Response.ResponseNo := 200;
  Response.Data := 'secret';
  Response.Handled := True;
end;
)";

// Answers /script/a and /script/b, /json/a and /json/b, and signed in /json/secret and
// /json/mine: asked for the ones the first answers only when the first leaves them.
const QByteArray kSecond
    = R"(procedure ONRESTREQUESTUNAUTHENTICATED(const Request: TRESTRequest; var Response: IPersistentStorage);
begin
  if (Request.Document = '/json/a') or (Request.Document = '/json/b') then
    Response := CreatePersistentObject.SetString('by', 'second');
end;
procedure ONRESTREQUEST(const Request: TRESTRequest; var Response: IPersistentStorage);
begin
  if (Request.Document = '/json/secret') or (Request.Document = '/json/mine') then
    Response := CreatePersistentObject.SetString('by', 'second signed in');
end;
procedure ONRESTREQUESTRAWUNAUTHENTICATED(const Request: TRawRESTRequest; var Response: TRawRESTResponse);
begin
  if (Request.Document = '/script/a') or (Request.Document = '/script/b') then
  begin
    Response.ResponseNo := 201;
    Response.ContentType := 'text/plain';
    Response.Data := 'B';
    Response.Handled := True;
  end;
end;
)";

// Switched off: takes no part although it declares the handler.
const QByteArray kDisabled
    = R"(procedure ONRESTREQUESTUNAUTHENTICATED(const Request: TRESTRequest; var Response: IPersistentStorage);
begin
  Response := CreatePersistentObject.SetString('by', 'disabled');
end;
procedure ONRESTREQUESTRAWUNAUTHENTICATED(const Request: TRawRESTRequest; var Response: TRawRESTResponse);
begin
  Response.ResponseNo := 200;
  Response.Data := 'disabled';
  Response.Handled := True;
end;
)";

// One GET over a connection of its own, without a child process (the thread checker allows no
// fork from a process with threads): the status and what follows the headers.
std::pair<int, QByteArray> RawGet(int iPort, const QByteArray& iPath)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit {60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {0, {}};
    }
    const QByteArray request = "GET " + iPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
    QByteArray answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, n);
    ::close(fd);
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return {answer.mid(9, 3).toInt(), end < 0 ? QByteArray() : answer.mid(end + 4)};
}

class ScriptREST : public UserStoreTest {
protected:
    void SetUp() override
    {
        UserStoreTest::SetUp();
        fPort = FreeLoopbackPort();
        QByteArray scripting;
        const std::pair<const char*, const QByteArray*> scripts[]
            = {{"first", &kFirst}, {"second", &kSecond}, {"disabled", &kDisabled}};
        int n = 0;
        for (const auto& [name, text] : scripts) {
            const QString path = Path(QString::fromLatin1(name));
            TStartupInstance::WriteFile(path, *text);
            scripting += "[NotificationScript" + QByteArray::number(n++) + "]\nType=NotificationScript\nEnabled="
                + (text == &kDisabled ? "off" : "on") + "\nFilename=" + path.toUtf8() + "\nAutoReload=on\n";
        }
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"scripting.ini"_s] = scripting;
        options.ConfigFiles[u"remote.ini"_s]
            = "[Remote0]\nType=REST\nEnabled=on\nPort=" + QByteArray::number(fPort) + "\n";
        fRun = std::make_unique<TStartupInstance>(options);
        // The studio's start switches the remotes on with playout and the scripts at start-up.
        fRun->StartPlayout();
        (*fRun)->Startup();
        Ref<TScriptingModule> module = fRun->Module<TScriptingModule>();
        ASSERT_TRUE(module);
        auto* list = dynamic_cast<TNotificationScriptList*>(module->GetNotificationScripts().get());
        ASSERT_TRUE(list);
        fScripts = list->Snapshot();
        ASSERT_EQ(fScripts.size(), 3u);
        ASSERT_TRUE(WaitLong([&] { return fScripts[0]->IsLoaded() && fScripts[1]->IsLoaded(); }));
        // The users live in the instance's own store, where the remote looks for them.
        fDB = (*fRun)->GetAuthDatabaseConnection();
        fStore = std::make_unique<TSimpleAuthManager>(fDB, cRESTRemoteScope, MakeRef<TRESTPermissions>());
        AddUserWithAccess(u"alice"_s, u"secret"_s, u"Scripting"_s);
        AddUserWithAccess(u"bob"_s, u"pw"_s, u"GeneralRead"_s);
    }
    QString Path(const QString& iName) const { return fDir.filePath(iName + u".qvs"_s); }
    TCurlReply Get(const QString& iPath, const QStringList& iArgs = {}) const
    {
        return RunCurl(iArgs + QStringList {u"http://127.0.0.1:%1%2"_s.arg(fPort).arg(iPath)});
    }

    QTemporaryDir fDir;
    int fPort = 0;
    std::unique_ptr<TStartupInstance> fRun;
    std::vector<Ref<INotificationScript>> fScripts;
};

}  // namespace

// The scripts in list order, the JSON handlers (ONRESTREQUESTUNAUTHENTICATED, ONRESTREQUEST)
// as the raw ones: the first that answers wins; a response left unanswered goes on to the next
// script and then to the server, which asks for credentials (401); an exception becomes a 500
// with its message; a disabled script takes no part. The authenticated handlers are asked only
// for a user the server signed in whose permissions name "Scripting", after the JSON and raw
// handlers without sign-in left the request, and a JSON answer comes before the raw handlers.
TEST_F(ScriptREST, RequestsReachTheHandlersInListOrder)
{
    const struct {
        const char* path;
        int status;
        const char* user;  // "name:password"; null: none
        const char* body;  // contained in the body; null: not checked
        const char* json = nullptr;    // the body as this JSON object exactly; null: not checked
        const char* upload = nullptr;  // POSTed as application/json; null: a GET
    } rows[] = {
        {"/json/a?x=7", 200, nullptr, nullptr, R"({"by": "first", "method": "GET", "x": "7"})"},
        {"/json/b", 200, nullptr, nullptr, R"({"by": "second"})"},
        {"/json/upload", 200, nullptr, nullptr, R"({"got": "Ann", "members": 2})", R"({"name": "Ann", "age": 41})"},
        {"/json/fail", 500, nullptr, "the JSON handler gave up"},
        {"/json/secret", 401, nullptr, nullptr},
        {"/json/secret", 200, "alice:secret", nullptr, R"({"by": "first signed in"})"},
        {"/json/mine", 200, "alice:secret", nullptr, R"({"by": "second signed in"})"},
        {"/json/b", 200, "alice:secret", nullptr, R"({"by": "second"})"},
        {"/json/secret", 404, "bob:pw", nullptr},
        {"/script/a?x=7", 200, nullptr, "A GET 7"},
        {"/script/b", 201, nullptr, "B"},
        {"/script/half", 401, nullptr, nullptr},
        {"/script/nothing", 401, nullptr, nullptr},
        {"/script/fail", 500, nullptr, "the handler gave up"},
        {"/script/b", 201, "alice:secret", "B"},
        {"/script/half", 200, "alice:secret", "secret"},
        {"/script/nothing", 404, "bob:pw", nullptr},
    };
    for (const auto& row : rows) {
        QStringList args = row.user ? QStringList {u"-u"_s, QString::fromLatin1(row.user)} : QStringList {};
        if (row.upload)
            args << u"-H"_s << u"Content-Type: application/json"_s << u"--data-binary"_s << QString::fromUtf8(row.upload);
        const TCurlReply reply = Get(QString::fromLatin1(row.path), args);
        EXPECT_EQ(reply.Status, row.status)
            << row.path << " " << (row.user ? row.user : "") << ": " << reply.Body.toStdString();
        if (row.body) {
            EXPECT_TRUE(reply.Body.contains(row.body)) << row.path << ": " << reply.Body.toStdString();
        }
        if (row.json) {
            EXPECT_EQ(QJsonDocument::fromJson(reply.Body).object(), QJsonDocument::fromJson(row.json).object())
                << row.path << " " << (row.user ? row.user : "") << ": " << reply.Body.toStdString();
        }
        EXPECT_FALSE(reply.Body.contains("disabled")) << row.path;
        EXPECT_FALSE(reply.Body.contains("half")) << row.path;
    }
    // Asked once: for alice's /script/half, never without credentials nor for bob.
    int asked = 0;
    for (const QString& text : SystemLogTexts(fRun->get()))
        asked += text == u"authenticated handler asked"_s ? 1 : 0;
    EXPECT_EQ(asked, 1);
}

// 32 clients sending requests without pause while the first script's timer ticks and its file
// is rewritten: the script reloads under them. Every request is answered by one of the two
// scripts (the second while the first is between hosts), none fails, and the clients go on
// until they see the edited script answer.
TEST_F(ScriptREST, ParallelRequestsDuringTimerAndReload)
{
    std::atomic<bool> reloaded {false};
    std::atomic<int> answered {0};
    std::mutex failuresLock;
    QStringList failures;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i)
        clients.emplace_back([&] {
            while (!reloaded && std::chrono::steady_clock::now() < deadline) {
                const auto [status, body] = RawGet(fPort, "/script/a?x=1");
                if (status == 200 && body.contains("A2 GET 1"))
                    reloaded = true;
                else if (!(status == 200 && body.contains("A GET 1")) && !(status == 201 && body.contains("B"))) {
                    std::lock_guard lock(failuresLock);
                    failures << u"%1 %2"_s.arg(status).arg(QString::fromUtf8(body));
                }
                ++answered;
            }
        });
    // Edited once the clients are under way; its time is moved on so the change is seen whatever
    // the file system's time resolution. No ASSERT before the clients are joined.
    EXPECT_TRUE(WaitLong([&] { return answered >= 32; }));
    QByteArray edited = kFirst;
    edited.replace("'A '", "'A2 '");
    TStartupInstance::WriteFile(Path(u"first"_s), edited);
    QFile file(Path(u"first"_s));
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(reloaded.load());
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    EXPECT_GT(answered.load(), 32);
}
