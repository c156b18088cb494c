// Scripts reaching this machine's devices through the core functions, on an instance made by the
// program's start-up: background scripts of part "scripting" open a serial port with ComPort
// (its device one end of a socat pseudo-terminal pair) and take what arrives in ONSERIALDATA;
// MixerCount and Mixer answer with the sound card mixers ALSA offers ("default" first, then one
// per card), "default" pointed by the test's own ALSA configuration at a control that does not
// exist or at a null sink of the test sound server.
#include "../app/startup_instance.h"
#include "../log_texts.h"
#include "../pty_pair.h"
#include "../script/script_test_support.h"

#include "scripting/background/notification_script.h"
#include "scripting/core/core_library.h"
#include "scripting/module/scripting_module.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace Qt::StringLiterals;
using namespace scripting;
using startuptest::TStartupInstance;

namespace {

bool WaitUntil(const std::function<bool()>& iDone)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone()) {
        if (timer.elapsed() > 30000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// ALSA's configuration of this binary: the system's files, then a file of the test's own that
// each test rewrites (ALSA reads its files again when one of them changed). Set before any test
// runs, so no thread asks ALSA while the variable changes.

QString PulseServer() { return QString::fromLocal8Bit(qgetenv("SENDALON_TEST_PULSE_SERVER")); }

class TAlsaConfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        fFile = fDir.filePath(u"asound.conf"_s);
        Write("");
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + QFile::encodeName(fFile)).constData(), 1);
    }
    // The file's time moves on with each write: a change within the file system's time
    // resolution would go unseen.
    static void Write(const QByteArray& iText)
    {
        QFile file(fFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(iText);
        file.flush();  // a write after the time is set would set it again
        file.setFileTime(QDateTime::currentDateTime().addSecs(++fWrites * 2), QFileDevice::FileModificationTime);
    }

private:
    QTemporaryDir fDir;
    static inline QString fFile;
    static inline int fWrites = 0;
};
[[maybe_unused]] ::testing::Environment* const kAlsaConfig = ::testing::AddGlobalTestEnvironment(new TAlsaConfigEnvironment);

QString Pactl(const QStringList& iArguments)
{
    QProcess pactl;
    pactl.start(u"pactl"_s, QStringList{u"-s"_s, PulseServer()} + iArguments);
    if (!pactl.waitForFinished(30000))
        return u"<pactl did not finish>"_s;
    return QString::fromLocal8Bit(pactl.readAllStandardOutput()).trimmed();
}

// ---------------------------------------------------------------------------------------------
// Serial ports

// Opens COM7 at load and sends back what arrives on it; the names it may not have are refused.
const QByteArray kSerialScript = R"(var
  Port: IComPort;

procedure ONLOAD;
begin
  try ComPort('COM9'); except on E: Exception do SystemLog('refused ' + E.Message); end;
  try ComPort('com7'); except on E: Exception do SystemLog('refused ' + E.Message); end;
  Port := ComPort('COM7');
  Port.SetParameters(19200, 8, 1, 'N');
  Port.Open;
  SystemLog('opened COM' + IntToStr(Port.GetPort));
end;

procedure ONSERIALDATA(iPort: string; iData: AnsiString);
begin
  SystemLog('opener heard ' + iPort + ' ' + IntToStr(Length(iData)));
  Port.SendStr(iData);
end;
)";

// Only listens: the port's bytes reach every script that declares the procedure.
const QByteArray kListenerScript = R"(procedure ONSERIALDATA(iPort: string; iData: AnsiString);
begin
  SystemLog('listener heard ' + iPort + ' ' + IntToStr(Length(iData)));
end;
)";

// The bytes the log lines "<who> heard COM7 <n>" add up to.
int BytesHeard(IInstanceData* iInstance, const QString& iWho)
{
    static const QRegularExpression line(u"^(\\w+) heard (\\w+) (\\d+)$"_s);
    int total = 0;
    for (const QString& text : SystemLogTexts(iInstance)) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch() && m.captured(1) == iWho && m.captured(2) == u"COM7"_s)
            total += m.captured(3).toInt();
    }
    return total;
}

