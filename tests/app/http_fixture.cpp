/*
 * Runs local HTTP, HTTPS and FTP servers as Python child processes for tests. Each server
 * constructor passes script arguments to Start, which spawns the interpreter and reads its output
 * until a port line arrives; URL then builds addresses from that port. The TLS variant first has
 * openssl create a throwaway CA and a server certificate in a temporary folder. Constructors
 * report failure by storing an error text and returning early, so a caller has to look at the
 * error before using a server. The input pipe stays open for the child's lifetime, since closing
 * it is the signal to quit.
 */
#include "http_fixture.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

QString FixtureScript(const QString& iName)
{
    return QStringLiteral(SENDALON_HTTP_FIXTURES) + u'/' + iName;
}

// A child process with its standard input and output on pipes (error output joins the output
// when iMergeErrors, else goes to /dev/null).
struct TChild {
    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
};

// On success the caller owns both descriptors in oChild and must reap the pid. On failure oChild
// stays untouched, both pipes are closed and oError holds the reason.
bool SpawnChild(const QString& iProgram, const QStringList& iArgs, const QString& iFolder, bool iMergeErrors,
                TChild& oChild, QString& oError)
{
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's pipe ends out of this child and of others started later; a
    // stray copy of a write end would hold back end-of-file. The dup2 actions below give the child
    // copies without that flag.
    if (pipe2(input, O_CLOEXEC) != 0) {
        oError = u"pipe failed"_s;
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        oError = u"pipe failed"_s;
        return false;
    }
    std::vector<QByteArray> storage;
    storage.push_back(iProgram.toLocal8Bit());
    for (const QString& arg : iArgs)
        storage.push_back(arg.toLocal8Bit());
    // argv holds pointers into storage, so storage is filled completely first and has to outlive
    // the spawn call.
    std::vector<char*> argv;
    for (QByteArray& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (iMergeErrors)
        posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // An empty folder leaves the child in the parent's working directory.
    const QByteArray folder = iFolder.toLocal8Bit();
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = -1;
    // Searches PATH when the program name has no slash. The error number is the return value, not
    // errno, hence strerror(result) below.
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. While it held output[1] itself, reading the output would
    // never reach end-of-file.
    close(input[0]);
    close(output[1]);
    if (result != 0) {
        close(input[1]);
        close(output[0]);
        oError = u"%1 did not start: %2"_s.arg(iProgram, QString::fromLocal8Bit(strerror(result)));
        return false;
    }
    oChild = {pid, input[1], output[0]};
    return true;
}

// Reads what is there within iTimeoutMs; false at the end of the output or on timeout.
bool ReadSome(int iFd, QByteArray& ioText, int iTimeoutMs)
{
    pollfd fd{iFd, POLLIN, 0};
    // A closed pipe also wakes poll, and read then returns 0, so end of output is noticed without
    // waiting out the timeout.
    if (poll(&fd, 1, iTimeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = read(iFd, buffer, sizeof(buffer));
    if (n <= 0)
        return false;
    ioText.append(buffer, n);
    return true;
}

// Waits up to iTimeoutMs for the child to end; kills it after that. Its exit code, -1 when
// killed or abnormal.
int EndChild(pid_t iPid, int iTimeoutMs)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG makes this a poll every 5 ms, which is what allows a deadline.
        if (waitpid(iPid, &status, WNOHANG) == iPid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(iPid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends soon; it reaps the child, which would
    // otherwise remain a zombie.
    waitpid(iPid, &status, 0);
    return -1;
}

// Runs a short tool to its end; the error text (empty on success).
QString RunTool(const QString& iProgram, const QStringList& iArgs, const QString& iFolder)
{
    TChild child;
    QString error;
    if (!SpawnChild(iProgram, iArgs, iFolder, true, child, error))
        return error;
    // A tool that tries to read its input gets end-of-file at once instead of waiting for an
    // answer.
    close(child.Input);
    QByteArray output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reading goes on until end of output, a second without output, or 30 seconds in total.
    // Draining the pipe keeps a talkative tool from blocking on a full one.
    while (std::chrono::steady_clock::now() < deadline && ReadSome(child.Output, output, 1000)) {
    }
    close(child.Output);
    const int code = EndChild(child.Pid, 1000);
    if (code != 0)
        return u"%1 %2 failed: %3"_s.arg(iProgram, iArgs.join(u' '), QString::fromLocal8Bit(output));
    return {};
}

}  // namespace

// Bytes depend on the absolute offset, so a range equals the same slice of the whole: offset 100,
// count 3 gives the bytes for 100, 101 and 102.
QByteArray FixturePattern(std::int64_t iOffset, std::int64_t iCount)
{
    QByteArray bytes(qsizetype(iCount), Qt::Uninitialized);
    for (std::int64_t i = 0; i < iCount; ++i)
        bytes[qsizetype(i)] = FixturePatternByte(iOffset + i);
    return bytes;
}

QString FixturePython()
{
    if (QFileInfo::exists(u"/usr/bin/python3"_s))
        return u"/usr/bin/python3"_s;
    // The bare name relies on the PATH search in SpawnChild.
    return u"python3"_s;
}

bool FixtureInCI()
{
    // Only the exact text "true" counts; "1" or an unset variable gives false.
    return qEnvironmentVariable("CI") == u"true"_s;
}

// ---------------------------------------------------------------------------------------------

TFixtureProcess::TFixtureProcess() = default;

TFixtureProcess::~TFixtureProcess()
{
    // The fixtures end themselves when their input closes; a kill covers one that hangs.
    if (fInput >= 0)
        close(fInput);
    if (fPid > 0)
        EndChild(fPid, 2000);
}

void TFixtureProcess::Start(const QString& iScript, const QStringList& iArgs)
{
    TChild child;
    if (!SpawnChild(FixturePython(), QStringList{FixtureScript(iScript)} + iArgs, QString(), false, child, fError))
        return;
    fPid = child.Pid;
    fInput = child.Input;
    QByteArray output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const qsizetype at = output.indexOf("PORT ");
        const qsizetype end = at >= 0 ? output.indexOf('\n', at) : -1;
        // Output may arrive in pieces, so the number is taken only once its newline is there. For
        // "PORT 8080\n", at is 0 and end is 9, so mid(5, 4) yields "8080".
        if (end > at) {
            fPort = output.mid(at + 5, end - at - 5).trimmed().toInt();
            break;
        }
        // False means either silence for 200 ms or end of output; waitpid tells whether the child
        // has died.
        if (!ReadSome(child.Output, output, 200)) {
            int status = 0;
            if (waitpid(fPid, &status, WNOHANG) == fPid) {
                // The child is already reaped, so the destructor must not wait for or kill this
                // pid, which the system may reuse.
                fPid = -1;
                break;
            }
        }
    }
    // Nothing more is read: the fixtures write nothing after their port.
    close(child.Output);
    if (fPort <= 0)
        fError = u"%1 did not report its port (are python3 and its modules installed?): %2"_s.arg(
            iScript, QString::fromLocal8Bit(output));
}

// ---------------------------------------------------------------------------------------------

THTTPTestServer::THTTPTestServer(bool iTLS) : fTLS(iTLS)
{
    if (!iTLS) {
        Start(u"http_server.py"_s, {});
        return;
    }
    fDir = std::make_unique<QTemporaryDir>();
    if (!fDir->isValid()) {
        SetError(u"no temporary folder for the fixture CA"_s);
        return;
    }
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty()) {
        SetError(u"openssl is not installed"_s);
        return;
    }
    const QString dir = fDir->path();
    {
        QFile ext(dir + u"/server.ext"_s);
        if (!ext.open(QIODevice::WriteOnly)) {
            SetError(u"cannot write the certificate extensions"_s);
            return;
        }
        ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    }
    const QStringList ecKey{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    // Order matters: the self-signed CA, then the server's key and request, then the CA's
    // signature on that request. The names are relative because each step runs in the temporary
    // folder.
    const QList<QStringList> steps{
        QStringList{u"req"_s, u"-x509"_s} + ecKey +
            QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                        u"/CN=Fixture Test CA"_s, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                        u"keyUsage=critical,keyCertSign,cRLSign"_s},
        QStringList{u"req"_s} + ecKey +
            QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s},
        QStringList{u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
                    u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s, u"-days"_s, u"2"_s, u"-extfile"_s,
                    u"server.ext"_s},
    };
    for (const QStringList& step : steps) {
        const QString error = RunTool(openssl, step, dir);
        if (!error.isEmpty()) {
            SetError(error);
            return;
        }
    }
    Start(u"http_server.py"_s, {u"--cert"_s, dir + u"/server.pem"_s, u"--key"_s, dir + u"/server.key"_s});
}

