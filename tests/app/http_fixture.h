#pragma once
// Local servers for the HTTP and FTP tests: the Python fixtures in tests/app/fixtures, started
// on 127.0.0.1 with an ephemeral port that is read back from their first line of output, and
// stopped (closing their input, then killing) when the object goes. An HTTPS server gets a
// certificate of a fixture CA made with openssl in a temporary folder.
//
// Servers that cannot start (python3, pyftpdlib or openssl missing) leave Error() set; tests
// skip with it outside CI and fail in CI (SkipOrFail).
#include "../classes/test_instance.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

class QTemporaryDir;

// Byte i of every fixture body.
inline char FixturePatternByte(std::int64_t iOffset)
{
    return char((iOffset * 7 + iOffset / 251) % 256);
}
QByteArray FixturePattern(std::int64_t iOffset, std::int64_t iCount);

// The Python interpreter of the system, which has the Debian modules (pyftpdlib).
QString FixturePython();
// True when CI is "true": a fixture that cannot start is then a failure, not a skip.
bool FixtureInCI();

class TFixtureProcess {
public:
    TFixtureProcess();
    ~TFixtureProcess();
    TFixtureProcess(const TFixtureProcess&) = delete;
    TFixtureProcess& operator=(const TFixtureProcess&) = delete;

    bool Started() const { return fPort > 0; }
    const QString& Error() const { return fError; }
    int Port() const { return fPort; }

protected:
    // Runs the fixture script with iArgs and waits for its "PORT n" line.
    void Start(const QString& iScript, const QStringList& iArgs);
    void SetError(const QString& iError) { fError = iError; }

private:
    // Started with posix_spawn rather than QProcess: the thread sanitizer loses track of the
    // test thread's locks after Qt's process start, and reports races that are none.
    int fPid = -1;
    int fInput = -1;  // the fixture's standard input; closing it stops the fixture
    int fPort = 0;
    QString fError;
};

class THTTPTestServer : public TFixtureProcess {
public:
    // iTLS: HTTPS with a certificate for 127.0.0.1 signed by a fresh fixture CA.
    explicit THTTPTestServer(bool iTLS = false);
    ~THTTPTestServer();

    // "http://127.0.0.1:<port>" (or https) followed by iPathAndQuery ("/data?size=10").
    QString URL(const QString& iPathAndQuery) const;
    // The PEM file of the fixture CA (HTTPS only).
    QString CAFile() const;

private:
    bool fTLS;
    std::unique_ptr<QTemporaryDir> fDir;
};

class TFTPTestServer : public TFixtureProcess {
public:
    static constexpr const char* USER = "station";
    static constexpr const char* PASSWORD = "secret";

    // Serves iRoot read-only; anonymous logins and USER/PASSWORD are accepted.
    explicit TFTPTestServer(const QString& iRoot);
    ~TFTPTestServer();

    // Every login attempt so far, as "user<TAB>password".
    QStringList Logins() const;

private:
    std::unique_ptr<QTemporaryDir> fDir;
};

// A configuration that serves integers too (the HTTP timeout), by category, section and key.
class THTTPTestConfiguration final : public TInterfacedObject, public IConfiguration {
public:
    void SetInteger(const QString& iCategory, const QString& iSection, const QString& iKey, std::int32_t iValue)
    {
        std::lock_guard lock(fMutex);
        fIntegers.insert(Key(iCategory, iSection, iKey), iValue);
    }
    bool ReadOnOff(const QString&, const QString&, const QString&, bool iDefault) override { return iDefault; }
    std::int32_t ReadInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                             std::int32_t iDefault) override
    {
        std::lock_guard lock(fMutex);
        return fIntegers.value(Key(iCategory, iSection, iKey), iDefault);
    }

private:
    static QString Key(const QString& iCategory, const QString& iSection, const QString& iKey)
    {
        return QStringList{iCategory, iSection, iKey}.join(QLatin1Char('\n')).toLower();
    }
    std::mutex fMutex;
    QHash<QString, std::int32_t> fIntegers;
};

// An instance with a capturing system log and the configuration above.
class THTTPTestInstance final : public TInterfacedObject, public IInstanceData {
public:
    THTTPTestInstance() : fLog(new TTestSystemLog()), fConfig(new THTTPTestConfiguration()) {}
    IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
    ISystemLog* GetSystemLog() override { return fLog.get(); }
    IConfiguration* GetConfig() override { return fConfig.get(); }
    bool HasOption(TGlobalOption) override { return false; }

    TTestSystemLog& Log() { return *fLog; }
    THTTPTestConfiguration& Config() { return *fConfig; }

private:
    Ref<TTestSystemLog> fLog;
    Ref<THTTPTestConfiguration> fConfig;
};