TEST(ScriptDevices, AScriptOpensASerialPortAndItsBytesReachOnSerialData)
{
    if (!TPtyPair::Available())
        GTEST_SKIP() << "socat is not installed (scripts/deps/remote.txt)";
    TPtyPair pair;
    ASSERT_TRUE(pair.IsUp()) << "socat made no pty pair";
    QTemporaryDir dir;
    const QString opener = dir.filePath(u"opener.qvs"_s), listener = dir.filePath(u"listener.qvs"_s);
    TStartupInstance::WriteFile(opener, kSerialScript);
    TStartupInstance::WriteFile(listener, kListenerScript);
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"serial.ini"_s] = "[COM7]\nDevice=" + pair.Device().toLocal8Bit() + "\n[COM9]\nDevice=/nonexistent/tty-gone\n";
    QByteArray scripting;
    int n = 0;
    for (const QString& file : {opener, listener})
        scripting += "[NotificationScript" + QByteArray::number(n++) + "]\nType=NotificationScript\nEnabled=on\nFilename="
                     + file.toUtf8() + "\n";
    options.ConfigFiles[u"scripting.ini"_s] = scripting;
    TStartupInstance run(options);
    run->Startup();
    // Both loaded: a script takes the messages that come after its load.
    Ref<TScriptingModule> module = run.Module<TScriptingModule>();
    ASSERT_TRUE(module);
    auto* list = dynamic_cast<TNotificationScriptList*>(module->GetNotificationScripts().get());
    ASSERT_TRUE(list);
    const std::vector<Ref<INotificationScript>> scripts = list->Snapshot();
    ASSERT_EQ(scripts.size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return scripts[0]->IsLoaded() && scripts[1]->IsLoaded(); }))
        << SystemLogTexts(run.get()).join(u'\n').toStdString();
    ASSERT_TRUE(SystemLogTexts(run.get()).contains(u"opened COM7"_s)) << SystemLogTexts(run.get()).join(u'\n').toStdString();
    const QStringList log = SystemLogTexts(run.get());
    EXPECT_TRUE(log.contains(u"refused Invalid serial port: COM9"_s)) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(u"refused Invalid serial port: com7"_s));
    // The script's port is the instance's shared one, opened.
    ASSERT_TRUE(run->GetSerialPortManager());
    EXPECT_TRUE(run->GetSerialPortManager()->GetPort(u"COM7"_s)->IsOpen());

    QByteArray block;
    for (int i = 0; i < 3000; ++i)
        block += char('a' + i % 26);
    const struct {
        const char* Name;
        QByteArray Bytes;
    } rows[] = {
        {"a line of text", "hello\r\n"},
        {"NUL and bytes above 127", QByteArray("\x00\xe9\xff\x80\x7f", 5)},
        {"a block larger than one read", block},
    };
    int sent = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        pair.Write(row.Bytes);
        sent += int(row.Bytes.size());
        // Sent back by the script byte for byte, however the port cut the bytes up.
        EXPECT_EQ(pair.Read(row.Bytes.size()).toHex(), row.Bytes.toHex());
        EXPECT_TRUE(WaitUntil([&] { return BytesHeard(run.get(), u"opener"_s) == sent && BytesHeard(run.get(), u"listener"_s) == sent; }))
            << "opener " << BytesHeard(run.get(), u"opener"_s) << ", listener " << BytesHeard(run.get(), u"listener"_s) << " of "
            << sent;
    }
    EXPECT_EQ(pair.Surplus(), QByteArray()) << "nothing is sent twice";
    EXPECT_TRUE(SystemLogTexts(run.get(), SendalonTypes::lcError).filter(u"background script"_s).isEmpty())
        << SystemLogTexts(run.get(), SendalonTypes::lcError).join(u'\n').toStdString();
    run->Shutdown();
}

// ---------------------------------------------------------------------------------------------
// Sound card mixers

// The mixers ALSA offers this binary: "default", then one per card of the machine.
int MachineMixerCount()
{
    return 1 + int(QDir(u"/dev/snd"_s).entryList({u"controlC*"_s}, QDir::System | QDir::Files).size());
}

class ScriptMixers : public ::testing::Test {
protected:
    ScriptMixers() : fRun(startuptest::OfflineStartup()) {}
    script::test::TRunResult Run(const QString& iSource)
    {
        script::TScriptHostOptions options = InstanceScriptHostOptions(fRun.get());
        return script::test::RunScript(iSource, &options);
    }
    TStartupInstance fRun;
};