THTTPTestServer::~THTTPTestServer() = default;

QString THTTPTestServer::URL(const QString& iPathAndQuery) const
{
    // The path goes in last because arg() would take a percent sequence in it, such as "%20", for
    // a placeholder in a later call.
    return u"%1://127.0.0.1:%2%3"_s.arg(fTLS ? u"https"_s : u"http"_s).arg(Port()).arg(iPathAndQuery);
}

QString THTTPTestServer::CAFile() const
{
    // Empty for plain HTTP, where no folder is created.
    return fDir ? fDir->path() + u"/ca.pem"_s : QString();
}

// ---------------------------------------------------------------------------------------------

TFTPTestServer::TFTPTestServer(const QString& iRoot) : fDir(std::make_unique<QTemporaryDir>())
{
    if (!fDir->isValid()) {
        SetError(u"no temporary folder for the FTP log"_s);
        return;
    }
    Start(u"ftp_server.py"_s, {u"--root"_s, iRoot, u"--log"_s, fDir->path() + u"/logins.txt"_s, u"--user"_s,
                              QString::fromLatin1(USER), u"--password"_s, QString::fromLatin1(PASSWORD)});
}

TFTPTestServer::~TFTPTestServer() = default;

QStringList TFTPTestServer::Logins() const
{
    QFile log(fDir->path() + u"/logins.txt"_s);
    // A log that cannot be opened, for instance because it does not exist yet, reads as no logins.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return lines;
}
