#pragma once
// The recording web server of the now-playing output tests (nowplaying_sink.py): every request
// it answered, in order, with the client port it came from, and the parts of a multipart body.
// The test target compiles tests/app/http_fixture.cpp with SENDALON_HTTP_FIXTURES set.
#include "../app/http_fixture.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

namespace nowplayingtest {

class TRecordingServer : public TFixtureProcess {
public:
    // iDelayMs holds every answer that long (a slow server).
    explicit TRecordingServer(int iDelayMs = 0)
    {
        QStringList args{QStringLiteral("--record"), fDir.filePath(QStringLiteral("requests.jsonl"))};
        if (iDelayMs > 0)
            args << QStringLiteral("--delay-ms") << QString::number(iDelayMs);
        // The fixture folder of the HTTP tests is the base of the name.
        Start(QStringLiteral("../../logging/nowplaying_sink.py"), args);
    }
    QString Url(const QString& iPath) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(iPath); }

    struct TRequest {
        QString Method;
        QString Path;
        QMap<QString, QString> Headers;  // names in lower case
        QByteArray Body;
        int Peer = 0;  // the client's port: requests over one connection share it
    };
    QList<TRequest> Requests() const
    {
        QList<TRequest> result;
        QFile file(fDir.filePath(QStringLiteral("requests.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            TRequest request;
            request.Method = entry[QStringLiteral("method")].toString();
            request.Path = entry[QStringLiteral("path")].toString();
            for (const QJsonValue& pair : entry[QStringLiteral("headers")].toArray())
                request.Headers[pair.toArray()[0].toString().toLower()] = pair.toArray()[1].toString();
            request.Body = QByteArray::fromBase64(entry[QStringLiteral("body")].toString().toLatin1());
            request.Peer = entry[QStringLiteral("peer")].toInt();
            result << request;
        }
        return result;
    }

private:
    QTemporaryDir fDir;
};

struct TPart {
    QByteArray Head;
    QByteArray Body;
};

// The parts of a multipart body between its boundary lines.
inline QList<TPart> SplitMultipart(const QByteArray& iBody, const QByteArray& iBoundary)
{
    QList<TPart> parts;
    qsizetype at = iBody.indexOf(iBoundary);
    while (at >= 0) {
        const qsizetype start = at + iBoundary.size();
        if (iBody.mid(start, 2) == "--")
            break;
        const qsizetype next = iBody.indexOf("\r\n" + iBoundary, start);
        if (next < 0)
            break;
        const QByteArray whole = iBody.mid(start + 2, next - start - 2);
        const qsizetype split = whole.indexOf("\r\n\r\n");
        parts << TPart{whole.left(split), whole.mid(split + 4)};
        at = next + 2;
    }
    return parts;
}

}  // namespace nowplayingtest