// With "default" standing for no control at all (a machine without a card and without a sound
// server's control), the count still names it, and opening it fails with ALSA's reason.
TEST_F(ScriptMixers, CountTheMachinesMixersAndRefuseOnesThatCannotOpen)
{
    TAlsaConfigEnvironment::Write("ctl.!default {\n    type hw\n    card 63\n}\n");
    const int count = MachineMixerCount();
    const script::test::TRunResult r = Run(u"var m: IMixer;\nbegin\n  WriteLn(IntToStr(MixerCount));\n"
                                           "  try m := Mixer(MixerCount); except on E: Exception do WriteLn(E.Message); end;\n"
                                           "  try m := Mixer(-1); except on E: Exception do WriteLn(E.Message); end;\n"
                                           "  try m := Mixer(0); except on E: Exception do WriteLn(E.Message); end;\n"
                                           "  if m = nil then WriteLn('no mixer');\nend."_s);
    ASSERT_EQ(r.error, QString()) << r.error.toStdString();
    const QStringList lines = r.output.split(u'\n');
    ASSERT_GE(lines.size(), 5) << r.output.toStdString();
    EXPECT_EQ(lines[0], QString::number(count));
    EXPECT_EQ(lines[1], u"Invalid mixer index: %1"_s.arg(count));
    EXPECT_EQ(lines[2], u"Invalid mixer index: -1"_s);
    EXPECT_TRUE(lines[3].startsWith(u"Cannot open mixer \"default\": "_s)) << lines[3].toStdString();
    EXPECT_GT(lines[3].size(), int(u"Cannot open mixer \"default\": "_s.size())) << "ALSA's reason follows";
    EXPECT_EQ(lines[4], u"no mixer"_s);
}

// "default" as the test sound server's control of a null sink of the test's own: what the
// script sets is what the server has, read back with pactl.
TEST_F(ScriptMixers, AScriptSetsTheVolumeAndMuteOfAMixerLine)
{
    if (PulseServer().isEmpty() || QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
        GTEST_SKIP() << "no test sound server (SENDALON_TEST_PULSE_SERVER, scripts/services/pulseaudio.sh) or pactl";
    const QString sink = u"sendalon_script_mixer"_s;
    const QString module = Pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + sink, u"channels=2"_s});
    ASSERT_GT(module.toInt(), 0) << module.toStdString();
    struct TUnload {
        QString Module;
        ~TUnload() { Pactl({u"unload-module"_s, Module}); }
    } unload{module};
    TAlsaConfigEnvironment::Write(u"ctl.!default {\n    type pulse\n    server \"%1\"\n    device \"%2\"\n}\n"_s.arg(PulseServer(), sink).toUtf8());
    Pactl({u"set-sink-mute"_s, sink, u"0"_s});

    const script::test::TRunResult r = Run(u"var m: IMixer; l, r: integer;\nbegin\n  m := Mixer(0);\n"
                                           "  WriteLn(IntToStr(m.GetDestinationCount));\n"
                                           "  m.SetVolume(0, 0, 32768, 16384);\n  m.GetVolume(0, 0, l, r);\n"
                                           "  WriteLn(IntToStr(l) + ' ' + IntToStr(r));\n  m.Mute(0, 0);\n"
                                           "  if m.IsMuted(0, 0) then WriteLn('muted');\n"
                                           "  try m.SetVolume(7, 0, 1, 1); except on E: Exception do WriteLn(E.Message); end;\n"
                                           "  if m.GetProductName <> '' then WriteLn('named');\nend."_s);
    ASSERT_EQ(r.error, QString()) << r.error.toStdString();
    const QStringList lines = r.output.split(u'\n');
    ASSERT_GE(lines.size(), 5) << r.output.toStdString();
    EXPECT_EQ(lines[0], u"2"_s) << "playback and capture";
    EXPECT_EQ(lines[1], u"32768 16384"_s);
    EXPECT_EQ(lines[2], u"muted"_s);
    EXPECT_TRUE(lines[3].startsWith(u"Mixer \""_s) && lines[3].endsWith(u"\" has no destination 7"_s)) << lines[3].toStdString();
    EXPECT_EQ(lines[4], u"named"_s);
    // The server's own units: 32768 of 65535 is 32769 of its 65536.
    const QString volume = Pactl({u"get-sink-volume"_s, sink});
    EXPECT_TRUE(volume.contains(u"front-left: 32769 /"_s) && volume.contains(u"front-right: 16384 /"_s)) << volume.toStdString();
    EXPECT_EQ(Pactl({u"get-sink-mute"_s, sink}), u"Mute: yes"_s);
}

}  // namespace
