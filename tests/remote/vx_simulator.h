#pragma once
// A VX broadcast phone system of the test's own on loopback TCP, written from the LWCP message
// flow: one text line per message, "verb object arguments", CR LF at the end. It answers a log-in
// ("login cc user=..., password=...") with "ack cc logged=TRUE" when the arguments are those it
// expects, and otherwise with the answer the test chose; it keeps the studio selected, and takes,
// holds and drops its lines, reporting each line's new state with an "event" line the way the
// phone system reports a line change. The test may send any line of its own as well.
#include "console_peer.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <map>

namespace remotetest {

using namespace Qt::Literals::StringLiterals;

class TVXSimulator {
public:
    // iLogin: the arguments of the log-in it accepts, as they must arrive.
    explicit TVXSimulator(QString iLogin) : fLogin(std::move(iLogin)), fThread([this] { Run(); }) {}
    ~TVXSimulator()
    {
        fStop = true;
        fThread.join();
    }

    int Port() const { return fPeer.Port; }
    TLoopbackConsolePeer& Peer() { return fPeer; }

    // What a refused log-in is answered with (its arguments after "ack cc").
    void SetRefusal(const QString& iArguments)
    {
        std::lock_guard lock(fMutex);
        fRefusal = iArguments;
    }
    void SendLine(const QString& iLine) { fPeer.Send(iLine.toUtf8() + "\r\n"); }

    // Every line received so far, over all connections, without CR LF.
    QStringList Lines()
    {
        std::lock_guard lock(fMutex);
        return fLines;
    }
    // The lines of connection iConnection (from 1).
    QStringList LinesOf(int iConnection) { return Split(fPeer.ReceivedBytes(iConnection)); }
    bool WaitLine(const QString& iLine, int iCount = 1)
    {
        return WaitUntil([&] { return Lines().count(iLine) >= iCount; }, std::chrono::seconds(30));
    }
    QString Studio()
    {
        std::lock_guard lock(fMutex);
        return fStudio;
    }

private:
    static QStringList Split(const QByteArray& iBytes)
    {
        QStringList lines;
        const QList<QByteArray> parts = iBytes.split('\n');
        // The last part is not yet a whole line.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            lines << QString::fromUtf8(parts[i].endsWith('\r') ? parts[i].chopped(1) : parts[i]);
        return lines;
    }

    void Run()
    {
        int connection = 0;
        int handled = 0;
        while (!fStop) {
            const int connections = fPeer.Connections();
            if (connections > connection) {
                connection = connections;
                handled = 0;
            }
            const QStringList lines = connection ? LinesOf(connection) : QStringList();
            for (; handled < lines.size(); ++handled)
                Handle(lines[handled]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Handle(const QString& iLine)
    {
        {
            std::lock_guard lock(fMutex);
            fLines << iLine;
        }
        static const QRegularExpression message(u"^(\\S+) (\\S+)(?: (.*))?$"_s);
        const QRegularExpressionMatch m = message.match(iLine);
        if (!m.hasMatch())
            return;
        const QString verb = m.captured(1), object = m.captured(2), arguments = m.captured(3);
        if (verb == u"login"_s && object == u"cc"_s) {
            QString refusal;
            {
                std::lock_guard lock(fMutex);
                refusal = fRefusal;
            }
            SendLine(arguments == fLogin ? u"ack cc logged=TRUE"_s : u"ack cc "_s + refusal);
            return;
        }
        if (verb == u"select"_s && object == u"studio"_s) {
            std::lock_guard lock(fMutex);
            fStudio = arguments;
            return;
        }
        static const QRegularExpression lineObject(u"^studio\\.line(?:#(\\d+))?$"_s);
        const QRegularExpressionMatch l = lineObject.match(object);
        if (!l.hasMatch())
            return;
        const int line = l.captured(1).isEmpty() ? 0 : l.captured(1).toInt();
        QString state;
        if (verb == u"take"_s)
            state = u"PROGRAM"_s;
        else if (verb == u"hold"_s)
            state = arguments == u"ready=TRUE"_s ? u"READY"_s : u"HOLD"_s;
        else if (verb == u"drop"_s)
            state = u"IDLE"_s;
        else if (verb == u"call"_s)
            state = u"DIALING"_s;
        else
            return;
        const bool busy = state != u"IDLE"_s;
        // The hybrid follows the line; the time counts the reports of that line.
        const int time = ++fReports[line];
        SendLine(u"event %1 hybrid=%2, state=%3, callstate=%4, time=%5, cause=0, busy=%6, caller_id=\"+15550100\", "
                 "direction=IN, comment=\"line %7\""_s
                     .arg(object)
                     .arg(line % 2 + 1)
                     .arg(state, busy ? u"CONNECTED"_s : u"IDLE"_s)
                     .arg(time)
                     .arg(busy ? u"TRUE"_s : u"FALSE"_s)
                     .arg(line));
    }

    TLoopbackConsolePeer fPeer;
    const QString fLogin;
    std::mutex fMutex;
    QString fRefusal = u"logged=FALSE"_s;
    QStringList fLines;
    QString fStudio;
    std::map<int, int> fReports;  // the simulator thread's
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

}  // namespace remotetest
