// The device actions on instances the program's start-up makes: bytes to a serial port through
// a socat pseudo-terminal pair (read at its far end), an unknown port; mute and unmute of the
// private PulseAudio server's null sink through ALSA's pulse control plugin, seen by pactl.
//
// The binary points ALSA at a configuration of its own before anything reads ALSA's: the
// "default" control device is the pulse plugin, so mixer 0 is the sound server's sink and source.
#include "tools/actions/action_list.h"
#include "tools/actions/device_actions.h"

#include "classes/texts/value_text.h"  // EConvertError
#include "classes/xml/sxml.h"

#include "../app/startup_instance.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../log_texts.h"
#include "../pty_pair.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

// ALSA's own configuration with the pulse plugin as the default control device, set before main.
struct TAlsaPulseControl {
    QString Folder;
    TAlsaPulseControl()
    {
        char pattern[] = "/tmp/sendalon_alsa_mixer_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        Folder = QString::fromLocal8Bit(pattern);
        QFile config(Folder + u"/asound.conf"_s);
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write("ctl.!default {\n    type pulse\n}\n");
        config.close();
        const QByteArray path = "/usr/share/alsa/alsa.conf:" + QFile::encodeName(config.fileName());
        setenv("ALSA_CONFIG_PATH", path.constData(), 1);
        if (const char* server = std::getenv("SENDALON_TEST_PULSE_SERVER"))
            setenv("PULSE_SERVER", server, 1);
    }
    ~TAlsaPulseControl()
    {
        if (!Folder.isEmpty())
            QDir(Folder).removeRecursively();
    }
};
const TAlsaPulseControl kAlsaPulseControl;

Ref<IAction> ReadAction(IInstanceData* iInstance, const QString& iElement)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList>"_s + iElement + u"</ActionList>"_s)->GetDocumentElement().get());
    return list->GetActionCount() == 1 ? list->GetItem(0) : Ref<IAction>();
}

// A service that is missing fails the test in CI and skips it elsewhere.
bool InCI() { return qEnvironmentVariable("CI") == u"true"_s; }

QString ErrorOf(IAction& iAction)
{
    try {
        iAction.Execute(0, 0);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Serial port


QString Escape(const QString& iText)
{
    return iText.toHtmlEscaped();
}

TEST(ComPortAction, SendsTheBytesItsDataStandsForToThePort)
{
    TPtyPair pty;
    if (!pty.IsUp()) {
        if (InCI())
            FAIL() << "no socat pseudo-terminal pair";
        GTEST_SKIP() << "socat is not installed";
    }
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"serial.ini"_s] = u"[COM7]\nDevice=%1\n"_s.arg(pty.Device()).toUtf8();
    TStartupInstance station(options);
    ASSERT_TRUE(station->GetSerialPortManager()) << "the program makes no serial port manager";

    const auto send = [&](const QString& iData) {
        return ReadAction(station.get(), u"<Action Class=\"ComPortSend\"><Port>COM7</Port><Data>%1</Data></Action>"_s.arg(
                                              Escape(iData)));
    };
    // After each case a marker goes out the same way: what arrives before it is the case's.
    Ref<IAction> marker = send(u"$7C"_s);
    ASSERT_TRUE(marker);
    struct TCase {
        QString Data;
        QByteArray Bytes;
        bool Fails;
    };
    const TCase cases[] = {
        {u"$0D0A"_s, QByteArray("\r\n"), false},
        {u"$414"_s, QByteArray("A"), false},  // the odd last digit is dropped
        {u"$$41"_s, QByteArray("$41"), false},
        {u"$"_s, QByteArray(), false},
        {u"Hello"_s, QByteArray("Hello"), false},
        {u"$ZZ"_s, QByteArray(), true},
        {u"$41ZZ42"_s, QByteArray(), true},  // nothing of a text with a bad pair goes out
        {u"$00FFab"_s, QByteArray("\x00\xFF\xAB", 3), false},
        {u"caf\u00e9"_s, QByteArray("caf\xE9"), false},  // one byte a character
        {u"5 \u20ac"_s, QByteArray(), true},             // beyond one byte: nothing goes out
        {u"\U0001F600"_s, QByteArray(), true},
        {u"%T{hh}"_s, QByteArray("%T{hh}"), false},     // no variables
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Data.toStdString());
        Ref<IAction> action = send(c.Data);
        ASSERT_TRUE(action);
        const QString error = ErrorOf(*action);
        EXPECT_EQ(!error.isEmpty(), c.Fails) << error.toStdString();
        EXPECT_EQ(ErrorOf(*marker), QString());
        EXPECT_EQ(pty.ReadUntil('|').toHex(' '), c.Bytes.toHex(' '));
    }
    EXPECT_THROW(ComPortDataBytes(u"$ZZ"_s), EConvertError);
    EXPECT_THROW(ComPortDataBytes(u"\u0100"_s), EConvertError);
    EXPECT_EQ(ComPortDataBytes(u"\u00ff"_s), QByteArray("\xFF"));

    Ref<IAction> unknown = ReadAction(station.get(), u"<Action Class=\"ComPortSend\"><Port>COM49</Port><Data>x</Data></Action>"_s);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->GetCaption(), u"Send data to serial port (COM49, x)"_s);
    EXPECT_EQ(ErrorOf(*unknown), u"Invalid serial port: COM49"_s);
}

