#pragma once
// A small HTTP server on 127.0.0.1 for the stream tests: canned files (playlists), internet
// radio streams with ICY metadata, and connections that stall. Runs on its own threads.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace sendalon::audio::testing {

struct RecordedRequest {
    QByteArray method;
    QByteArray path;                         // with the query
    std::map<QByteArray, QByteArray> headers;  // names in lower case
};

struct IcyStream {
    QByteArray audio;                   // the bytes of the stream, e.g. an MP3 file
    int metaint = 8192;                 // audio bytes between metadata blocks
    std::map<std::int64_t, QByteArray> titles;  // StreamTitle in force from this audio offset on
    QByteArray name = "Test Radio";     // icy-name
    bool stallAtEnd = false;            // keep the connection open, silent, after the audio
    QByteArray statusLine = "HTTP/1.0 200 OK";  // older stations answer "ICY 200 OK"
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port><path>"
    QString url(const QByteArray& iPath) const;

    // Answers GET iPath with the body and content type, and byte ranges of it.
    void serveFile(const QByteArray& iPath, const QByteArray& iContentType, const QByteArray& iBody);
    // Answers GET iPath with an internet radio stream; metadata only when the client asks
    // for it with "Icy-MetaData: 1", as real servers do.
    void serveStream(const QByteArray& iPath, const IcyStream& iStream);
    // Accepts connections and never reads or answers.
    void stallEverything();
    // Answers GET iPath with the headers of the whole body (its full length) and only its first
    // iSentBytes bytes, then holds the connection open and silent: a download that stalls.
    void serveStalledFile(const QByteArray& iPath, const QByteArray& iContentType, const QByteArray& iBody,
                          qsizetype iSentBytes);

    std::vector<RecordedRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

// Sends a GET to a server on loopback and returns the status code (-1 when it failed); user
// and password go out as basic authorisation. For driving servers in tests (Icecast's admin).
int HttpGet(int iPort, const QByteArray& iPathAndQuery, const QByteArray& iUser = {}, const QByteArray& iPassword = {},
            QByteArray* oBody = nullptr);

}  // namespace sendalon::audio::testing
