#pragma once
// Xvfb for tests that run the real studio: it picks a free display number itself and writes it
// to its standard output once it accepts clients, so test runs side by side never share one. It
// never resets: by default an X server resets when its last client leaves, and a client that
// connects during the reset is refused ("could not connect to display"); the tests' xdotool runs
// come and go before the program under test has connected.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Starts iXvfb in ioDisplay with one screen of the size; the display's name (":N"), or an empty
// name and oError saying why.
inline QString StartVirtualDisplay(QProcess& ioDisplay, const QString& iXvfb, int iWidth, int iHeight, QString& oError)
{
    using namespace Qt::StringLiterals;
    ioDisplay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ioDisplay.start(iXvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"%1x%2x24"_s.arg(iWidth).arg(iHeight),
                            u"-nolisten"_s, u"tcp"_s, u"-noreset"_s});
    if (!ioDisplay.waitForStarted(30000)) {
        oError = ioDisplay.errorString();
        return {};
    }
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    while (!number.contains('\n') && ioDisplay.state() == QProcess::Running && waited.elapsed() < 60000) {
        ioDisplay.waitForReadyRead(100);
        number += ioDisplay.readAllStandardOutput();
    }
    if (ioDisplay.state() != QProcess::Running) {
        oError = u"the virtual display ended at once"_s;
        return {};
    }
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (!number.contains('\n') || !ok) {
        oError = u"the virtual display did not start: \"%1\""_s.arg(QString::fromLatin1(number));
        return {};
    }
    return u":%1"_s.arg(display);
}

// The environment of a studio the test starts on iDisplay: its home, settings and data folders
// under iFolder (so nothing of the machine's settings leaks in), no other display or platform.
inline QProcessEnvironment StudioEnvironment(const QString& iDisplay, const QDir& iFolder)
{
    using namespace Qt::StringLiterals;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.insert(u"DISPLAY"_s, iDisplay);
    environment.insert(u"HOME"_s, iFolder.filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, iFolder.filePath(u"cfg"_s));
    environment.insert(u"XDG_DATA_HOME"_s, iFolder.filePath(u"data"_s));
    return environment;
}