// ---------------------------------------------------------------------------------------------
// Mixer

// "yes" or "no" as pactl reports the mute state of the null sink; empty when pactl fails.
QString SinkMute(const QString& iServer)
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"-s"_s, iServer, u"get-sink-mute"_s, u"sendalon_test"_s});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return {};
    return QString::fromUtf8(pactl.readAllStandardOutput()).remove(u"Mute:"_s).trimmed();
}

bool SetSinkMute(const QString& iServer, bool iMuted)
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"-s"_s, iServer, u"set-sink-mute"_s, u"sendalon_test"_s, iMuted ? u"1"_s : u"0"_s});
    return pactl.waitForFinished(10000) && pactl.exitCode() == 0;
}

TEST(MixerActions, MuteAndUnmuteTheSoundServersSink)
{
    const QString server = qEnvironmentVariable("SENDALON_TEST_PULSE_SERVER");
    if (server.isEmpty() || SinkMute(server).isEmpty()) {
        if (InCI())
            FAIL() << "the PulseAudio service is not running";
        GTEST_SKIP() << "the PulseAudio service is not running (scripts/services/pulseaudio.sh)";
    }
    TStartupInstance instance(OfflineStartup());
    struct TCase {
        QString Element;
        bool Before;
        QString After;
        bool Fails;
    };
    const TCase cases[] = {
        // The playback direction as a whole ("(All channels)").
        {u"<Action Class=\"MuteMixer\"><Source>-1</Source></Action>"_s, false, u"yes"_s, false},
        {u"<Action Class=\"UnmuteMixer\"><Source>-1</Source></Action>"_s, true, u"no"_s, false},
        // Its first element: the sink's own control.
        {u"<Action Class=\"MuteMixer\"/>"_s, false, u"yes"_s, false},
        {u"<Action Class=\"UnmuteMixer\"/>"_s, true, u"no"_s, false},
        // A mixer, a destination or a line the machine does not have changes nothing, and the
        // action says so.
        {u"<Action Class=\"MuteMixer\"><Device>40</Device><Source>-1</Source></Action>"_s, false, u"no"_s, true},
        {u"<Action Class=\"MuteMixer\"><Destination>5</Destination><Source>-1</Source></Action>"_s, false, u"no"_s, true},
        {u"<Action Class=\"UnmuteMixer\"><Source>3</Source></Action>"_s, true, u"yes"_s, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Element.toStdString());
        ASSERT_TRUE(SetSinkMute(server, c.Before));
        Ref<IAction> action = ReadAction(instance.get(), c.Element);
        ASSERT_TRUE(action);
        const QString error = ErrorOf(*action);
        EXPECT_EQ(!error.isEmpty(), c.Fails) << error.toStdString();
        EXPECT_TRUE(WaitUntil([&] { return SinkMute(server) == c.After; }, std::chrono::seconds(5)))
            << "pactl says " << SinkMute(server).toStdString();
    }
    SetSinkMute(server, false);
}

TEST(DeviceActions, StoredFormsAndCaptions)
{
    TStartupInstance instance(OfflineStartup());
    struct TCase {
        QString Element;
        QString Caption;
        QString Category;
        int Device, Destination, Source;
    };
    const TCase cases[] = {
        {u"<Action Class=\"MuteMixer\"><Device>1</Device><Destination>1</Destination><Source>-1</Source></Action>"_s,
         u"Mute mixer channel"_s, u"Mixer"_s, 1, 1, -1},
        {u"<Action Class=\"UnmuteMixer\"/>"_s, u"Unmute mixer channel"_s, u"Mixer"_s, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Element.toStdString());
        Ref<IBaseMixerAction> action = QueryRef<IBaseMixerAction>(ReadAction(instance.get(), c.Element));
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetCaption(), c.Caption);
        EXPECT_EQ(action->GetDevice(), c.Device);
        EXPECT_EQ(action->GetDestination(), c.Destination);
        EXPECT_EQ(action->GetSource(), c.Source);
        Ref<TActionList> list = Create<TActionList>(instance.get());
        list->Add(action.get());
        const QString written = list->GetXML(false);
        Ref<TActionList> again = Create<TActionList>(instance.get());
        again->LoadFromXML(CreateXMLDocFromXML(written)->GetDocumentElement().get());
        EXPECT_EQ(again->GetXML(false), written);
    }
    Ref<IAction> port = ReadAction(instance.get(), u"<Action Class=\"ComPortSend\"><Port>COM1</Port><Data>$0D</Data></Action>"_s);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->GetCaption(), u"Send data to serial port (COM1, $0D)"_s);
}

}  // namespace
